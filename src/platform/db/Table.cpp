#include "platform/db/Table.h"

#include "platform/db/Backend.h"
#include "platform/db/BackgroundJob.h"
#include "platform/db/BlobReader.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"

#include <QRegularExpression>

namespace db {
namespace {

// One piece of a streamed blob: the most one segment call may carry over TCP.
constexpr qint64 kBlobPiece = 65535;
QString quotedColumn(const QString& name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

bool sameCharacterSet(Connection* a, Connection* b)
{
    if (a == b)
        return true;
    const auto norm = [](Connection* c) {
        const QString cs = c->param(QStringLiteral("CharacterSet")).trimmed().toUpper();
        return cs.isEmpty() ? QStringLiteral("NONE") : cs;
    };
    return norm(a) == norm(b);
}

} // namespace

QString quoteIdentifier(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]*$"));
    if (plain.match(name).hasMatch())
        return name;
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

Table::Table(Connection* connection) : Dataset(connection) {}

Table::~Table()
{
    close();
}

void Table::setTableName(const QString& name)
{
    close();
    m_tableName = name;
    m_primaryKey.reset();
}

void Table::open()
{
    if (m_tableName.trimmed().isEmpty())
        throw DbError(QStringLiteral("Nincs megadva a tábla neve."));
    cancel();
    openCursor(QStringLiteral("select * from ") + quoteIdentifier(m_tableName), {});
}

void Table::close() noexcept
{
    cancel();
    m_batchValues.clear();
    // Posted rows that never reached the server: the transaction must not commit without them.
    bool lost = false;
    try {
        waitSent();
    } catch (...) {
        lost = true;
    }
    m_sendError = nullptr;
    if ((std::exchange(m_batched, 0) > 0 || lost) && transaction())
        transaction()->rollback();
    // Prepared statements keep the table in use: DDL on it would fail while they live.
    m_inserts.clear();
    m_updates.clear();
    m_copyPairs.clear();
    m_copySource = nullptr;
    m_fitSet.clear();
    Dataset::close();
}

void Table::startRow()
{
    auto [tx, owned] = acquireWriteTransaction();
    m_writeTx = tx;
    m_writeOwned = owned;
    m_pending.assign(m_columns.size(), std::nullopt);
}

void Table::append()
{
    if (!isOpen())
        open();
    cancel();
    startRow();
    m_appending = true;
}

void Table::edit()
{
    if (!isOpen())
        throw DbError(QStringLiteral("A tábla nincs megnyitva: %1").arg(m_tableName));
    cancel();
    const QStringList key = primaryKey();
    if (key.isEmpty())
        throw DbError(QStringLiteral("A táblának nincs elsődleges kulcsa, a sora nem módosítható: %1")
                          .arg(m_tableName));
    std::vector<QVariant> keyValues;
    for (const QString& k : key)
        keyValues.push_back(rawValue(requireFieldIndex(k)));
    startRow();
    m_editKey = std::move(keyValues);
    m_editing = true;
}

QStringList Table::primaryKey()
{
    if (!m_primaryKey)
        m_primaryKey = m_connection->backend().primaryKey(*m_connection, m_tableName);
    return *m_primaryKey;
}

int Table::requireField(const QString& name) const
{
    if (!m_appending && !m_editing)
        throw DbError(
            QStringLiteral("A tábla nincs hozzáfűzés vagy szerkesztés állapotban: %1").arg(m_tableName));
    return requireFieldIndex(name);
}

void Table::finishBlob()
{
    if (!m_blob)
        return;
    const BlobId id = m_blob->close();
    m_pending[size_t(m_blobField)] = QVariant::fromValue(id);
    m_blob.reset();
    m_blobField = -1;
}

void Table::setFieldValue(const QString& name, const QVariant& value)
{
    const int i = requireField(name);
    finishBlob();
    m_pending[size_t(i)] = value;
}

BlobWriter& Table::blobWriter(const QString& name)
{
    const int i = requireField(name);
    if (!column(i).isBlob())
        throw DbError(QStringLiteral("A mező nem blob: %1").arg(name));
    finishBlob();
    m_blob = std::make_unique<BlobWriter>(*m_connection, m_writeTx);
    m_blobField = i;
    return *m_blob;
}

void Table::copyField(const Dataset& source, const QString& name)
{
    const int i = requireField(name);
    copyCell(source, source.requireFieldIndex(name), i, sameCharacterSet(source.connection(), m_connection));
}

void Table::copyCell(const Dataset& source, int from, int to, bool sameText)
{
    finishBlob();
    const Column& sc = source.column(from);
    const Column& tc = column(to);
    auto& cell = m_pending[size_t(to)];
    if (sc.isBlob()) {
        if (source.isNull(from)) {
            cell = QVariant();
            return;
        }
        if (!tc.isBlob() || (sc.kind == ColumnType::TextBlob && !sameText)) {
            cell = source.value(from); // text in another character set: recoded
            return;
        }
        auto reader = source.openBlob(sc.name);
        BlobWriter writer(*m_connection, m_writeTx);
        QByteArray piece(kBlobPiece, Qt::Uninitialized);
        while (const qint64 n = reader->read(piece.data(), piece.size()))
            writer.write(piece.constData(), n);
        cell = QVariant::fromValue(writer.close());
        return;
    }
    if (sc.isText() && !sameText)
        cell = source.exactValue(from);
    else
        cell = source.rawValue(from); // NULL comes as an invalid QVariant
}

int Table::copyFields(const Dataset& source)
{
    if (!m_appending && !m_editing)
        throw DbError(
            QStringLiteral("A tábla nincs hozzáfűzés vagy szerkesztés állapotban: %1").arg(m_tableName));
    // The pairs of fields are found once for a source and its columns, not for every row.
    if (m_copySource != &source || m_copyColumns != source.fieldCount() || m_copyPairs.empty()) {
        m_copyPairs.clear();
        for (int i = 0; i < source.fieldCount(); ++i) {
            const int to = fieldIndex(source.fieldName(i));
            if (to >= 0)
                m_copyPairs.emplace_back(i, to);
        }
        m_copySource = &source;
        m_copyColumns = source.fieldCount();
        m_copySameText = sameCharacterSet(source.connection(), m_connection);
    }
    for (const auto& [from, to] : m_copyPairs)
        copyCell(source, from, to, m_copySameText);
    return int(m_copyPairs.size());
}

QByteArray Table::columnSet() const
{
    QByteArray set(qsizetype(m_pending.size()), '0');
    for (size_t i = 0; i < m_pending.size(); ++i)
        if (m_pending[i])
            set[qsizetype(i)] = '1';
    return set;
}

Statement& Table::insertFor(const QByteArray& set, int rows, int copy)
{
    auto& slot = m_inserts[{set, rows, copy}];
    if (slot)
        return *slot;
    QStringList names;
    for (qsizetype i = 0; i < set.size(); ++i)
        if (set[i] == '1')
            names << m_columns[size_t(i)].name;
    const QString table = quoteIdentifier(m_tableName);
    QStringList quoted;
    for (const QString& n : names)
        quoted << quotedColumn(n);
    QString sql;
    if (names.isEmpty()) {
        sql = QStringLiteral("insert into %1 default values").arg(table);
    } else if (rows == 1) {
        sql = QStringLiteral("insert into %1 (%2) values (%3)")
                  .arg(table, quoted.join(QStringLiteral(", ")),
                       QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    } else {
        sql = m_connection->backend().multiRowInsert(table, quoted, rows);
    }
    slot = std::make_unique<Statement>(*m_connection, QString());
    // The text goes as it stands: its :names are the block's own variables, not markers.
    slot->setRawSql(sql, rows * int(names.size()));
    return *slot;
}

void Table::sendBatch()
{
    if (m_batched == 0)
        return;
    const int rows = m_batched;
    const bool tail = rows > 1 && rows < m_batchFull;
    // A tail goes at once; full batches use two copies of their statement in turn, so one is
    // bound while the server stores the other.
    waitSent(tail ? 0 : 1);
    const int copy = tail ? 0 : m_nextCopy;
    Statement& s = insertFor(m_batchSet, rows, copy);
    EngineTransaction* tx = transaction()->handle(*m_connection);
    m_batched = 0;
    const std::vector<QVariant> values = std::exchange(m_batchValues, {});
    s.bindIn(tx, values); // a value that can't be sent fails its batch
    if (tail) {
        s.executeBound(tx);
        m_inserts.erase({m_batchSet, rows, copy}); // a tail size seldom comes again
        return;
    }
    // The source of the rows and the server storing them work at the same time: the next
    // batch is read and bound while this one is stored. Calls on the same attachment meanwhile
    // (a blob of the next row) wait their turn in the client library.
    if (!m_sending)
        m_sending = std::make_unique<BackgroundJob>();
    m_sending->add([&s, tx] { s.executeBound(tx); });
    m_nextCopy ^= 1;
}

void Table::waitSent(size_t unfinished)
{
    // Once a batch failed, nothing more is stored in this transaction: rows that came after
    // it would otherwise look stored without being so.
    if (m_sendError)
        std::rethrow_exception(m_sendError);
    if (!m_sending)
        return;
    try {
        m_sending->waitFor(unfinished);
    } catch (...) {
        m_sendError = std::current_exception();
        throw;
    }
}

void Table::setBatchRows(int rows)
{
    flush();
    m_batchRows = std::max(1, rows);
}

void Table::flush()
{
    sendBatch();
    waitSent();
}

void Table::post()
{
    if (!m_appending && !m_editing)
        throw DbError(
            QStringLiteral("A tábla nincs hozzáfűzés vagy szerkesztés állapotban: %1").arg(m_tableName));
    finishBlob();
    try {
        const QByteArray set = columnSet();
        std::vector<QVariant> values;
        for (const auto& v : m_pending)
            if (v)
                values.push_back(*v);
        if (m_editing) {
            waitSent(); // the rows posted before come first
            if (values.empty()) {
                cancel();
                return;
            }
            auto& slot = m_updates[set];
            if (!slot) {
                QStringList sets;
                for (qsizetype i = 0; i < set.size(); ++i)
                    if (set[i] == '1')
                        sets << quotedColumn(m_columns[size_t(i)].name) + QStringLiteral(" = ?");
                QStringList where;
                for (const QString& k : primaryKey())
                    where << quotedColumn(k) + QStringLiteral(" = ?");
                slot = std::make_unique<Statement>(
                    *m_connection, QStringLiteral("update %1 set %2 where %3")
                                       .arg(quoteIdentifier(m_tableName), sets.join(QStringLiteral(", ")),
                                            where.join(QStringLiteral(" and "))));
            }
            values.insert(values.end(), m_editKey.begin(), m_editKey.end());
            if (slot->executeIn(m_writeTx, values) == 0)
                throw DbError(
                    QStringLiteral("A módosított sor már nincs meg a táblában: %1").arg(m_tableName));
        } else if (transaction() && m_batchRows > 1 && !values.empty()) {
            if (m_sendError)
                std::rethrow_exception(m_sendError);
            if (m_batched > 0 && set != m_batchSet)
                sendBatch();
            m_batchSet = set;
            m_batchValues.insert(m_batchValues.end(), values.begin(), values.end());
            ++m_batched;
            if (m_fitSet != set) { // how many rows of these fields one statement carries
                qint64 rowBytes = 0;
                QStringList quoted;
                for (qsizetype i = 0; i < set.size(); ++i)
                    if (set[i] == '1') {
                        const Column& c = m_columns[size_t(i)];
                        rowBytes += qint64(c.length) + 8;
                        quoted << quotedColumn(c.name);
                    }
                m_fitRows = m_connection->backend().multiRowInsertRows(quoteIdentifier(m_tableName), quoted,
                                                                       rowBytes);
                m_fitSet = set;
            }
            const int fit = m_fitRows;
            m_batchFull = std::min(m_batchRows, fit);
            if (m_batched >= m_batchFull)
                sendBatch();
        } else {
            waitSent();
            insertFor(set, 1, 0).executeIn(m_writeTx, values);
        }
        if (m_writeOwned)
            m_connection->commitOwn(std::exchange(m_writeTx, nullptr));
    } catch (...) {
        cancel();
        throw;
    }
    m_writeTx = nullptr;
    m_writeOwned = false;
    m_appending = false;
    m_editing = false;
    m_pending.clear();
    m_editKey.clear();
}

void Table::cancel() noexcept
{
    if (m_blob) {
        m_blob->cancel();
        m_blob.reset();
    }
    m_blobField = -1;
    if (m_writeTx && m_writeOwned && m_connection)
        m_connection->rollbackOwn(m_writeTx);
    m_writeTx = nullptr;
    m_writeOwned = false;
    m_appending = false;
    m_editing = false;
    m_pending.clear();
    m_editKey.clear();
}

} // namespace db
