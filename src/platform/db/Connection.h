#pragma once

#include "platform/db/DbError.h"
#include "platform/db/TransactionOptions.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace db {

class Backend;
class DriverLink;
class EngineConnection;
class EngineTransaction;
class TextCodec;
enum class StatementKind;

/// What a connection tells the layer's objects that run on it (datasets, statements,
/// transactions): it knows them only through this, so it stands below them.
class ConnectionUser
{
public:
    virtual ~ConnectionUser() = default;
    /// The explicit transaction ends (commit or rollback): a cursor reading in it closes.
    virtual void explicitTransactionEnding() noexcept {}
    /// The connection detaches: what the server held for the user dies with the attachment.
    virtual void connectionClosing() noexcept = 0;
    /// The connection is being destroyed: drop every pointer to it.
    virtual void connectionDestroyed() noexcept {}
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
    bool isOpen() const { return m_engine != nullptr; }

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
    /// The engine's connection, opened first when it is closed.
    EngineConnection& engine();
    const TextCodec& codec() const { return *m_codec; }
    /// The explicit transaction, or a new one that the caller ends (second = true).
    std::pair<EngineTransaction*, bool> acquireTransaction();
    /// A new transaction that the caller ends with commitOwn or rollbackOwn.
    EngineTransaction* startOwnTransaction();
    EngineTransaction* startOwnTransaction(const TransactionOptions& options);
    /// Commits and ends `tx`; a failed commit rolls it back and ends it too.
    void commitOwn(EngineTransaction* tx);
    void rollbackOwn(EngineTransaction* tx) noexcept;
    /// Datasets, statements and transactions on the connection, each told in that order.
    void registerDataset(ConnectionUser* d);
    void unregisterDataset(ConnectionUser* d);
    void registerStatement(ConnectionUser* s);
    void unregisterStatement(ConnectionUser* s);
    void registerTransaction(ConnectionUser* t);
    void unregisterTransaction(ConnectionUser* t);
    /// The engine its DriverID picks; throws DbError for one this build does not serve.
    const Backend& backend() const;
    /// The password, so errors can be kept free of it.
    QString secret() const { return param(QStringLiteral("Password")); }
    /// `sql` in the connection's character set. Throws DbError for a text holding a NUL: the
    /// server would cut it there and drop the rest, a where clause included.
    QByteArray encodeStatement(const QString& sql) const;
    /// Throws DbError when a prepared statement would start or end a transaction or set a
    /// savepoint: the connection's own bookkeeping of its transactions would no longer be true.
    static void refuseTransactionControl(StatementKind kind, const QString& sql);

private:
    void closeDatasets(bool onlyExplicit) noexcept;
    /// Runs `run` in the explicit transaction, or in one of its own committed when it ends.
    void runOnce(const std::function<void(EngineTransaction&)>& run);

    DriverLink* m_link;
    std::unique_ptr<DriverLink> m_ownLink;
    QStringList m_params;
    TransactionOptions m_txOptions;
    std::unique_ptr<TextCodec> m_codec;
    std::unique_ptr<EngineConnection> m_engine;
    EngineTransaction* m_explicitTx = nullptr;
    std::vector<ConnectionUser*> m_datasets;
    std::vector<ConnectionUser*> m_statements;
    std::vector<ConnectionUser*> m_transactions;
};

/// The server refused because of a row locked by another transaction: a lock time-out, a
/// lock or update conflict, a deadlock. Running it again later may succeed.
bool isLockConflict(const DbError& e);

/// The connection is gone: the network broke, the attachment or the database was shut down.
/// Nothing more runs on it until it is opened again.
bool isConnectionLost(const DbError& e);

} // namespace db
