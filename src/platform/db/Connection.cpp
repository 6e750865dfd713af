#include "platform/db/Connection.h"

#include "platform/db/Backend.h"
#include "platform/db/Dataset.h"
#include "platform/db/Statement.h"
#include "platform/db/TextCodec.h"
#include "platform/db/Transaction.h"
#include "platform/db/fb/DriverLink.h"
#include "platform/db/fb/FbClient.h"

#include <algorithm>

using namespace Firebird;

namespace db {
namespace {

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
    static const QStringList words{QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                   QStringLiteral("DELETE"), QStringLiteral("MERGE"),
                                   QStringLiteral("CREATE"), QStringLiteral("ALTER"),
                                   QStringLiteral("DROP"),   QStringLiteral("RECREATE")};
    return words.contains(leadingWord(sql));
}

} // namespace

QByteArray Connection::encodeStatement(const QString& sql) const
{
    const QByteArray text = m_codec->encodeText(sql);
    if (sql.contains(QChar(0)) || text.contains('\0'))
        throw DbError(QStringLiteral("Az utasítás szövege NUL bájtot tartalmaz, nem küldhető el: %1")
                          .arg(QString(sql).replace(QChar(0), QStringLiteral("\\0")).left(200)));
    return text;
}

void Connection::refuseTransactionControl(unsigned statementType, const QString& sql)
{
    switch (statementType) {
    case isc_info_sql_stmt_start_trans:
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback:
    case isc_info_sql_stmt_savepoint:
        throw DbError(
            QStringLiteral("Tranzakciót vezérlő utasítás nem futtatható így: %1").arg(sql.left(200)));
    default:
        break;
    }
}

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
    for (Dataset* d : m_datasets)
        d->forgetConnection();
    for (Statement* s : m_statements)
        s->forgetConnection();
}

void Connection::setDriverLink(DriverLink* link)
{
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
    for (const QString& p : m_params)
        if (paramName(p).compare(name, Qt::CaseInsensitive) == 0)
            return p.section(QLatin1Char('='), 1);
    return {};
}

void Connection::setParam(const QString& name, const QString& value)
{
    close();
    for (QString& p : m_params)
        if (paramName(p).compare(name, Qt::CaseInsensitive) == 0) {
            p = name + QLatin1Char('=') + value;
            return;
        }
    m_params << name + QLatin1Char('=') + value;
}

void Connection::open()
{
    if (m_attachment)
        return;
    backendFor(param(QStringLiteral("DriverID")));

    const QString database = param(QStringLiteral("Database"));
    if (database.trimmed().isEmpty())
        throw DbError(QStringLiteral("Nincs megadva az adatbázis."));
    const QString server = param(QStringLiteral("Server")).trimmed();
    const QString protocol = param(QStringLiteral("Protocol")).trimmed();
    const QString port = param(QStringLiteral("Port")).trimmed();
    QString target = database;
    if (!server.isEmpty() && protocol.compare(QLatin1String("local"), Qt::CaseInsensitive) != 0)
        target =
            server + (port.isEmpty() ? QString() : QLatin1Char('/') + port) + QLatin1Char(':') + database;

    const QString dialectText = param(QStringLiteral("SQLDialect")).trimmed();
    bool ok = false;
    const int dialect = dialectText.toInt(&ok);
    m_dialect = ok && (dialect == 1 || dialect == 3) ? unsigned(dialect) : 3;

    const QString charset = param(QStringLiteral("CharacterSet")).trimmed();
    m_client = m_link->client();
    FbClient& cl = *m_client;
    FbXpb dpb(cl, IXpbBuilder::DPB);
    const QString userName = param(QStringLiteral("User_Name"));
    if (!userName.isEmpty())
        dpb.insertString(isc_dpb_user_name, userName.toUtf8());
    const QString password = param(QStringLiteral("Password"));
    if (!password.isEmpty())
        dpb.insertString(isc_dpb_password, password.toUtf8());
    if (!charset.isEmpty())
        dpb.insertString(isc_dpb_lc_ctype, charset.toUtf8());
    dpb.insertInt(isc_dpb_sql_dialect, int(m_dialect));
    dpb.insertTag(isc_dpb_utf8_filename);

    FbStatus st(cl);
    m_attachment = fbCall(
        cl,
        [&] {
            return cl.provider()->attachDatabase(&st, target.toUtf8().constData(), dpb.length(),
                                                 dpb.buffer());
        },
        password);
    m_codec = std::make_unique<TextCodec>(charset);
}

void Connection::closeDatasets(bool onlyExplicit) noexcept
{
    // Copy: closing a dataset may unregister it.
    const auto datasets = m_datasets;
    for (Dataset* d : datasets)
        if (!onlyExplicit || d->usesExplicitTransaction())
            d->close();
}

void Connection::close() noexcept
{
    if (!m_attachment)
        return;
    closeDatasets(false);
    // Prepared statements and transactions die with the attachment.
    for (Statement* s : std::vector<Statement*>(m_statements))
        s->unprepare();
    for (Transaction* t : std::vector<Transaction*>(m_transactions))
        t->connectionClosing(this);
    if (m_explicitTx)
        rollbackOwn(std::exchange(m_explicitTx, nullptr));
    FbStatus st(*m_client);
    try {
        m_attachment->detach(&st);
        m_attachment = nullptr;
    } catch (const FbException&) {
        // A broken link can't be detached politely; drop our side of it.
        m_attachment->release();
        m_attachment = nullptr;
    }
}

IAttachment* Connection::attachment()
{
    open();
    return m_attachment;
}

FbClient& Connection::client()
{
    if (!m_client)
        m_client = m_link->client();
    return *m_client;
}

ITransaction* Connection::startOwnTransaction()
{
    return startOwnTransaction(m_txOptions);
}

QByteArray Connection::transactionParameters(const TransactionOptions& options)
{
    FbClient& cl = client();
    FbXpb tpb(cl, IXpbBuilder::TPB);
    tpb.insertTag(options.readOnly ? isc_tpb_read : isc_tpb_write);
    if (options.isolation == TransactionOptions::Isolation::ReadCommitted) {
        tpb.insertTag(isc_tpb_read_committed);
        // Without rec_version a reader waits on another transaction's uncommitted change.
        tpb.insertTag(isc_tpb_rec_version);
    } else {
        tpb.insertTag(isc_tpb_concurrency);
    }
    if (options.wait) {
        tpb.insertTag(isc_tpb_wait);
        if (options.lockTimeout > 0)
            tpb.insertInt(isc_tpb_lock_timeout, options.lockTimeout);
    } else {
        tpb.insertTag(isc_tpb_nowait);
    }
    return QByteArray(reinterpret_cast<const char*>(tpb.buffer()), qsizetype(tpb.length()));
}

ITransaction* Connection::startOwnTransaction(const TransactionOptions& options)
{
    IAttachment* att = attachment();
    FbClient& cl = *m_client;
    const QByteArray tpb = transactionParameters(options);
    FbStatus st(cl);
    return fbCall(cl, [&] {
        return att->startTransaction(&st, unsigned(tpb.size()),
                                     reinterpret_cast<const unsigned char*>(tpb.constData()));
    });
}

void Connection::commitOwn(ITransaction* tx)
{
    FbStatus st(*m_client);
    try {
        tx->commit(&st);
    } catch (const FbException& e) {
        const DbError err = m_client->toError(e.getStatus(), secret());
        rollbackOwn(tx);
        throw err;
    }
}

void Connection::rollbackOwn(ITransaction* tx) noexcept
{
    if (!tx || !m_client)
        return;
    FbStatus st(*m_client);
    try {
        tx->rollback(&st);
    } catch (const FbException&) {
        tx->release();
    }
}

std::pair<ITransaction*, bool> Connection::acquireTransaction()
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
    closeDatasets(true);
    commitOwn(std::exchange(m_explicitTx, nullptr));
}

void Connection::commitRetaining()
{
    if (!m_explicitTx)
        return;
    FbStatus st(*m_client);
    fbCall(
        *m_client, [&] { m_explicitTx->commitRetaining(&st); }, secret());
}

void Connection::rollback()
{
    if (!m_explicitTx)
        return;
    closeDatasets(true);
    rollbackOwn(std::exchange(m_explicitTx, nullptr));
}

void Connection::executeImmediate(const QString& sql)
{
    if (sql.trimmed().isEmpty())
        throw DbError(QStringLiteral("Az utasítás szövege üres."));
    IAttachment* att = attachment();
    FbClient& cl = *m_client;
    auto [tx, owned] = acquireTransaction();
    IStatement* stmt = nullptr;
    try {
        const QByteArray text = encodeStatement(sql);
        FbStatus st(cl);
        fbCall(
            cl,
            [&] {
                if (runsUnprepared(sql)) {
                    att->execute(&st, tx, unsigned(text.size()), text.constData(), m_dialect, nullptr,
                                 nullptr, nullptr, nullptr);
                    return;
                }
                stmt = att->prepare(&st, tx, unsigned(text.size()), text.constData(), m_dialect, 0);
                refuseTransactionControl(stmt->getType(&st), sql);
                stmt->execute(&st, tx, nullptr, nullptr, nullptr, nullptr);
                stmt->free(&st);
                stmt = nullptr;
            },
            secret());
        if (owned) {
            owned = false; // a failed commit rolls back and ends the transaction itself
            commitOwn(tx);
        }
    } catch (...) {
        if (stmt)
            stmt->release();
        if (owned)
            rollbackOwn(tx);
        throw;
    }
}

void Connection::registerDataset(Dataset* d)
{
    if (std::find(m_datasets.begin(), m_datasets.end(), d) == m_datasets.end())
        m_datasets.push_back(d);
}

void Connection::unregisterDataset(Dataset* d)
{
    m_datasets.erase(std::remove(m_datasets.begin(), m_datasets.end(), d), m_datasets.end());
}

void Connection::registerStatement(Statement* s)
{
    if (std::find(m_statements.begin(), m_statements.end(), s) == m_statements.end())
        m_statements.push_back(s);
}

void Connection::unregisterStatement(Statement* s)
{
    m_statements.erase(std::remove(m_statements.begin(), m_statements.end(), s), m_statements.end());
}

void Connection::registerTransaction(Transaction* t)
{
    if (std::find(m_transactions.begin(), m_transactions.end(), t) == m_transactions.end())
        m_transactions.push_back(t);
}

void Connection::unregisterTransaction(Transaction* t)
{
    m_transactions.erase(std::remove(m_transactions.begin(), m_transactions.end(), t), m_transactions.end());
}

} // namespace db

#include "platform/db/Query.h"

namespace db {

void Connection::executeSql(const QString& sql)
{
    Query q(this);
    q.setSql(sql);
    q.execute();
}

} // namespace db
