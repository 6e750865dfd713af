#pragma once

#include "platform/db/Connection.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace db {

class EngineTransaction;

/// What a transaction asks of the datasets that run in it: it knows them only through this,
/// so it stands below them.
class TransactionMember
{
public:
    virtual ~TransactionMember() = default;
    /// Sends what is still held back (a table's batched rows): the commit comes next.
    virtual void flushPending() = 0;
    /// Returns when what was sent is stored, or throws its error: a commit comes next.
    virtual void finishSending() = 0;
    /// The transaction ends: its cursor closes.
    virtual void close() noexcept = 0;
    /// The transaction is being destroyed: drop the pointer to it.
    virtual void forgetTransaction() noexcept = 0;
};

/// A transaction that the program ends: commit() keeps its work, anything else rolls it back,
/// the destructor too (never throwing), so an exception on the way leaves nothing half-done.
/// Datasets and statements join it with setTransaction(); its end closes their cursors.
///
/// Over two or more connections it is one distributed transaction with two-phase commit
/// through the client library's coordinator: commit() first prepares the work on every
/// database, then commits it on every one; a failure before the end rolls back on all.
///
/// A program that dies between the two phases leaves the transaction "in limbo" on each
/// database that prepared it: its record versions stay locked and every later transaction
/// that meets them waits or fails. The database administrator lists such transactions with
/// `gfix -list -user SYSDBA -password … host/port:database` ("Transaction N is in limbo",
/// with the other databases it spans) and resolves them with `gfix -two_phase all`: where a
/// part was already committed or rolled back it finishes the rest the same way; where every
/// part is only prepared it asks "Commit, rollback, or neither (c, r, or n)?" (c keeps the
/// work: every database had accepted it). It resolves the parts on the other databases too,
/// attaching to them by the paths kept with the transaction. `gfix -commit <id>` and
/// `gfix -rollback <id>` decide one transaction by number. A backup with gbak's -limbo switch
/// skips limbo transactions instead of failing on them.
class Transaction final : private ConnectionUser
{
public:
    /// Starts a transaction on `connection` with the connection's transaction options.
    explicit Transaction(Connection& connection);
    Transaction(Connection& connection, const TransactionOptions& options);
    /// Starts one distributed transaction over every connection given (two-phase commit).
    Transaction(std::initializer_list<Connection*> connections, const TransactionOptions& options = {});
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool isActive() const { return m_tx != nullptr; }
    bool isDistributed() const { return m_connections.size() > 1; }
    const TransactionOptions& options() const { return m_options; }

    /// The first phase on every database (nothing more to do for one database). After it,
    /// only commit() or rollback() may follow.
    void prepare();
    /// Commits (preparing first when distributed). On failure every database is rolled back
    /// and DbError is thrown with the server's text.
    void commit();
    /// Commits the work and goes on in the same transaction: its cursors stay open. Not for a
    /// distributed transaction.
    void commitRetaining();
    /// Rolls back (nothing when already ended). Never throws.
    void rollback() noexcept;

    // For the layer.
    /// The handle to run statements of `connection` in; throws DbError when the connection
    /// takes no part or the transaction has ended.
    EngineTransaction* handle(const Connection& connection) const;
    /// Datasets that run in this transaction (set with Dataset::setTransaction).
    void registerDataset(TransactionMember* d);
    void unregisterDataset(TransactionMember* d);

private:
    /// A connection is closing: the transaction can't go on.
    void connectionClosing() noexcept override;
    void start();
    void closeCursors() noexcept;
    void finish() noexcept;

    std::vector<Connection*> m_connections;
    TransactionOptions m_options;
    std::unique_ptr<EngineTransaction> m_tx;
    bool m_prepared = false;
    std::vector<TransactionMember*> m_datasets;
};

} // namespace db
