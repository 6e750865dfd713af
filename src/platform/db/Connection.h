#pragma once

#include "platform/db/DbError.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
} // namespace Firebird

namespace db {

class Dataset;
class DriverLink;
class Statement;
class Transaction;
class FbClient;
class TextCodec;

/// How the connection's transactions are started.
struct TransactionOptions
{
    enum class Isolation { ReadCommitted, Snapshot };
    Isolation isolation = Isolation::ReadCommitted;
    /// Wait on lock conflicts (false: fail at once).
    bool wait = true;
    /// With wait: give up after this many seconds; 0 waits for ever.
    int lockTimeout = 0;
    /// Reads only: the server refuses every change, and a read-only read-committed
    /// transaction can stay open as long as it likes without holding back garbage collection.
    bool readOnly = false;
};

/// A native database connection configured by a list of "name=value" parameters:
/// DriverID (FB; MSSQL is served by the ODBC backend), Database, User_Name, Password,
/// CharacterSet, Server, Protocol, Port, SQLDialect. Names are matched without case.
///
/// Every statement runs in a transaction of its own that is committed when it ends, unless
/// an explicit transaction is running. Changing a parameter closes an open connection;
/// a dataset opened on a closed connection opens it again with the parameters it has.
class Connection final
{
public:
    explicit Connection(DriverLink* link = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setDriverLink(DriverLink* link);
    DriverLink* driverLink() const { return m_link; }

    const QStringList& params() const { return m_params; }
    void setParams(const QStringList& params);
    void clearParams();
    /// Adds one "name=value" text.
    void addParam(const QString& nameValue);
    /// The value of a parameter, empty when it is missing.
    QString param(const QString& name) const;
    /// Replaces a parameter's value or adds it.
    void setParam(const QString& name, const QString& value);

    void setTransactionOptions(const TransactionOptions& options) { m_txOptions = options; }
    const TransactionOptions& transactionOptions() const { return m_txOptions; }

    /// Opens the connection (nothing when it is open). Throws DbError with the server's text.
    void open();
    /// Closes every dataset on the connection, ends an explicit transaction by rolling it
    /// back, and detaches. Never throws.
    void close() noexcept;
    bool isOpen() const { return m_attachment != nullptr; }

    /// Starts an explicit transaction: statements join it until commit or rollback.
    void startTransaction();
    /// The same with options of its own instead of the connection's.
    void startTransaction(const TransactionOptions& options);
    void commit();
    /// Commits the explicit transaction's work and keeps it running: its cursors stay open and
    /// a snapshot keeps its view. On failure nothing is committed and the transaction still runs.
    void commitRetaining();
    void rollback();
    bool inTransaction() const { return m_explicitTx != nullptr; }

    /// Runs one statement that returns no rows.
    void executeSql(const QString& sql);
    /// Runs one statement that takes no parameters and returns nothing, in the explicit
    /// transaction when one is running. Row changes and DDL go in a single round trip to the
    /// server; anything else is prepared first, so transaction control (COMMIT, ROLLBACK,
    /// SET TRANSACTION, savepoints) is refused with DbError like everywhere in the layer.
    void executeImmediate(const QString& sql);

    // For the datasets of the layer.
    Firebird::IAttachment* attachment();
    FbClient& client();
    const TextCodec& codec() const { return *m_codec; }
    unsigned dialect() const { return m_dialect; }
    /// The explicit transaction, or a new one that the caller ends (second = true).
    std::pair<Firebird::ITransaction*, bool> acquireTransaction();
    Firebird::ITransaction* startOwnTransaction();
    Firebird::ITransaction* startOwnTransaction(const TransactionOptions& options);
    void commitOwn(Firebird::ITransaction* tx);
    void rollbackOwn(Firebird::ITransaction* tx) noexcept;
    void registerDataset(Dataset* d);
    void unregisterDataset(Dataset* d);
    void registerStatement(Statement* s);
    void unregisterStatement(Statement* s);
    void registerTransaction(Transaction* t);
    void unregisterTransaction(Transaction* t);
    /// The transaction parameter block for `options`.
    QByteArray transactionParameters(const TransactionOptions& options);
    /// The password, so errors can be kept free of it.
    QString secret() const { return param(QStringLiteral("Password")); }
    /// `sql` in the connection's character set. Throws DbError for a text holding a NUL: the
    /// server would cut it there and drop the rest, a where clause included.
    QByteArray encodeStatement(const QString& sql) const;
    /// Throws DbError when a prepared statement's type (isc_info_sql_stmt_*) would start or
    /// end a transaction or set a savepoint: the connection's own bookkeeping of its
    /// transactions would no longer be true.
    static void refuseTransactionControl(unsigned statementType, const QString& sql);

private:
    void closeDatasets(bool onlyExplicit) noexcept;

    DriverLink* m_link;
    std::unique_ptr<DriverLink> m_ownLink;
    QStringList m_params;
    TransactionOptions m_txOptions;
    std::shared_ptr<FbClient> m_client;
    std::unique_ptr<TextCodec> m_codec;
    Firebird::IAttachment* m_attachment = nullptr;
    Firebird::ITransaction* m_explicitTx = nullptr;
    unsigned m_dialect = 3;
    std::vector<Dataset*> m_datasets;
    std::vector<Statement*> m_statements;
    std::vector<Transaction*> m_transactions;
};

/// The server refused because of a row locked by another transaction: a lock time-out, a
/// lock or update conflict, a deadlock. Running it again later may succeed.
bool isLockConflict(const DbError& e);

/// The connection is gone: the network broke, the attachment or the database was shut down.
/// Nothing more runs on it until it is opened again.
bool isConnectionLost(const DbError& e);

} // namespace db
