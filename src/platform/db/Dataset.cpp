#include "platform/db/Dataset.h"

#include "platform/db/BlobId.h"
#include "platform/db/BlobReader.h"
#include "platform/db/Connection.h"
#include "platform/db/Engine.h"
#include "platform/db/Row.h"
#include "platform/db/Statement.h"
#include "platform/db/Value.h"

#include <algorithm>
#include <cstring>

namespace db {
namespace {

constexpr size_t kBlockSize = 1 << 20;

} // namespace

/// Fetched rows, each only as long as its values: a bitmap of NULLs, then every value that is
/// not NULL (variable text with its length word, the rest at its fixed size). Rows go into
/// blocks of 1 MiB, so memory grows in steps and nothing is copied when it does.
class RowStore final
{
public:
    // One bit per column, rounded up to whole bytes: 8 columns take 1 byte, 9 take 2.
    RowStore(const std::vector<Column>& columns, unsigned messageLength)
        : m_columns(columns), m_messageLength(messageLength), m_bitmap((columns.size() + 7) / 8)
    {
    }

    void append(const char* message)
    {
        // The size is summed first so that the row gets one exact piece. With three columns, a
        // VarChar "abc" (2 + 3 bytes), an Integer (4) and a NULL BigInt (0), it needs 1 + 5 + 4 =
        // 10 bytes.
        size_t need = m_bitmap;
        for (const Column& c : m_columns)
            if (!readAt<short>(message + c.nullOffset))
                need += c.kind == ColumnType::VarChar ? 2 + readAt<quint16>(message + c.offset) : c.length;
        char* out = reserve(need);
        std::memset(out, 0, m_bitmap);
        char* p = out + m_bitmap;
        for (size_t i = 0; i < m_columns.size(); ++i) {
            const Column& c = m_columns[i];
            const char* v = message + c.offset;
            if (readAt<short>(message + c.nullOffset)) {
                // Column 10 is bit 2 of byte 1. A NULL takes no room among the values, so p stays
                // where it is.
                out[i / 8] = char(out[i / 8] | (1 << (i % 8)));
                continue;
            }
            const size_t n = c.kind == ColumnType::VarChar ? 2 + readAt<quint16>(v) : c.length;
            std::memcpy(p, v, n);
            p += n;
        }
        m_rows.push_back(out);
    }

    // Walks the columns just as append() wrote them: no offsets are stored in the row, so both
    // loops must size a value by the same rule.
    void expand(size_t row, char* message) const
    {
        const char* in = m_rows[row];
        const char* p = in + m_bitmap;
        for (size_t i = 0; i < m_columns.size(); ++i) {
            const Column& c = m_columns[i];
            if (in[i / 8] & (1 << (i % 8))) {
                // Nothing but the flag is written; the value's place keeps bytes of a row expanded
                // before, so a reader must test the flag first.
                writeAt<short>(message + c.nullOffset, -1);
                continue;
            }
            writeAt<short>(message + c.nullOffset, 0);
            const size_t n = c.kind == ColumnType::VarChar ? 2 + readAt<quint16>(p) : c.length;
            std::memcpy(message + c.offset, p, n);
            p += n;
        }
    }

    size_t size() const { return m_rows.size(); }
    unsigned messageLength() const { return m_messageLength; }
    qint64 bytes() const
    {
        return qint64(m_blocks.size() * kBlockSize + m_oversize + m_rows.capacity() * sizeof(char*));
    }

private:
    char* reserve(size_t n)
    {
        // A row longer than a block gets its own allocation; the block in use stays last in
        // m_blocks and goes on filling.
        if (n > kBlockSize) {
            m_big.push_back(std::make_unique<char[]>(n));
            m_oversize += n;
            return m_big.back().get();
        }
        // A row doesn't straddle two blocks. With 1,048,000 bytes used, a row of 1,000 would end
        // past 1,048,576, so a new block starts and 576 bytes stay unused.
        if (m_blocks.empty() || m_used + n > kBlockSize) {
            m_blocks.push_back(std::make_unique<char[]>(kBlockSize));
            m_used = 0;
        }
        char* p = m_blocks.back().get() + m_used;
        m_used += n;
        return p;
    }

    std::vector<Column> m_columns;
    unsigned m_messageLength;
    size_t m_bitmap;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<std::unique_ptr<char[]>> m_big;
    size_t m_oversize = 0;
    size_t m_used = 0;
    // Where each row starts. The pointers stay valid as the vectors above grow, because growing
    // moves the unique_ptrs and not the blocks.
    std::vector<const char*> m_rows;
};

QVariant Record::value(int index) const
{
    return m_dataset.decode(m_buffer, index);
}

QVariant Record::value(const QString& name) const
{
    const int i = m_dataset.requireFieldIndex(name);
    return value(i);
}

bool Record::isNull(const QString& name) const
{
    return value(name).isNull();
}

Dataset::Dataset(Connection* connection)
{
    registerValueTypes();
    setConnection(connection);
}

Dataset::~Dataset()
{
    // The cursor goes while connection and transaction are still set, since releaseCursor()
    // commits through the connection. Observers hear datasetDestroyed() last, from a copy of the
    // list, as one may remove itself in the call.
    close();
    setTransaction(nullptr);
    if (m_connection)
        m_connection->unregisterDataset(this);
    const auto observers = m_observers;
    for (DatasetObserver* o : observers)
        o->datasetDestroyed(*this);
}

void Dataset::setConnection(Connection* connection)
{
    if (connection == m_connection)
        return;
    close();
    if (m_connection)
        m_connection->unregisterDataset(this);
    m_connection = connection;
    if (m_connection)
        m_connection->registerDataset(this);
}

void Dataset::explicitTransactionEnding() noexcept
{
    if (usesExplicitTransaction())
        close();
}

// Doesn't unregister: ~Connection() calls this while looping over its list of datasets, and
// removing an entry there would break the loop.
void Dataset::forgetConnection() noexcept
{
    close();
    m_connection = nullptr;
}

void Dataset::setTransaction(Transaction* transaction)
{
    if (transaction == m_transaction)
        return;
    close();
    if (m_transaction)
        m_transaction->unregisterDataset(this);
    m_transaction = transaction;
    if (m_transaction)
        m_transaction->registerDataset(this);
}

void Dataset::forgetTransaction() noexcept
{
    close();
    m_transaction = nullptr;
}

void Dataset::addObserver(DatasetObserver* observer)
{
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void Dataset::removeObserver(DatasetObserver* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void Dataset::notifyOpened()
{
    // A copy, so an observer may add or remove entries during the calls; one removed meanwhile is
    // still called in this round.
    const auto observers = m_observers;
    for (DatasetObserver* o : observers)
        o->datasetOpened(*this);
}

void Dataset::notifyClosed()
{
    const auto observers = m_observers;
    for (DatasetObserver* o : observers)
        o->datasetClosed(*this);
}

std::pair<EngineTransaction*, bool> Dataset::acquireWriteTransaction()
{
    if (!m_connection)
        throw DbError(QStringLiteral("Az adathalmazhoz nincs kapcsolat rendelve."));
    // An assigned Transaction comes before the connection's explicit one. It isn't the caller's to
    // end, hence false.
    if (m_transaction)
        return {m_transaction->handle(*m_connection), false};
    return m_connection->acquireTransaction();
}

void Dataset::releaseCursor() noexcept
{
    // Cursor, then statement, then transaction: each depends on the one after it. A transaction
    // that isn't owned is just forgotten here.
    m_cursor.reset();
    m_stmt.reset();
    if (m_tx && m_ownsTx && m_connection) {
        try {
            m_connection->commitOwn(m_tx);
        } catch (...) {
            // A reading transaction that can't commit has changed nothing worth keeping.
        }
    }
    m_tx = nullptr;
    m_ownsTx = false;
}

void Dataset::close() noexcept
{
    // Observers are told of a real close, not of the calls that openCursor() and the setters make
    // on a closed dataset. m_columns stays, so field names can still be read afterwards.
    const bool wasOpen = m_open;
    releaseCursor();
    m_open = false;
    m_store.reset();
    m_visible.clear();
    m_visible.shrink_to_fit();
    m_current.clear();
    m_expanded.clear();
    // Without this, row 0 of the next result could be taken for the row 0 expanded from this one.
    m_expandedRow = -1;
    m_hasCurrent = false;
    m_fetchedAll = false;
    m_eof = m_bof = true;
    m_pos = 0;
    m_seen = 0;
    if (wasOpen)
        notifyClosed();
}

QVariant Dataset::decode(const char* buffer, int index) const
{
    const Column& c = m_columns.at(size_t(index));
    // Only a blob is read through the connection: every other field stands in the row.
    if (!c.isBlob())
        return row::decode(m_connection->codec(), nullptr, c, buffer, false);
    EngineBlobs blobs(m_connection->engine(), m_tx);
    return row::decode(m_connection->codec(), &blobs, c, buffer, false);
}

void Dataset::openCursor(const QString& sql, const std::vector<QVariant>& params)
{
    close();
    if (!m_connection)
        throw DbError(QStringLiteral("Az adathalmazhoz nincs kapcsolat rendelve."));
    EngineConnection& engine = m_connection->engine();
    if (m_readOnlyCursor) {
        // A grid's cursor: no commit of an operation on this connection may end it, and a
        // long-open read-only read-committed transaction holds nothing back on the server.
        TransactionOptions reading;
        reading.isolation = TransactionOptions::Isolation::ReadCommitted;
        reading.readOnly = true;
        reading.wait = false;
        m_tx = m_connection->startOwnTransaction(reading);
        m_ownsTx = true;
    } else {
        std::tie(m_tx, m_ownsTx) = acquireWriteTransaction();
    }
    try {
        const QByteArray text = m_connection->encodeStatement(sql);
        m_stmt = engine.prepare(*m_tx, text);
        if (m_stmt->kind() != StatementKind::Select)
            throw DbError(QStringLiteral("Az utasítás nem ad vissza sorokat: %1").arg(sql.left(200)));
        std::vector<char> inBuffer;
        EngineBlobs blobs(m_connection->engine(), m_tx);
        row::bind(m_connection->codec(), &blobs, m_stmt->inputColumns(), m_stmt->inputLength(), inBuffer,
                  params);
        m_columns = m_stmt->outputColumns();
        m_messageLength = m_stmt->outputLength();
        m_cursor = m_stmt->openCursor(*m_tx, inBuffer.empty() ? nullptr : inBuffer.data());
        if (m_unidirectional)
            m_cursor->keepCurrentRowOnly();
    } catch (...) {
        releaseCursor();
        throw;
    }
    m_open = true;
    m_bof = true;
    if (m_unidirectional) {
        m_hasCurrent = fetchRow();
        m_eof = !m_hasCurrent;
    } else {
        m_store = std::make_unique<RowStore>(m_columns, m_messageLength);
        m_expanded = QByteArray(qsizetype(m_messageLength), '\0');
        m_pos = 0;
        m_eof = !ensureVisible(1);
    }
    notifyOpened();
}

// Moves the cursor to the next row the filter accepts and passes over hidden ones, so one call may
// cost many fetches. Once the end is met, further calls return false at once.
bool Dataset::fetchRow()
{
    if (m_fetchedAll || !m_cursor)
        return false;
    if (m_current.size() != qsizetype(m_messageLength))
        m_current.resize(m_messageLength);
    char* target = m_current.data();
    for (;;) {
        if (!m_cursor->fetch(target)) {
            m_fetchedAll = true;
            // The cursor has no more to give. The transaction stays until close(), since blob
            // fields of kept rows are still read in it.
            m_cursor.reset();
            if (!m_unidirectional)
                m_current.clear();
            return false;
        }
        const bool visible = accepts(target);
        if (!m_unidirectional) {
            m_store->append(target); // hidden rows too, for a later change of filter
            if (visible)
                m_visible.push_back(quint32(m_store->size() - 1));
        }
        if (visible) {
            ++m_seen;
            return true;
        }
    }
}

bool Dataset::accepts(const char* buffer) const
{
    return !isFiltered() || m_filter(Record(*this, buffer));
}

bool Dataset::ensureVisible(size_t count)
{
    // Fetches nothing when enough rows are already there. With 3 visible rows, ensureVisible(5)
    // fetches until two more pass the filter or the result ends.
    while (m_visible.size() < count && fetchRow()) {
    }
    return m_visible.size() >= count;
}

void Dataset::fetchAll()
{
    while (fetchRow()) {
    }
}

const char* Dataset::rowBuffer(size_t stored) const
{
    // One expanded row is cached, so reading ten fields of a row unpacks it once. Asking for
    // another row overwrites the buffer, and pointers handed out before then show the new row.
    if (m_expandedRow != qint64(stored)) {
        m_store->expand(stored, m_expanded.data());
        m_expandedRow = qint64(stored);
    }
    return m_expanded.constData();
}

void Dataset::rebuildVisible()
{
    if (!m_open)
        return;
    if (m_unidirectional) {
        // Only rows still to come are affected.
        if (m_hasCurrent && !accepts(m_current.constData()))
            next();
        return;
    }
    // Hidden rows were stored as well, so a changed filter needs no new query. Row numbers change
    // with it, and the position goes back to the first visible row.
    m_visible.clear();
    for (size_t i = 0; i < m_store->size(); ++i)
        if (accepts(rowBuffer(i)))
            m_visible.push_back(quint32(i));
    m_seen = qsizetype(m_visible.size());
    first();
}

int Dataset::fetchedCount() const
{
    if (!m_open)
        return 0;
    if (m_unidirectional)
        return m_hasCurrent ? 1 : 0;
    return int(m_visible.size());
}

int Dataset::fetchMore(int count)
{
    if (!m_open || count <= 0)
        return 0;
    if (m_unidirectional)
        throw DbError(QStringLiteral("Az egyirányú adathalmaz nem tart meg sorokat."));
    // Counts rows that pass the filter, so the gain is smaller than count when the result ends
    // first.
    const size_t before = m_visible.size();
    ensureVisible(before + size_t(count));
    if (m_eof && m_visible.size() > before && m_pos + 1 < m_visible.size())
        m_eof = false;
    return int(m_visible.size() - before);
}

bool Dataset::canFetchMore() const
{
    return m_open && !m_fetchedAll && m_cursor;
}

bool Dataset::moveTo(int row)
{
    if (!m_open)
        throw DbError(QStringLiteral("Az adathalmaz nincs megnyitva."));
    if (m_unidirectional)
        throw DbError(QStringLiteral("Az egyirányú adathalmaz nem tekerhető."));
    // row counts from 0 over visible rows: moveTo(4) fetches until five are there, and recNo()
    // then says 5. When there are too few, the position stays.
    if (row < 0 || !ensureVisible(size_t(row) + 1))
        return false;
    m_pos = size_t(row);
    m_bof = row == 0;
    m_eof = false;
    return true;
}

QVariant Dataset::valueAt(int row, int column)
{
    if (!m_open)
        throw DbError(QStringLiteral("Az adathalmaz nincs megnyitva."));
    if (m_unidirectional)
        throw DbError(QStringLiteral("Az egyirányú adathalmaz nem tart meg sorokat."));
    if (column < 0 || column >= fieldCount())
        throw DbError(QStringLiteral("Nincs ilyen mező: %1").arg(column));
    if (row < 0 || !ensureVisible(size_t(row) + 1))
        throw DbError(QStringLiteral("Nincs ilyen sor: %1").arg(row + 1));
    // Doesn't move m_pos, but it shares the buffer of rowBuffer() with the current row.
    return decode(rowBuffer(m_visible[size_t(row)]), column);
}

qint64 Dataset::keptBytes() const
{
    if (!m_store)
        return 0;
    return m_store->bytes() + qint64(m_visible.capacity() * sizeof(quint32));
}

void Dataset::first()
{
    if (!m_open)
        throw DbError(QStringLiteral("Az adathalmaz nincs megnyitva."));
    m_bof = true;
    if (m_unidirectional) {
        // With one visible row seen, the reader still stands on the first row and there is nothing
        // to undo; after a second one the first is no longer held.
        if (m_seen > 1)
            throw DbError(QStringLiteral("Az egyirányú adathalmaz nem tekerhető vissza."));
        m_eof = !m_hasCurrent;
        return;
    }
    m_pos = 0;
    m_eof = !ensureVisible(1);
}

void Dataset::next()
{
    if (!m_open)
        throw DbError(QStringLiteral("Az adathalmaz nincs megnyitva."));
    if (m_eof)
        return;
    if (m_unidirectional) {
        if (fetchRow())
            m_bof = false;
        else
            m_eof = true;
        return;
    }
    // Going to index m_pos + 1 needs m_pos + 2 rows. On the last of 3 rows (m_pos 2) the check for
    // 4 fails: m_eof is set and m_pos stays, so the last row can still be read.
    if (ensureVisible(m_pos + 2)) {
        ++m_pos;
        m_bof = false;
    } else {
        m_eof = true;
    }
}

void Dataset::prior()
{
    if (!m_open)
        throw DbError(QStringLiteral("Az adathalmaz nincs megnyitva."));
    if (m_unidirectional)
        throw DbError(QStringLiteral("Az egyirányú adathalmaz nem tekerhető vissza."));
    if (m_pos > 0) {
        --m_pos;
        m_eof = false;
    } else {
        m_bof = true;
    }
}

void Dataset::last()
{
    if (!m_open)
        throw DbError(QStringLiteral("Az adathalmaz nincs megnyitva."));
    if (m_unidirectional) {
        while (fetchRow()) {
        }
        m_eof = true;
        return;
    }
    fetchAll();
    if (!m_visible.empty())
        m_pos = m_visible.size() - 1;
    m_eof = true;
    m_bof = m_visible.empty();
}

int Dataset::recNo() const
{
    if (!m_open)
        return 0;
    if (m_unidirectional)
        return m_hasCurrent ? int(m_seen) : 0;
    return m_visible.empty() ? 0 : int(m_pos) + 1;
}

int Dataset::recordCount()
{
    if (!m_open)
        return 0;
    if (m_unidirectional)
        return int(m_seen);
    // The number is known after reading the whole result, which can be long; fetchedCount() gives
    // the rows so far without fetching.
    fetchAll();
    return int(m_visible.size());
}

bool Dataset::isEmpty()
{
    if (!m_open)
        return true;
    if (m_unidirectional)
        return m_seen == 0;
    return !ensureVisible(1);
}

QStringList Dataset::fieldNames() const
{
    QStringList out;
    for (const Column& c : m_columns)
        out << c.name;
    return out;
}

int Dataset::fieldIndex(const QString& name) const
{
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int Dataset::requireFieldIndex(const QString& name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw DbError(QStringLiteral("Nincs ilyen mező: %1").arg(name));
    return i;
}

const char* Dataset::currentBuffer() const
{
    if (!m_open)
        throw DbError(QStringLiteral("Az adathalmaz nincs megnyitva."));
    if (m_unidirectional) {
        if (!m_hasCurrent)
            throw DbError(QStringLiteral("Nincs aktuális sor."));
        return m_current.constData();
    }
    if (m_visible.empty())
        throw DbError(QStringLiteral("Nincs aktuális sor."));
    return rowBuffer(m_visible[m_pos]);
}

QVariant Dataset::value(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw DbError(QStringLiteral("Nincs ilyen mező: %1").arg(index));
    return decode(currentBuffer(), index);
}

QVariant Dataset::value(const QString& name) const
{
    const int i = requireFieldIndex(name);
    return decode(currentBuffer(), i);
}

QVariant Dataset::exactValue(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw DbError(QStringLiteral("Nincs ilyen mező: %1").arg(index));
    const Column& c = m_columns[size_t(index)];
    if (!c.isBlob())
        return row::decode(m_connection->codec(), nullptr, c, currentBuffer(), true);
    EngineBlobs blobs(m_connection->engine(), m_tx);
    return row::decode(m_connection->codec(), &blobs, c, currentBuffer(), true);
}

QVariant Dataset::exactValue(const QString& name) const
{
    return exactValue(requireFieldIndex(name));
}

QVariant Dataset::rawValue(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw DbError(QStringLiteral("Nincs ilyen mező: %1").arg(index));
    const Column& c = m_columns[size_t(index)];
    // A row holds a blob's 8-byte identifier and not its content.
    if (c.isBlob())
        throw DbError(QStringLiteral("Blob mező nem olvasható így: %1").arg(c.name));
    const char* buffer = currentBuffer();
    if (readAt<short>(buffer + c.nullOffset))
        return {};
    return QVariant::fromValue(row::raw(c, buffer));
}

bool Dataset::isNull(const QString& name) const
{
    const int i = requireFieldIndex(name);
    // Reads the flag alone, so nothing is decoded and a blob isn't opened.
    return readAt<short>(currentBuffer() + m_columns[size_t(i)].nullOffset) != 0;
}

bool Dataset::isNull(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw DbError(QStringLiteral("Nincs ilyen mező: %1").arg(index));
    return readAt<short>(currentBuffer() + m_columns[size_t(index)].nullOffset) != 0;
}

Record Dataset::current() const
{
    // The Record points into the dataset's buffer, so it has to be used before another row is
    // read.
    return Record(*this, currentBuffer());
}

std::unique_ptr<BlobReader> Dataset::openBlob(const QString& name) const
{
    const int i = requireFieldIndex(name);
    const Column& c = m_columns[size_t(i)];
    if (!c.isBlob())
        throw DbError(QStringLiteral("A mező nem blob: %1").arg(name));
    const char* buffer = currentBuffer();
    if (readAt<short>(buffer + c.nullOffset))
        return std::make_unique<BlobReader>();
    const char* p = buffer + c.offset;
    // The reader works in m_tx, which releaseCursor() ends when the dataset owns it, so it must be
    // used up before close().
    return std::make_unique<BlobReader>(*m_connection, m_tx,
                                        BlobId{readAt<qint32>(p), readAt<quint32>(p + 4)});
}

void Dataset::setFilter(Filter filter)
{
    m_filter = std::move(filter);
    rebuildVisible();
}

void Dataset::setFiltered(bool on)
{
    // An unchanged setting returns early, as rebuildVisible() would lose the current position.
    if (on == m_filtered)
        return;
    m_filtered = on;
    rebuildVisible();
}

long long Dataset::executeStatement(const QString& sql, const std::vector<QVariant>& params,
                                    EngineTransaction* tx)
{
    if (!m_connection)
        throw DbError(QStringLiteral("Az utasításhoz nincs kapcsolat rendelve."));
    bool owned = false;
    // Reset first, so a run that throws doesn't leave the answer of the one before.
    m_lastWasDdl = false;
    if (!tx)
        std::tie(tx, owned) = acquireWriteTransaction();
    long long affected = 0;
    try {
        // Prepared for this run only: a statement kept prepared would hold its tables in use.
        Statement stmt(*m_connection, sql);
        affected = stmt.executeIn(tx, params);
        m_lastWasDdl = stmt.lastWasDdl();
        // Comes before the commit below, because a statement still prepared could hold the very
        // objects that DDL changes.
        stmt.unprepare();
        if (owned) {
            // A failed commit rolls back and ends the transaction itself; "object in use" of
            // DDL shows here.
            owned = false;
            m_connection->commitOwn(tx);
        }
    } catch (...) {
        // A transaction passed in or shared stays running after a failure; its owner decides what
        // happens to it.
        if (owned)
            m_connection->rollbackOwn(tx);
        throw;
    }
    return affected;
}

} // namespace db
