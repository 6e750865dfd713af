#include "platform/db/Table.h"

#include "platform/db/BackgroundJob.h"
#include "platform/db/BlobReader.h"
#include "platform/db/Connection.h"
#include "platform/db/EngineBackend.h"
#include "platform/db/Row.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"
#include "platform/db/Value.h"

#include <QRegularExpression>

#include <limits>
#include <optional>

namespace db {
namespace {

// One piece of a streamed blob: the most one segment call may carry over TCP.
constexpr qint64 kBlobPiece = 65535;
// Forms of one insert with other columns in common that a table keeps prepared; past them a
// batch sends every value (each form is one more statement to prepare).
constexpr size_t kSharedForms = 8;
// How each field of a batch goes (see BatchColumn): the codes of Table's forms.
constexpr char kPerRow = '0';
constexpr char kShared = '1';
constexpr char kCountingUp = '2';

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

// Whether two values bind to the same bytes, so a batch may send them once. Only kinds whose
// equality means exactly that: never a blob (each row has its own), a QDateTime (equal
// instants may stand for other clock readings) or decimals of another scale ("1.0", "1").
bool sameBound(const QVariant& a, const QVariant& b)
{
    const bool nullA = !a.isValid() || a.isNull();
    const bool nullB = !b.isValid() || b.isNull();
    if (nullA || nullB)
        return nullA && nullB;
    const int type = a.userType();
    if (type != b.userType())
        return false;
    if (type == qMetaTypeId<RawCell>()) {
        const auto& x = *static_cast<const RawCell*>(a.constData());
        const auto& y = *static_cast<const RawCell*>(b.constData());
        return x.kind == y.kind && x.scale == y.scale && x.charSet == y.charSet && x.binary == y.binary &&
               x.bytes == y.bytes;
    }
    if (type == qMetaTypeId<Decimal>()) {
        const auto& x = *static_cast<const Decimal*>(a.constData());
        const auto& y = *static_cast<const Decimal*>(b.constData());
        return x.units == y.units && x.scale == y.scale;
    }
    if (type == qMetaTypeId<Timestamp>())
        return a.value<Timestamp>() == b.value<Timestamp>();
    if (type == qMetaTypeId<TimeOfDay>())
        return a.value<TimeOfDay>() == b.value<TimeOfDay>();
    switch (type) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Bool:
        return a == b;
    default:
        return false;
    }
}

// A whole number as given or as copied from a column of scale 0 (not for NULL or decimals).
std::optional<qint64> wholeNumber(const QVariant& v)
{
    switch (v.userType()) {
    case QMetaType::Int:
        return v.toInt();
    case QMetaType::LongLong:
        return v.toLongLong();
    default:
        break;
    }
    if (v.userType() != qMetaTypeId<RawCell>())
        return std::nullopt;
    const auto& x = *static_cast<const RawCell*>(v.constData());
    if (x.scale != 0)
        return std::nullopt;
    if (x.kind == ColumnType::SmallInt && x.bytes.size() == 2)
        return readAt<qint16>(x.bytes.constData());
    if (x.kind == ColumnType::Integer && x.bytes.size() == 4)
        return readAt<qint32>(x.bytes.constData());
    if (x.kind == ColumnType::BigInt && x.bytes.size() == 8)
        return readAt<qint64>(x.bytes.constData());
    return std::nullopt;
}

bool isWholeNumberColumn(const Column& c)
{
    return c.scale == 0 &&
           (c.kind == ColumnType::SmallInt || c.kind == ColumnType::Integer || c.kind == ColumnType::BigInt);
}

// Whether column `c` of a batch (`columns` values a row) holds the first row's whole number
// and one more in each next row, as generated keys mostly do.
bool countsUp(const std::vector<QVariant>& values, size_t columns, size_t c, int rows)
{
    const std::optional<qint64> first = wholeNumber(values[c]);
    if (!first)
        return false;
    for (int r = 1; r < rows; ++r) {
        const std::optional<qint64> v = wholeNumber(values[size_t(r) * columns + c]);
        if (!v || *first > std::numeric_limits<qint64>::max() - r || *v != *first + r)
            return false;
    }
    return true;
}

} // namespace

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
    m_sharedForms.clear();
    m_sharingUnsupported = false;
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
    if (!m_primaryKey) {
        // Read as a query of its own: in the explicit transaction, else in one that ends with it.
        EngineConnection& engine = m_connection->engine();
        auto [tx, owned] = m_connection->acquireTransaction();
        const auto end = [&, tx = tx, owned = owned] {
            if (!owned)
                return;
            try {
                m_connection->commitOwn(tx);
            } catch (...) {
                // A reading transaction that can't commit has changed nothing worth keeping.
            }
        };
        try {
            m_primaryKey =
                m_connection->backend().primaryKey(engine, *tx, m_connection->codec(), m_tableName);
        } catch (...) {
            end();
            throw;
        }
        end();
    }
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

Statement* Table::insertFor(const QByteArray& set, const QByteArray& shared, int rows)
{
    const auto key = std::make_tuple(set, shared, rows);
    if (auto found = m_inserts.find(key); found != m_inserts.end())
        return found->second.get();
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
    } else if (shared.isEmpty()) {
        sql = m_connection->backend().multiRowInsert(table, quoted, rows);
    } else {
        std::vector<BatchColumn> forms;
        for (const char c : shared)
            forms.push_back(c == kShared       ? BatchColumn::Shared
                            : c == kCountingUp ? BatchColumn::CountingUp
                                               : BatchColumn::PerRow);
        sql = m_connection->backend().multiRowInsertShared(table, quoted, rows, forms);
        if (sql.isEmpty()) {
            m_sharingUnsupported = true;
            return nullptr;
        }
    }
    const int common = int(shared.size() - shared.count(kPerRow));
    auto& slot = m_inserts[key];
    slot = std::make_unique<Statement>(*m_connection, QString());
    // The text goes as it stands: its :names are the block's own variables, not markers.
    slot->setRawSql(sql, common + rows * (int(names.size()) - common));
    return slot.get();
}

QByteArray Table::sharedColumns(const std::vector<QVariant>& values, int rows)
{
    if (rows < 2 || m_sharingUnsupported || values.empty())
        return {};
    const size_t columns = values.size() / size_t(rows);
    QByteArray shared(qsizetype(columns), kPerRow);
    bool any = false;
    size_t field = 0; // the table's field of column c
    for (size_t c = 0; c < columns; ++c, ++field) {
        while (field < size_t(m_batchSet.size()) && m_batchSet[qsizetype(field)] != '1')
            ++field;
        if (field >= m_columns.size())
            break;
        if (m_columns[field].isBlob())
            continue; // bytes given for a blob become a blob of each row's own
        bool same = true;
        for (int r = 1; r < rows && same; ++r)
            same = sameBound(values[size_t(r) * columns + c], values[c]);
        if (same)
            shared[qsizetype(c)] = kShared;
        else if (isWholeNumberColumn(m_columns[field]) && countsUp(values, columns, c, rows))
            shared[qsizetype(c)] = kCountingUp;
        any = any || shared[qsizetype(c)] != kPerRow;
    }
    if (!any)
        return {};
    const auto form = std::make_pair(m_batchSet, shared);
    if (!m_sharedForms.count(form)) {
        if (m_sharedForms.size() >= kSharedForms)
            return {};
        m_sharedForms.insert(form);
    }
    return shared;
}

void Table::sendBatch()
{
    if (m_batched == 0)
        return;
    const int rows = m_batched;
    const bool tail = rows > 1 && rows < m_batchFull;
    // A tail goes at once; full batches take turns in two parameter buffers of their
    // statement, so one is bound while the server stores the other.
    waitSent(tail ? 0 : 1);
    const int slot = tail ? 0 : m_nextSlot;
    m_batched = 0;
    std::vector<QVariant> values = std::exchange(m_batchValues, {});
    // A column with the same value in every row of the batch (a NULL, a constant) or a key
    // counting up goes once.
    QByteArray shared = sharedColumns(values, rows);
    Statement* s = shared.isEmpty() ? nullptr : insertFor(m_batchSet, shared, rows);
    if (s) {
        const size_t columns = size_t(shared.size());
        std::vector<QVariant> sent;
        sent.reserve(values.size());
        for (size_t c = 0; c < columns; ++c)
            if (shared[qsizetype(c)] != kPerRow)
                sent.push_back(values[c]);
        for (size_t i = 0; i < values.size(); ++i)
            if (shared[qsizetype(i % columns)] == kPerRow)
                sent.push_back(std::move(values[i]));
        values = std::move(sent);
    } else {
        shared.clear();
        s = insertFor(m_batchSet, shared, rows);
    }
    EngineTransaction* tx = transaction()->handle(*m_connection);
    s->bindIn(tx, values, slot); // a value that can't be sent fails its batch
    if (tail) {
        s->sendBound(tx, slot);
        m_inserts.erase({m_batchSet, shared, rows}); // a tail size seldom comes again
        return;
    }
    // The source of the rows and the server storing them work at the same time: the next
    // batch is read and bound while this one is stored. Calls on the same attachment meanwhile
    // (a blob of the next row) wait their turn in the client library.
    if (!m_sending)
        m_sending = std::make_unique<BackgroundJob>();
    m_sending->add([s, tx, slot] { s->sendBound(tx, slot); });
    m_nextSlot ^= 1;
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
            insertFor(set, {}, 1)->executeIn(m_writeTx, values);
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
