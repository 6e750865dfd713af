/*
 * Builds the connection object on one shared state, which its transactions, statements and blob
 * objects also hold, so that state lives until the last of them is gone. Opening fills in the
 * connection text, the secret and the driver's abilities, then puts the first handle in the idle
 * pool for a transaction to lease. Work on that state runs under its one recursive mutex. Blob
 * content goes through the in-memory entries of the shared store, not through a statement.
 */
#include "platform/db/odbc/OdbcEngine.h"

#include "platform/db/EngineBackend.h"
#include "platform/db/odbc/OdbcConnectionString.h"
#include "platform/db/odbc/OdbcHandles.h"
#include "platform/db/odbc/OdbcStatement.h"
#include "platform/db/odbc/OdbcTransaction.h"

namespace db::odbc {
namespace {

// The blobs of a connection are read and written in its store.

class OdbcBlobReader final : public EngineBlobReader
{
public:
    OdbcBlobReader(std::shared_ptr<Shared> shared, std::shared_ptr<BlobStore::Entry> entry)
        : m_shared(std::move(shared)), m_entry(std::move(entry))
    {
    }

    // Gives at most kMaxPiece bytes a call, so a caller must loop until false rather than expect
    // `max` bytes. False means the end, a closed reader or an id the store did not find; `got` is
    // 0 then.
    bool read(char* data, unsigned max, unsigned& got) override
    {
        got = 0;
        if (!m_entry || m_pos >= m_entry->size)
            return false;
        std::lock_guard lock(m_shared->mutex);
        const qint64 n = BlobStore::read(*m_entry, m_pos, data, std::min<qint64>(max, kMaxPiece));
        m_pos += n;
        got = unsigned(n);
        return n > 0;
    }

    qint64 size() override { return m_entry ? m_entry->size : 0; }
    void close() noexcept override { m_entry.reset(); }

private:
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<BlobStore::Entry> m_entry;
    qint64 m_pos = 0;
};

class OdbcBlobWriter final : public EngineBlobWriter
{
public:
    OdbcBlobWriter(std::shared_ptr<Shared> shared, quint64 id) : m_shared(std::move(shared)), m_id(id) {}
    // A writer dropped without close() frees its blob, so an exception halfway leaves no partial
    // value in the store.
    ~OdbcBlobWriter() override { cancel(); }

    BlobId id() const override { return toBlobId(m_id); }

    void write(const char* data, unsigned size) override
    {
        if (m_closed)
            throw DbError(QStringLiteral("A blob már le van zárva."));
        std::lock_guard lock(m_shared->mutex);
        m_shared->blobs->append(m_id, data, size);
    }

    void close() override { m_closed = true; }

    // Does nothing after close(), which is what lets the destructor call it unconditionally
    // without freeing a finished blob. After a cancel, write() throws as it does after close().
    void cancel() noexcept override
    {
        if (m_closed)
            return;
        m_closed = true;
        std::lock_guard lock(m_shared->mutex);
        m_shared->blobs->free(m_id);
    }

private:
    std::shared_ptr<Shared> m_shared;
    quint64 m_id;
    bool m_closed = false;
};

class OdbcConnection final : public EngineConnection
{
public:
    explicit OdbcConnection(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    ~OdbcConnection() override
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->idle.clear(); // leased handles go with their transactions
    }

    // With no idle handle the lease opens a new connection while the mutex is held, so other work
    // on this connection waits for the login.
    std::unique_ptr<EngineTransaction> startTransaction(const TransactionOptions& options) override
    {
        std::lock_guard lock(m_shared->mutex);
        return std::make_unique<OdbcTransaction>(m_shared, m_shared->lease(options));
    }

    std::unique_ptr<EngineStatement> prepare(EngineTransaction& tx, const QByteArray& text) override
    {
        std::lock_guard lock(m_shared->mutex);
        OdbcTransaction& t = transactionOf(tx);
        t.dbc();
        return prepareStatement(m_shared, text, t.dbcPtr());
    }

    void executeImmediate(EngineTransaction& tx, const QByteArray& text) override
    {
        std::lock_guard lock(m_shared->mutex);
        Dbc& d = transactionOf(tx).dbc();
        SQLHSTMT st = SQL_NULL_HSTMT;
        m_shared->check(SQLAllocHandle(SQL_HANDLE_STMT, d.handle, &st), SQL_HANDLE_DBC, d.handle);
        std::u16string w = wide(QString::fromUtf8(text));
        const SQLRETURN rc = SQLExecDirectW(st, wptr(w), SQLINTEGER(w.size()));
        // SQL_NO_DATA is a success here: an UPDATE or DELETE that touched no row returns it.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            // The diagnostic records belong to the statement handle, so they are read before it is
            // freed.
            DbError e = m_shared->error(SQL_HANDLE_STMT, st, rc);
            SQLFreeHandle(SQL_HANDLE_STMT, st);
            throw e;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }

    std::unique_ptr<EngineBlobReader> openBlob(EngineTransaction& tx, const BlobId& id) override
    {
        std::lock_guard lock(m_shared->mutex);
        transactionOf(tx);
        return std::make_unique<OdbcBlobReader>(m_shared, m_shared->blobs->find(fromBlobId(id)));
    }

    std::unique_ptr<EngineBlobWriter> createBlob(EngineTransaction& tx) override
    {
        std::lock_guard lock(m_shared->mutex);
        OdbcTransaction& t = transactionOf(tx);
        t.dbc();
        return std::make_unique<OdbcBlobWriter>(m_shared, m_shared->blobs->create(t.serial(), true));
    }

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace

std::unique_ptr<EngineConnection> connect(const QStringList& params)
{
    QString driver = connectionParam(params, QStringLiteral("ODBCDriver")).trimmed();
    if (driver.isEmpty())
        driver = QString::fromLatin1(kFreeTdsDriver);
    auto shared = std::make_shared<Shared>();
    // Set before open(), so that the text of a failed login is already scrubbed of the password.
    shared->secret = connectionParam(params, QStringLiteral("Password"));
    shared->target = QStringLiteral("kiszolgáló: %1, adatbázis: %2")
                         .arg(connectionParam(params, QStringLiteral("Server")).trimmed(),
                              connectionParam(params, QStringLiteral("Database")).trimmed());
    shared->connectionText = wide(msSqlConnectionString(params, driver));
    shared->blobs = std::make_unique<BlobStore>();
    // Declared after `shared`, so a throw from open() releases the mutex before the state holding
    // it is destroyed.
    std::lock_guard lock(shared->mutex);
    std::shared_ptr<Dbc> primary = shared->open();
    // Must come before the first lease: while `dbms` is still Other, setLockTimeout() returns
    // without sending anything.
    shared->readInfo(primary->handle);
    shared->idle.push_back(std::move(primary));
    return std::make_unique<OdbcConnection>(std::move(shared));
}

} // namespace db::odbc
