#include "platform/db/Statement.h"

#include "platform/db/Connection.h"
#include "platform/db/Transaction.h"
#include "platform/db/fb/FbClient.h"
#include "platform/db/fb/FbMessage.h"

#include <algorithm>

using namespace Firebird;

namespace db {
namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

} // namespace

SqlMarkers parseSqlMarkers(const QString& sql)
{
    SqlMarkers m;
    QString& out = m.serverSql;
    out.reserve(sql.size());
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype end = sql.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? sql.size() : end + 1;
            out += sql.mid(i, stop - i);
            i = stop - 1;
        } else if (c == QLatin1Char('-') && sql.mid(i, 2) == QLatin1String("--")) {
            const qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
            const qsizetype stop = end < 0 ? sql.size() : end;
            out += sql.mid(i, stop - i);
            i = stop - 1;
        } else if (c == QLatin1Char('/') && sql.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? sql.size() : end + 2;
            out += sql.mid(i, stop - i);
            i = stop - 1;
        } else if (c == QLatin1Char('?')) {
            m.names.emplace_back();
            out += c;
        } else if (c == QLatin1Char(':') && i + 1 < sql.size() && isNameChar(sql.at(i + 1)) &&
                   !sql.at(i + 1).isDigit()) {
            qsizetype j = i + 1;
            while (j < sql.size() && isNameChar(sql.at(j)))
                ++j;
            m.names.push_back(sql.mid(i + 1, j - i - 1).toUpper());
            out += QLatin1Char('?');
            i = j - 1;
        } else {
            out += c;
        }
    }
    return m;
}

Statement::Statement(Connection& connection, const QString& sql) : m_connection(&connection)
{
    m_connection->registerStatement(this);
    setSql(sql);
}

Statement::~Statement()
{
    unprepare();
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
    if (m_in) {
        m_in->release();
        m_in = nullptr;
    }
    if (m_out) {
        m_out->release();
        m_out = nullptr;
    }
    if (m_stmt) {
        try {
            FbStatus st(m_connection->client());
            try {
                m_stmt->free(st.get());
            } catch (const FbException&) {
                m_stmt->release();
            }
        } catch (...) {
        }
        m_stmt = nullptr;
    }
    m_inColumns.clear();
}

void Statement::prepareIn(ITransaction* tx)
{
    if (m_stmt)
        return;
    if (m_sql.trimmed().isEmpty())
        throw DbError(QStringLiteral("Az utasítás szövege üres."));
    IAttachment* att = m_connection->attachment();
    FbClient& cl = m_connection->client();
    const QByteArray text = m_connection->encodeStatement(m_markers.serverSql);
    FbStatus st(cl);
    try {
        fbCall(
            cl,
            [&] {
                m_stmt = att->prepare(st.get(), tx, unsigned(text.size()), text.constData(),
                                      m_connection->dialect(), IStatement::PREPARE_PREFETCH_METADATA);
                m_type = m_stmt->getType(st.get());
                // Executed, a COMMIT would end the transaction the layer thinks is running.
                Connection::refuseTransactionControl(m_type, m_sql);
                m_in = m_stmt->getInputMetadata(st.get());
                m_out = m_stmt->getOutputMetadata(st.get());
                m_inLength = m_in->getMessageLength(st.get());
                m_outBuffer.assign(m_out->getMessageLength(st.get()), 0);
            },
            m_connection->secret());
        fb::readColumns(cl, m_in, m_inColumns);
    } catch (...) {
        unprepare();
        throw;
    }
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
        if (owned)
            m_connection->rollbackOwn(tx);
        throw;
    }
    if (owned)
        m_connection->commitOwn(tx);
}

long long Statement::executeIn(ITransaction* tx, const std::vector<QVariant>& values)
{
    bindIn(tx, values);
    return executeBound(tx);
}

void Statement::bindIn(ITransaction* tx, const std::vector<QVariant>& values)
{
    if (!m_connection)
        throw DbError(QStringLiteral("Az utasításhoz nincs kapcsolat rendelve."));
    prepareIn(tx);
    fb::bind(*m_connection, tx, m_inColumns, m_inLength, m_inBuffer, values);
    m_lastWasDdl = m_type == isc_info_sql_stmt_ddl;
}

long long Statement::executeBound(ITransaction* tx)
{
    FbClient& cl = m_connection->client();
    void* inData = m_inBuffer.empty() ? nullptr : m_inBuffer.data();
    FbStatus st(cl);
    m_rowsAffected = fbCall(
        cl,
        [&]() -> long long {
            if (fb::isSelect(m_type)) {
                IResultSet* rs = m_stmt->openCursor(st.get(), tx, m_in, inData, m_out, 0);
                rs->close(st.get());
                return 0;
            }
            m_stmt->execute(st.get(), tx, m_in, inData, m_out,
                            m_outBuffer.empty() ? nullptr : m_outBuffer.data());
            return qint64(m_stmt->getAffectedRecords(st.get()));
        },
        m_connection->secret());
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
    return executeIn(transaction.handle(*m_connection), m_values);
}

} // namespace db
