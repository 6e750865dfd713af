/*
 * Runs one SQL text with parameters through the connection's engine, preparing it on first use and
 * keeping it prepared for later runs. A run goes through prepareIn, then bindIn, which fills one
 * of two input buffers, then executeBound or sendBound, which reads that buffer. The public calls
 * without a transaction acquire one from the connection and end it only when they own it. Changing
 * the text drops the prepared statement and resets the values, so there is one value per marker.
 */
#include "platform/db/Statement.h"

#include "platform/db/Connection.h"
#include "platform/db/Engine.h"
#include "platform/db/Row.h"
#include "platform/db/Transaction.h"

#include <algorithm>

namespace db {

Statement::Statement(Connection& connection, const QString& sql) : m_connection(&connection)
{
    m_connection->registerStatement(this);
    setSql(sql);
}

Statement::~Statement()
{
    unprepare();
    // The pointer is null once forgetConnection() has run, and then there is nothing left to
    // unregister from.
    if (m_connection)
        m_connection->unregisterStatement(this);
}

void Statement::setSql(const QString& sql)
{
    unprepare();
    m_sql = sql;
    m_markers = parseSqlMarkers(sql);
    m_values.assign(m_markers.names.size(), QVariant());
}

void Statement::setRawSql(const QString& sql, int markers)
{
    unprepare();
    m_sql = sql;
    m_markers.serverSql = sql;
    // Every marker gets an empty name, so values are set by index; a negative count becomes zero.
    m_markers.names.assign(size_t(std::max(0, markers)), QString());
    m_values.assign(m_markers.names.size(), QVariant());
}

void Statement::setParam(int index, const QVariant& value)
{
    if (index < 0 || index >= paramCount())
        throw DbError(QStringLiteral("Nincs ilyen paraméter: %1").arg(index));
    m_values[size_t(index)] = value;
}

void Statement::setParam(const QString& name, const QVariant& value)
{
    const QString key = name.startsWith(QLatin1Char(':')) ? name.mid(1).toUpper() : name.toUpper();
    bool found = false;
    // The loop runs on after a match because a name may stand more than once: "a = :x or b = :x"
    // has the names X and X, and both get the value.
    for (size_t i = 0; i < m_markers.names.size(); ++i)
        if (m_markers.names[i] == key) {
            m_values[i] = value;
            found = true;
        }
    if (!found)
        throw DbError(QStringLiteral("Nincs ilyen paraméter: %1").arg(name));
}

void Statement::clearParams()
{
    m_values.assign(m_markers.names.size(), QVariant());
}

void Statement::forgetConnection() noexcept
{
    unprepare();
    m_connection = nullptr;
}

void Statement::unprepare() noexcept
{
    m_stmt.reset();
}

// Reads m_connection unchecked, so callers test it for null first.
void Statement::prepareIn(EngineTransaction* tx)
{
    if (m_stmt)
        return;
    if (m_sql.trimmed().isEmpty())
        throw DbError(QStringLiteral("Az utasítás szövege üres."));
    EngineConnection& engine = m_connection->engine();
    const QByteArray text = m_connection->encodeStatement(m_markers.serverSql);
    // Held in a local until the check below passes, so a refused statement never counts as
    // prepared.
    auto stmt = engine.prepare(*tx, text);
    // Executed, a COMMIT would end the transaction the layer thinks is running.
    Connection::refuseTransactionControl(stmt->kind(), m_sql);
    m_stmt = std::move(stmt);
}

void Statement::prepare()
{
    if (m_stmt)
        return;
    if (!m_connection)
        throw DbError(QStringLiteral("Az utasításhoz nincs kapcsolat rendelve."));
    auto [tx, owned] = m_connection->acquireTransaction();
    try {
        prepareIn(tx);
    } catch (...) {
        // A transaction that isn't owned is left open for whoever started it.
        if (owned)
            m_connection->rollbackOwn(tx);
        throw;
    }
    if (owned)
        m_connection->commitOwn(tx);
}

long long Statement::executeIn(EngineTransaction* tx, const std::vector<QVariant>& values)
{
    bindIn(tx, values);
    return executeBound(tx);
}

void Statement::bindIn(EngineTransaction* tx, const std::vector<QVariant>& values, int slot)
{
    if (!m_connection)
        throw DbError(QStringLiteral("Az utasításhoz nincs kapcsolat rendelve."));
    // Must come before the bind, which takes the column layout and buffer length from the prepared
    // statement.
    prepareIn(tx);
    EngineBlobs blobs(m_connection->engine(), tx);
    row::bind(m_connection->codec(), &blobs, m_stmt->inputColumns(), m_stmt->inputLength(),
              m_inBuffers.at(size_t(slot)), values);
    m_lastWasDdl = m_stmt->kind() == StatementKind::Ddl;
}

// Leaves m_rowsAffected as it was, so rowsAffected() still tells of an earlier executeBound().
void Statement::sendBound(EngineTransaction* tx, int slot)
{
    const std::vector<char>& in = m_inBuffers.at(size_t(slot));
    if (m_stmt->kind() == StatementKind::Select)
        m_stmt->openCursor(*tx, in.empty() ? nullptr : in.data())->close();
    else
        m_stmt->executeUncounted(*tx, in.empty() ? nullptr : in.data());
}

long long Statement::executeBound(EngineTransaction* tx, int slot)
{
    const std::vector<char>& in = m_inBuffers.at(size_t(slot));
    const char* inData = in.empty() ? nullptr : in.data();
    if (m_stmt->kind() == StatementKind::Select) {
        // The cursor is closed without fetching: a select runs, but its rows are dropped and the
        // count is 0.
        m_stmt->openCursor(*tx, inData)->close();
        m_rowsAffected = 0;
    } else {
        m_rowsAffected = m_stmt->execute(*tx, inData);
    }
    return m_rowsAffected;
}

long long Statement::execute()
{
    if (!m_connection)
        throw DbError(QStringLiteral("Az utasításhoz nincs kapcsolat rendelve."));
    auto [tx, owned] = m_connection->acquireTransaction();
    long long n = 0;
    try {
        n = executeIn(tx, m_values);
    } catch (...) {
        if (owned)
            m_connection->rollbackOwn(tx);
        throw;
    }
    // A failed commit rolls back and ends the transaction itself; "object in use" of DDL
    // shows here.
    if (owned)
        m_connection->commitOwn(tx);
    return n;
}

long long Statement::execute(Transaction& transaction)
{
    if (!m_connection)
        throw DbError(QStringLiteral("Az utasításhoz nincs kapcsolat rendelve."));
    // Neither commits nor rolls back, even on an error; that stays with the owner of the
    // transaction.
    return executeIn(transaction.handle(*m_connection), m_values);
}

} // namespace db
