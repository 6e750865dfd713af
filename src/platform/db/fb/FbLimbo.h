#pragma once

// Transactions that a crash left prepared and undecided ("in limbo") between the two phases of
// a two-phase commit. The server keeps, with each, the databases it spans as its client
// attached them and the transaction's number on each. Firebird 3's service manager cannot
// finish one whose databases were attached over TCP/IP (it fails to attach to them again), so
// this works through an attachment of its own: it reads RDB$TRANSACTIONS and decides a
// transaction by reconnecting to it.

#include "platform/db/fb/FbService.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace db {

/// One database a distributed transaction spans: its path as the client attached it (with
/// "host/port:" when over TCP/IP) and the transaction's number there.
struct LimboPart
{
    QString path;
    qint64 transaction = 0;
};

/// A transaction in limbo on the database asked.
struct LimboTransaction
{
    qint64 id = 0;
    QString host;                 ///< the machine whose client prepared it
    std::vector<LimboPart> parts; ///< empty when the server keeps no readable description
    bool owned = false;           ///< a live attachment still holds it (its client is between the phases)
};

/// What became of a transaction on a database.
enum class TransactionFate {
    Limbo,      ///< prepared, not decided
    Committed,  ///< prepared, then committed by a repair
    RolledBack, ///< rolled back
    /// Gone without a trace of its own: committed in its second phase, or never prepared and
    /// undone when its attachment ended (the server marks a transaction whose work it undid
    /// as committed). Only the order of the parts can tell which.
    Ended,
    Unknown ///< still running, or a state the server does not name
};

/// Reads the transaction description the server keeps in RDB$TRANSACTIONS. Empty parts when
/// the bytes are not a description of version 1.
std::vector<LimboPart> parseLimboDescription(const QByteArray& description, QString* host = nullptr);

/// An attachment to one database for finding and deciding its limbo transactions.
class FbLimbo final
{
public:
    /// Attaches to `database` at the target's host and port, as its user. Throws DbError.
    FbLimbo(const ServiceTarget& target, const QString& database);
    ~FbLimbo();
    FbLimbo(const FbLimbo&) = delete;
    FbLimbo& operator=(const FbLimbo&) = delete;

    /// The transactions in limbo on the database, in the order of their numbers.
    std::vector<LimboTransaction> list();
    /// What became of transaction `id` here. Never decides it: a transaction in limbo is
    /// told by the server's own record, and a reconnect is tried only where that record says
    /// nothing (the server then refuses it and names the state).
    TransactionFate fate(qint64 id);
    /// Commits or rolls back the limbo transaction `id`. Throws DbError when it is not in limbo.
    void commit(qint64 id);
    void rollback(qint64 id);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace db
