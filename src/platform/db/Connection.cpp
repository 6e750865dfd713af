#include "platform/db/Connection.h"

#include "platform/db/Backend.h"
#include "platform/db/DriverLink.h"
#include "platform/db/Engine.h"
#include "platform/db/Row.h"
#include "platform/db/SqlText.h"
#include "platform/db/TextCodec.h"

#include <algorithm>

namespace db {
namespace {

// Gives the part before the first '=', so "Server = a=b" yields "Server". A text without '='
// counts as a name in full.
QString paramName(const QString& nameValue)
{
    return nameValue.section(QLatin1Char('='), 0, 0).trimmed();
}

// The first word of a statement, upper-cased, past blanks and comments; empty when the text
// starts with anything else. Skipping more than the server would only makes the server refuse
// the text, so the word is never one the server reads differently.
QString leadingWord(const QString& sql)
{
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const QChar c = sql.at(i);
        if (c.isSpace() || c.unicode() < 0x20) {
            ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0)
                return {};
            i = end + 2;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            const qsizetype end = sql.indexOf(QLatin1Char('\n'), i + 2);
            if (end < 0)
                return {};
            i = end + 1;
        } else {
            break;
        }
    }
    qsizetype j = i;
    while (j < n && sql.at(j).unicode() < 0x80 && sql.at(j).isLetter())
        ++j;
    return sql.mid(i, j - i).toUpper();
}

// Statements that can go to the server unprepared: none of them can be transaction control.
bool runsUnprepared(const QString& sql)
{
    // Words missing here, such as SET, COMMIT, SELECT or WITH, take the prepared path, where the
    // kind reported for the prepared statement decides.
    static const QStringList words{QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                   QStringLiteral("DELETE"), QStringLiteral("MERGE"),
                                   QStringLiteral("CREATE"), QStringLiteral("ALTER"),
                                   QStringLiteral("DROP"),   QStringLiteral("RECREATE")};
    return words.contains(leadingWord(sql));
}

/// The engines that may have given `e`: its own, or every one when the tag was lost on the way.
template <typename F> bool anyBackend(const DbError& e, F&& f)
{
    for (const Backend* b : backends())
        if ((e.driverId().isEmpty() || b->driverId() == e.driverId()) && f(*b))
            return true;
    return false;
}

} // namespace

QByteArray Connection::encodeStatement(const QString& sql) const
{
    // The encoded bytes are checked as well as the text, because they are what is sent. The
    // message shows a NUL as \0 and cuts the text to 200 characters.
    const QByteArray text = m_codec->encodeText(sql);
    if (sql.contains(QChar(0)) || text.contains('\0'))
        throw DbError(QStringLiteral("Az utasítás szövege NUL bájtot tartalmaz, nem küldhető el: %1")
                          .arg(QString(sql).replace(QChar(0), QStringLiteral("\\0")).left(200)));
    return text;
}

void Connection::refuseTransactionControl(StatementKind kind, const QString& sql)
{
    if (kind == StatementKind::TransactionControl)
        throw DbError(
            QStringLiteral("Tranzakciót vezérlő utasítás nem futtatható így: %1").arg(sql.left(200)));
}

// codec() dereferences m_codec without a check, so one exists from the start; open() replaces it
// once the character set is known.
Connection::Connection(DriverLink* link) : m_link(link), m_codec(std::make_unique<TextCodec>(QString()))
{
    if (!m_link) {
        m_ownLink = std::make_unique<DriverLink>();
        m_link = m_ownLink.get();
    }
}

Connection::~Connection()
{
    close();
    for (ConnectionUser* d : m_datasets)
        d->connectionDestroyed();
    for (ConnectionUser* s : m_statements)
        s->connectionDestroyed();
}

void Connection::setDriverLink(DriverLink* link)
{
    // The engine connection was made with the old link's library, so it ends before the link
    // changes. A null link falls back to m_ownLink, which is kept once made.
    close();
    m_link = link ? link : m_ownLink.get();
    if (!m_link) {
        m_ownLink = std::make_unique<DriverLink>();
        m_link = m_ownLink.get();
    }
}

void Connection::setParams(const QStringList& params)
{
    close();
    m_params = params;
}

void Connection::clearParams()
{
    close();
    m_params.clear();
}

void Connection::addParam(const QString& nameValue)
{
    close();
    m_params << nameValue;
}

QString Connection::param(const QString& name) const
{
    return connectionParam(m_params, name);
}

void Connection::setParam(const QString& name, const QString& value)
{
    close();
    // The first entry whose name matches is rewritten with the caller's spelling of the name;
    // entries after it stay as they are.
    for (QString& p : m_params)
        if (paramName(p).compare(name, Qt::CaseInsensitive) == 0) {
            p = name + QLatin1Char('=') + value;
            return;
        }
    m_params << name + QLatin1Char('=') + value;
}

const Backend& Connection::backend() const
{
    return backendFor(param(QStringLiteral("DriverID")));
}

void Connection::open()
{
    if (m_engine)
        return;
    const Backend& engine = backend();
    if (param(QStringLiteral("Database")).trimmed().isEmpty())
        throw DbError(QStringLiteral("Nincs megadva az adatbázis."));
    // m_engine is set when connect() has returned, so a failed connect or a missing database name
    // leaves isOpen() false.
    m_engine = engine.connect(m_params, m_link->vendorLib());
    const QString characterSet = param(QStringLiteral("CharacterSet")).trimmed();
    m_codec =
        std::make_unique<TextCodec>(characterSet.isEmpty() ? engine.defaultCharacterSet() : characterSet);
}

void Connection::closeDatasets(bool onlyExplicit) noexcept
{
    // Copy: closing a dataset may unregister it.
    const auto datasets = m_datasets;
    for (ConnectionUser* d : datasets)
        if (onlyExplicit)
            d->explicitTransactionEnding();
        else
            d->connectionClosing();
}

void Connection::close() noexcept
{
    if (!m_engine)
        return;
    closeDatasets(false);
    // Prepared statements and transactions die with the attachment.
    for (ConnectionUser* s : std::vector<ConnectionUser*>(m_statements))
        s->connectionClosing();
    for (ConnectionUser* t : std::vector<ConnectionUser*>(m_transactions))
        t->connectionClosing();
    if (m_explicitTx)
        rollbackOwn(std::exchange(m_explicitTx, nullptr));
    m_engine.reset(); // detaches
}

EngineConnection& Connection::engine()
{
    open();
    return *m_engine;
}

EngineTransaction* Connection::startOwnTransaction()
{
    return startOwnTransaction(m_txOptions);
}

EngineTransaction* Connection::startOwnTransaction(const TransactionOptions& options)
{
    // release() hands over ownership as a raw pointer; commitOwn() and rollbackOwn() both delete
    // it, so exactly one of them may be called for it.
    return engine().startTransaction(options).release();
}

void Connection::commitOwn(EngineTransaction* tx)
{
    std::unique_ptr<EngineTransaction> owned(tx); // a failed commit rolls back on destruction
    owned->commit();
}

void Connection::rollbackOwn(EngineTransaction* tx) noexcept
{
    if (!tx)
        return;
    tx->rollback();
    delete tx;
}

std::pair<EngineTransaction*, bool> Connection::acquireTransaction()
{
    open();
    if (m_explicitTx)
        return {m_explicitTx, false};
    return {startOwnTransaction(), true};
}

void Connection::startTransaction()
{
    startTransaction(m_txOptions);
}

void Connection::startTransaction(const TransactionOptions& options)
{
    if (m_explicitTx)
        throw DbError(QStringLiteral("Már fut egy tranzakció ezen a kapcsolaton."));
    m_explicitTx = startOwnTransaction(options);
}

void Connection::commit()
{
    if (!m_explicitTx)
        return;
    // Cursors of the explicit transaction are closed while it still exists. The pointer is then
    // cleared before the commit, so a commit that throws leaves no pointer to a deleted
    // transaction.
    closeDatasets(true);
    commitOwn(std::exchange(m_explicitTx, nullptr));
}

void Connection::commitRetaining()
{
    if (!m_explicitTx)
        return;
    m_explicitTx->commitRetaining();
}

void Connection::rollback()
{
    if (!m_explicitTx)
        return;
    closeDatasets(true);
    rollbackOwn(std::exchange(m_explicitTx, nullptr));
}

void Connection::runOnce(const std::function<void(EngineTransaction&)>& run)
{
    auto [tx, owned] = acquireTransaction();
    try {
        run(*tx);
        if (owned) {
            owned = false; // a failed commit rolls back and ends the transaction itself
            commitOwn(tx);
        }
    } catch (...) {
        if (owned)
            rollbackOwn(tx);
        throw;
    }
}

void Connection::executeImmediate(const QString& sql)
{
    if (sql.trimmed().isEmpty())
        throw DbError(QStringLiteral("Az utasítás szövege üres."));
    EngineConnection& eng = engine();
    runOnce([&](EngineTransaction& tx) {
        const QByteArray text = encodeStatement(sql);
        if (runsUnprepared(sql)) {
            eng.executeImmediate(tx, text);
        } else {
            const std::unique_ptr<EngineStatement> stmt = eng.prepare(tx, text);
            refuseTransactionControl(stmt->kind(), sql);
            stmt->execute(tx, nullptr);
        }
    });
}

void Connection::executeSql(const QString& sql)
{
    if (sql.trimmed().isEmpty())
        throw DbError(QStringLiteral("Az utasítás szövege üres."));
    // Prepared for this run only (a statement kept prepared would hold its tables in use);
    // a marker stands for NULL.
    const SqlMarkers markers = parseSqlMarkers(sql);
    runOnce([&](EngineTransaction& tx) {
        const std::unique_ptr<EngineStatement> stmt =
            engine().prepare(tx, encodeStatement(markers.serverSql));
        refuseTransactionControl(stmt->kind(), markers.serverSql);
        std::vector<char> input;
        row::bind(*m_codec, nullptr, stmt->inputColumns(), stmt->inputLength(), input,
                  std::vector<QVariant>(markers.names.size()));
        const char* in = input.empty() ? nullptr : input.data();
        if (stmt->kind() == StatementKind::Select)
            stmt->openCursor(tx, in)->close();
        else
            stmt->execute(tx, in);
    });
}

void Connection::registerDataset(ConnectionUser* d)
{
    if (std::find(m_datasets.begin(), m_datasets.end(), d) == m_datasets.end())
        m_datasets.push_back(d);
}

void Connection::unregisterDataset(ConnectionUser* d)
{
    m_datasets.erase(std::remove(m_datasets.begin(), m_datasets.end(), d), m_datasets.end());
}

void Connection::registerStatement(ConnectionUser* s)
{
    if (std::find(m_statements.begin(), m_statements.end(), s) == m_statements.end())
        m_statements.push_back(s);
}

void Connection::unregisterStatement(ConnectionUser* s)
{
    m_statements.erase(std::remove(m_statements.begin(), m_statements.end(), s), m_statements.end());
}

void Connection::registerTransaction(ConnectionUser* t)
{
    if (std::find(m_transactions.begin(), m_transactions.end(), t) == m_transactions.end())
        m_transactions.push_back(t);
}

void Connection::unregisterTransaction(ConnectionUser* t)
{
    m_transactions.erase(std::remove(m_transactions.begin(), m_transactions.end(), t), m_transactions.end());
}

bool isLockConflict(const DbError& e)
{
    if (e.sqlState() == QLatin1String("40001"))
        return true;
    return e.code() != 0 && anyBackend(e, [&](const Backend& b) { return b.isLockConflict(e); });
}

bool isConnectionLost(const DbError& e)
{
    // Connection does not exist, connection failure. Not all of class 08: an I/O error on a
    // file (08001) can come from a statement too, the connection still being there.
    if (e.sqlState() == QLatin1String("08003") || e.sqlState() == QLatin1String("08006"))
        return true;
    return e.code() != 0 && anyBackend(e, [&](const Backend& b) { return b.isConnectionLost(e); });
}

} // namespace db
