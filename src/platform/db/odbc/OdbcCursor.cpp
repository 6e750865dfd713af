#include "platform/db/odbc/OdbcCursor.h"

#include "platform/db/Row.h"

#include <QDate>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace db::odbc {
namespace {

DbError transactionEnded()
{
    return DbError(QStringLiteral("A lekérdezés tranzakciója már véget ért."));
}

class OdbcCursor final : public EngineCursor
{
public:
    OdbcCursor(std::shared_ptr<Shared> shared, const std::vector<Column>& columns,
               const std::vector<OutSlot>& outSlots, size_t bufferSize, Prepared& prepared,
               std::shared_ptr<Dbc> dbc, quint64 tx);
    ~OdbcCursor() override { release(); }

    bool fetch(char* row) override;
    void close() override { release(); }
    void keepCurrentRowOnly() override { m_currentOnly = true; }

private:
    /// One rowset's records as the driver left them, with their row statuses.
    struct Slot
    {
        enum State { Free, Filled, Reading };
        std::atomic<int> state{Free};
        std::vector<SQLUSMALLINT> status;
        SQLULEN fetched = 0;         // rows the call brought
        bool end = false;            // the call found no more rows
        std::exception_ptr error;    // the call failed
        std::exception_ptr rowError; // what a row marked failed reports
    };
    static constexpr int kSlots = 3;

    void bindColumns();
    void useRowsets();
    void fill(int slot);
    void fetchAhead(int first);
    void waitFilled(Slot& slot);
    void stopAhead() noexcept;
    void markUnwritten(int slot);
    bool unwritten(int slot);
    Slot& keepOneSlot();
    bool fetchFromRowsets(char* row);
    char* record(size_t r) { return m_buffer.get() + r * m_record; }
    SQLLEN* indicator(char* rec, unsigned i) { return reinterpret_cast<SQLLEN*>(rec + m_indAt) + i; }
    void read(unsigned i, char* rec, char* row);
    void stream(unsigned i, char* row);
    void release() noexcept;
    bool alive() const { return m_prepared && m_dbc && m_dbc->lease == m_tx; }

    std::shared_ptr<Shared> m_shared;
    const std::vector<Column>& m_columns;
    const std::vector<OutSlot>& m_slots;
    Prepared* m_prepared;
    std::shared_ptr<Dbc> m_dbc;
    quint64 m_tx;
    // Records of the bound values, each followed by the columns' length indicators. Left
    // uninitialised: only what the driver wrote is read, and a short result touches only the
    // pages of its first records.
    std::unique_ptr<char[]> m_buffer;
    size_t m_indAt = 0;
    size_t m_record = 0;
    SQLULEN m_rowset = 1; // rows a fetch call brings
    SQLULEN m_next = 0;   // the next row of the current slot to hand out
    // A result longer than one rowset is fetched ahead: a thread of the cursor's own has the
    // driver fill the slots of the buffer in turn (it moves the records by an offset) while
    // the rows of a filled one are handed out, so the wire, the driver's conversions and the
    // rows' decoding overlap.
    Slot m_ring[kSlots];
    int m_current = 0;
    bool m_canFetchAhead = false;
    bool m_offsetProven = false; // the driver stored a rowset where the offset said
    SQLULEN m_bindOffset = 0;
    std::thread m_ahead;
    std::mutex m_aheadMutex;
    std::condition_variable m_aheadChanged;
    bool m_stopAhead = false;
    std::vector<char> m_piece; // a streamed value's pieces pass through it
    unsigned m_bound = 0;      // columns 0 … m_bound-1 are bound
    std::vector<quint64> m_rowBlobs;
    bool m_currentOnly = false;
};

OdbcCursor::OdbcCursor(std::shared_ptr<Shared> shared, const std::vector<Column>& columns,
                       const std::vector<OutSlot>& outSlots, size_t bufferSize, Prepared& prepared,
                       std::shared_ptr<Dbc> dbc, quint64 tx)
    : m_shared(std::move(shared)), m_columns(columns), m_slots(outSlots), m_prepared(&prepared),
      m_dbc(std::move(dbc)), m_tx(tx)
{
    m_prepared->busy = true;
    m_indAt = bufferSize; // a multiple of 8, so the indicators are aligned
    m_record = m_indAt + m_columns.size() * sizeof(SQLLEN);
    // A streamed column is read with SQLGetData, which sees one row only.
    const bool streams =
        std::any_of(m_slots.begin(), m_slots.end(), [](const OutSlot& s) { return s.stream; });
    if (!streams)
        m_rowset = std::clamp<SQLULEN>(kRowsetBytes / m_record, 1, kRowsetRows);
    // Room for a rowset in every slot; a cursor that fetches one row a call uses one record.
    m_buffer.reset(new char[(m_rowset > 1 ? kSlots : 1) * m_rowset * m_record]);
    try {
        if (m_rowset > 1)
            useRowsets();
        bindColumns();
    } catch (...) {
        release();
        throw;
    }
}

void OdbcCursor::bindColumns()
{
    // Columns are bound up to the first one that streams; past it SQLGetData reads in order,
    // unless the driver lets it read any column.
    for (unsigned i = 0; i < m_columns.size(); ++i) {
        const OutSlot& s = m_slots[i];
        if (s.stream)
            break;
        m_shared->check(SQLBindCol(m_prepared->stmt, SQLUSMALLINT(i + 1), s.cType, record(0) + s.at, s.size,
                                   indicator(record(0), i)),
                        SQL_HANDLE_STMT, m_prepared->stmt);
        m_bound = i + 1;
    }
    if (m_shared->getDataAnyColumn) {
        // Bind every fixed column: only the streams go through SQLGetData.
        for (unsigned i = m_bound; i < m_columns.size(); ++i) {
            const OutSlot& s = m_slots[i];
            if (s.stream)
                continue;
            m_shared->check(SQLBindCol(m_prepared->stmt, SQLUSMALLINT(i + 1), s.cType, record(0) + s.at,
                                       s.size, indicator(record(0), i)),
                            SQL_HANDLE_STMT, m_prepared->stmt);
        }
    }
}

void OdbcCursor::useRowsets()
{
    // Row-wise binding: record r sits m_record bytes after record r-1, values and indicators.
    const SQLHSTMT st = m_prepared->stmt;
    const auto set = [&](SQLINTEGER attr, SQLPOINTER value) {
        return SQL_SUCCEEDED(SQLSetStmtAttr(st, attr, value, 0));
    };
    for (Slot& slot : m_ring)
        slot.status.assign(m_rowset, SQL_ROW_SUCCESS);
    SQLULEN granted = 0;
    if (set(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(m_record)) &&
        set(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(m_rowset)) &&
        SQL_SUCCEEDED(SQLGetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, &granted, 0, nullptr)) && granted >= 1 &&
        granted <= m_rowset && set(SQL_ATTR_ROWS_FETCHED_PTR, &m_ring[0].fetched) &&
        set(SQL_ATTR_ROW_STATUS_PTR, m_ring[0].status.data())) {
        // Slot k lies k rowsets of the driver's size on, inside the room asked for.
        m_rowset = granted;
        m_canFetchAhead = set(SQL_ATTR_ROW_BIND_OFFSET_PTR, &m_bindOffset);
        return;
    }
    // A driver without rowsets: one row a call, as bound by column.
    m_rowset = 1;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_BIND_BY_COLUMN)), 0);
}

void OdbcCursor::fill(int slot)
{
    std::lock_guard lock(m_shared->mutex);
    Slot& h = m_ring[slot];
    h.fetched = 0;
    h.end = false;
    h.error = h.rowError = nullptr;
    try {
        if (!alive())
            throw transactionEnded();
        const SQLHSTMT st = m_prepared->stmt;
        if (m_canFetchAhead) {
            m_bindOffset = SQLULEN(slot) * m_rowset * m_record;
            m_shared->check(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &h.fetched, 0), SQL_HANDLE_STMT,
                            st);
            m_shared->check(SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, h.status.data(), 0), SQL_HANDLE_STMT,
                            st);
        }
        const SQLRETURN rc = SQLFetch(st);
        if (rc == SQL_NO_DATA || (SQL_SUCCEEDED(rc) && h.fetched == 0)) {
            h.end = true;
            return;
        }
        if (!SQL_SUCCEEDED(rc))
            throw m_shared->error(SQL_HANDLE_STMT, st, rc);
        // A row marked failed reports what the driver said of this call, not of a later one.
        const auto last = h.status.begin() + std::ptrdiff_t(std::min(h.fetched, m_rowset));
        if (rc == SQL_SUCCESS_WITH_INFO &&
            std::find(h.status.begin(), last, SQLUSMALLINT(SQL_ROW_ERROR)) != last)
            h.rowError = std::make_exception_ptr(m_shared->error(SQL_HANDLE_STMT, st, SQL_ERROR));
    } catch (...) {
        h.error = std::current_exception();
    }
}

void OdbcCursor::fetchAhead(int first)
{
    for (int k = first;; k = (k + 1) % kSlots) {
        Slot& slot = m_ring[k];
        {
            std::unique_lock lock(m_aheadMutex);
            m_aheadChanged.wait(lock, [&] { return m_stopAhead || slot.state.load() == Slot::Free; });
            if (m_stopAhead)
                return;
        }
        fill(k);
        const bool last = slot.end || slot.error;
        {
            std::lock_guard lock(m_aheadMutex);
            slot.state.store(Slot::Filled, std::memory_order_release);
        }
        m_aheadChanged.notify_all();
        if (last)
            return;
    }
}

void OdbcCursor::waitFilled(Slot& slot)
{
    std::unique_lock lock(m_aheadMutex);
    m_aheadChanged.wait(lock, [&] { return slot.state.load(std::memory_order_acquire) == Slot::Filled; });
}

void OdbcCursor::stopAhead() noexcept
{
    if (!m_ahead.joinable())
        return;
    {
        std::lock_guard lock(m_aheadMutex);
        m_stopAhead = true;
    }
    m_aheadChanged.notify_all();
    m_ahead.join();
}

// No driver writes this as a length: valid ones are at least 0, or one of the small negative
// markers.
constexpr SQLLEN kUnwritten = -0x5A5A5A5A;

void OdbcCursor::markUnwritten(int slot)
{
    char* rec = record(SQLULEN(slot) * m_rowset);
    for (unsigned i = 0; i < m_columns.size(); ++i)
        *indicator(rec, i) = kUnwritten;
}

bool OdbcCursor::unwritten(int slot)
{
    char* rec = record(SQLULEN(slot) * m_rowset);
    for (unsigned i = 0; i < m_columns.size(); ++i)
        if (*indicator(rec, i) != kUnwritten)
            return false;
    return true;
}

OdbcCursor::Slot& OdbcCursor::keepOneSlot()
{
    // The records lie in the first slot; the count and the statuses where this call pointed.
    std::lock_guard lock(m_shared->mutex);
    Slot& from = m_ring[m_current];
    Slot& to = m_ring[0];
    to.status.swap(from.status);
    to.fetched = from.fetched;
    to.end = from.end;
    to.error = from.error;
    to.rowError = from.rowError;
    from.state.store(Slot::Free);
    m_canFetchAhead = false;
    m_bindOffset = 0;
    const SQLHSTMT st = m_prepared->stmt;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &to.fetched, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, to.status.data(), 0);
    m_current = 0;
    return to;
}

bool OdbcCursor::fetchFromRowsets(char* row)
{
    for (;;) {
        Slot* h = &m_ring[m_current];
        if (m_next >= h->fetched) {
            // Past a slot's rows; before the first fill the first slot is still free.
            if (h->state.load(std::memory_order_relaxed) == Slot::Reading) {
                // A failed call stays the cursor's answer: nothing is fetched after it.
                if (h->error)
                    std::rethrow_exception(h->error);
                // Its rows are all handed out (copied into the rows): the slot is free again.
                {
                    std::lock_guard lock(m_aheadMutex);
                    h->state.store(Slot::Free);
                }
                m_aheadChanged.notify_all();
                // A driver that can't move the records fills the first slot every time.
                if (m_canFetchAhead)
                    m_current = (m_current + 1) % kSlots;
                h = &m_ring[m_current];
            }
            if (m_ahead.joinable()) {
                waitFilled(*h);
            } else {
                // The first fill at an offset is made here, with nothing else running: a driver
                // that took the offset without using it writes over the first slot, whose rows
                // are all handed out by then, and the cursor goes on with that one slot.
                const bool probe = m_canFetchAhead && !m_offsetProven && m_current != 0;
                if (probe)
                    markUnwritten(m_current);
                fill(m_current);
                if (probe && h->fetched > 0 && !h->error) {
                    if (unwritten(m_current))
                        h = &keepOneSlot();
                    else
                        m_offsetProven = true;
                }
                // A full rowset: more may follow, and the driver fetches them while these are read.
                if (m_offsetProven && !h->end && !h->error && h->fetched == m_rowset)
                    m_ahead = std::thread([this, next = (m_current + 1) % kSlots] { fetchAhead(next); });
            }
            h->state.store(Slot::Reading, std::memory_order_relaxed);
            m_next = 0;
            if (h->error)
                std::rethrow_exception(h->error);
            if (h->end) {
                release();
                return false;
            }
        }
        const SQLULEN r = m_next++;
        const SQLUSMALLINT status = h->status[r];
        if (status == SQL_ROW_NOROW || status == SQL_ROW_DELETED)
            continue;
        // The rows before a failed one are handed out first; its error comes at its turn.
        if (status == SQL_ROW_ERROR) {
            if (h->rowError)
                std::rethrow_exception(h->rowError);
            throw DbError(QStringLiteral("A kiszolgáló egy sort hibásnak jelölt."));
        }
        char* rec = record(SQLULEN(m_current) * m_rowset + r);
        for (unsigned i = 0; i < m_columns.size(); ++i)
            read(i, rec, row);
        return true;
    }
}

bool OdbcCursor::fetch(char* row)
{
    if (!m_prepared)
        return false;
    if (!alive())
        throw transactionEnded();
    if (m_rowset > 1)
        return fetchFromRowsets(row);
    std::lock_guard lock(m_shared->mutex);
    if (m_currentOnly) {
        for (quint64 id : m_rowBlobs)
            m_shared->blobs->free(id);
        m_rowBlobs.clear();
    }
    const SQLRETURN rc = SQLFetch(m_prepared->stmt);
    if (rc == SQL_NO_DATA) {
        release();
        return false;
    }
    if (!SQL_SUCCEEDED(rc))
        throw m_shared->error(SQL_HANDLE_STMT, m_prepared->stmt, rc);
    char* rec = record(0);
    for (unsigned i = 0; i < m_columns.size(); ++i) {
        const OutSlot& s = m_slots[i];
        if (s.stream) {
            stream(i, row);
            continue;
        }
        if (i >= m_bound && !m_shared->getDataAnyColumn) {
            const SQLRETURN g = SQLGetData(m_prepared->stmt, SQLUSMALLINT(i + 1), s.cType, rec + s.at, s.size,
                                           indicator(rec, i));
            if (!SQL_SUCCEEDED(g))
                throw m_shared->error(SQL_HANDLE_STMT, m_prepared->stmt, g);
        }
        read(i, rec, row);
    }
    return true;
}

void OdbcCursor::read(unsigned i, char* rec, char* row)
{
    const Column& c = m_columns[i];
    const OutSlot& s = m_slots[i];
    const SQLLEN ind = *indicator(rec, i);
    char* nullFlag = row + c.nullOffset;
    if (ind == SQL_NULL_DATA) {
        writeAt<short>(nullFlag, -1);
        return;
    }
    writeAt<short>(nullFlag, 0);
    const char* b = rec + s.at;
    char* p = row + c.offset;
    const auto tooLong = [&] {
        return DbError(QStringLiteral("A(z) %1 mező értéke hosszabb, mint amit a kiszolgáló a mezőről "
                                      "mondott (%2).")
                           .arg(c.name)
                           .arg(c.binary ? c.length : c.length / 4));
    };
    const auto badText = [&](const char* what) {
        return DbError(QStringLiteral("A(z) %1 mező értéke nem olvasható %2: %3")
                           .arg(c.name, QString::fromUtf8(what),
                                QString::fromLatin1(b, qsizetype(std::min<SQLLEN>(ind, s.size)))));
    };
    switch (c.kind) {
    case ColumnType::Char:
    case ColumnType::VarChar: {
        if (ind == SQL_NO_TOTAL || ind > s.size - (c.binary ? 0 : 2))
            throw tooLong();
        char* out = c.kind == ColumnType::VarChar ? p + 2 : p;
        qsizetype len = ind;
        if (c.binary) {
            if (len > qsizetype(c.length))
                throw tooLong();
            std::memcpy(out, b, size_t(len));
        } else {
            // Straight into the row: the room holds four bytes for every character described.
            len = utf16ToUtf8(reinterpret_cast<const char16_t*>(b), ind / 2, out, c.length);
            if (len < 0)
                throw tooLong();
        }
        if (c.kind == ColumnType::VarChar)
            writeAt<quint16>(p, quint16(len));
        else
            std::memset(out + len, c.binary ? 0 : ' ', c.length - size_t(len));
        break;
    }
    case ColumnType::SmallInt:
        std::memcpy(p, b, 2);
        break;
    case ColumnType::Integer:
    case ColumnType::Float:
        std::memcpy(p, b, 4);
        break;
    case ColumnType::BigInt:
        if (s.numericText) {
            qint64 units = 0;
            if (!parseScaled(b, std::min<SQLLEN>(ind, s.size - 1), c.scale, units))
                throw DbError(
                    QStringLiteral("A(z) %1 mező értéke nem fér el 18 jegyen: %2")
                        .arg(c.name, QString::fromLatin1(b, qsizetype(std::min<SQLLEN>(ind, s.size - 1)))));
            writeAt<qint64>(p, units);
        } else {
            std::memcpy(p, b, 8);
        }
        break;
    case ColumnType::Double:
        std::memcpy(p, b, 8);
        break;
    case ColumnType::Date: {
        const auto d = readAt<SQL_DATE_STRUCT>(b);
        writeAt<qint32>(p, rowDays(d.year, d.month, d.day));
        break;
    }
    case ColumnType::Time: {
        quint32 ticks = 0;
        if (!parseTime(b, std::min<SQLLEN>(ind, s.size - 1), ticks))
            throw badText("időként");
        writeAt<quint32>(p, ticks);
        break;
    }
    case ColumnType::Timestamp: {
        const auto t = readAt<SQL_TIMESTAMP_STRUCT>(b);
        writeAt<qint32>(p, rowDays(t.year, t.month, t.day));
        writeAt<quint32>(p + 4, ticksOf(t.hour, t.minute, t.second, t.fraction / 100000u));
        break;
    }
    case ColumnType::Boolean:
        *p = s.boolText ? (parseBool(b, std::min<SQLLEN>(ind, s.size - 1)) ? 1 : 0) : (*b ? 1 : 0);
        break;
    default:
        writeAt<short>(nullFlag, -1);
        break;
    }
}

void OdbcCursor::stream(unsigned i, char* row)
{
    const Column& c = m_columns[i];
    BlobStore& store = *m_shared->blobs;
    // One buffer for the cursor's life, not one for every row's every streamed value.
    std::vector<char>& piece = m_piece;
    if (piece.empty())
        piece.resize(static_cast<size_t>(kPiece) + 1);
    const bool text = c.kind == ColumnType::TextBlob;
    // An even size for text, so no UTF-16 unit is cut.
    const SQLLEN room = text ? kPiece - 1 : kPiece;
    WideToUtf8 conv;
    quint64 id = 0;
    for (bool first = true;; first = false) {
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(m_prepared->stmt, SQLUSMALLINT(i + 1),
                                        text ? SQL_C_WCHAR : SQL_C_BINARY, piece.data(), room, &ind);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc)) {
            if (id)
                store.free(id);
            throw m_shared->error(SQL_HANDLE_STMT, m_prepared->stmt, rc);
        }
        if (first && ind == SQL_NULL_DATA) {
            writeAt<short>(row + c.nullOffset, -1);
            return;
        }
        if (!id)
            id = store.create(m_tx, false);
        // A piece that filled the buffer leaves the rest for the next call (01004).
        const qint64 full = text ? room - 1 : room;
        const qint64 got = (ind == SQL_NO_TOTAL || ind > full) ? full : ind;
        if (text) {
            const QByteArray utf8 = conv.feed(reinterpret_cast<const char16_t*>(piece.data()), got / 2);
            store.append(id, utf8.constData(), utf8.size());
        } else {
            store.append(id, piece.data(), got);
        }
        if (rc == SQL_SUCCESS)
            break;
    }
    if (!id)
        id = store.create(m_tx, false);
    if (text) {
        const QByteArray rest = conv.finish();
        store.append(id, rest.constData(), rest.size());
    }
    m_rowBlobs.push_back(id);
    writeAt<short>(row + c.nullOffset, 0);
    const BlobId blobId = toBlobId(id);
    writeAt<qint32>(row + c.offset, blobId.high);
    writeAt<quint32>(row + c.offset + 4, blobId.low);
}

void OdbcCursor::release() noexcept
{
    // The thread fetching ahead may be in a call: the handle is let go after it.
    stopAhead();
    if (!m_prepared)
        return;
    std::lock_guard lock(m_shared->mutex);
    if (m_dbc) {
        const SQLHSTMT st = m_prepared->stmt;
        SQLFreeStmt(st, SQL_CLOSE);
        SQLFreeStmt(st, SQL_UNBIND);
        if (m_rowset > 1) {
            // The handle serves the statement's next runs: one row a call again, nothing
            // pointing into this cursor's buffers.
            if (m_canFetchAhead)
                SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr, 0);
            SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
            SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
            SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
            SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE,
                           reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_BIND_BY_COLUMN)), 0);
        }
    }
    m_prepared->busy = false;
    m_prepared = nullptr;
    if (m_currentOnly) {
        for (quint64 id : m_rowBlobs)
            m_shared->blobs->free(id);
    }
    m_rowBlobs.clear();
}

} // namespace

std::unique_ptr<EngineCursor> openCursor(std::shared_ptr<Shared> shared, const std::vector<Column>& columns,
                                         const std::vector<OutSlot>& outSlots, size_t bufferSize,
                                         Prepared& prepared, std::shared_ptr<Dbc> dbc, quint64 tx)
{
    return std::make_unique<OdbcCursor>(std::move(shared), columns, outSlots, bufferSize, prepared,
                                        std::move(dbc), tx);
}

} // namespace db::odbc
