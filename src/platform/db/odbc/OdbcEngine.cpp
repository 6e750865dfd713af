#include "platform/db/odbc/OdbcEngine.h"

#include "platform/db/Backend.h"
#include "platform/db/Row.h"
#include "platform/db/Statement.h"
#include "platform/db/odbc/OdbcConnectionString.h"

#include <QDate>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <unordered_map>

namespace db::odbc {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's wide characters are UTF-16 here");

// An unreachable server fails after this long instead of hanging.
constexpr SQLULEN kLoginTimeoutSeconds = 15;
// Idle connection handles kept for the next transactions; more are closed when they come back.
constexpr size_t kIdleHandles = 4;
// One SQLGetData or SQLPutData call carries at most this much.
constexpr SQLLEN kPiece = 65535;
// A cursor without streamed columns fetches this many rows a call at most, in buffers of at
// most the second figure (one row a call when a row is bigger than that).
constexpr size_t kRowsetRows = 256;
constexpr size_t kRowsetBytes = 256 * 1024;
// Blobs stay in memory while one is at most this long and all of them together at most the
// second figure; the rest goes to the store's temporary file.
constexpr qint64 kSmallBlob = 64 * 1024;
constexpr qint64 kMemoryBlobs = 8 * 1024 * 1024;
// The least room a text parameter gets, in characters.
constexpr SQLULEN kTextParamChars = 4000;

// The engine's numbers for character sets in Column::charSet: equal numbers, same bytes.
constexpr unsigned kCharSetOctets = 1;
constexpr unsigned kCharSetUtf8 = 4;

// SQL Server's own types that FreeTDS reports.
constexpr SQLSMALLINT kSsTime2 = -154;
constexpr SQLSMALLINT kSsTimestampOffset = -155;
constexpr SQLSMALLINT kSsXml = -152;

constexpr quint32 kTicksPerSecond = 10000;

std::u16string wide(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

SQLWCHAR* wptr(std::u16string& s)
{
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

QString fromWide(const SQLWCHAR* p, qsizetype units)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(p), units);
}

// ---- errors -------------------------------------------------------------------------------

/// Every diagnostic record of `handle` as one DbError: the texts one to a line, the first
/// record's SQLSTATE and native code.
DbError diagnostics(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc, const QString& secret,
                    const QString& leadIn = {})
{
    QStringList texts;
    QString state;
    long native = 0;
    if (handle) {
        for (SQLSMALLINT i = 1; i < 50; ++i) {
            SQLWCHAR st[6] = {};
            SQLINTEGER code = 0;
            SQLSMALLINT len = 0;
            std::u16string msg(2048, u'\0');
            const SQLRETURN r =
                SQLGetDiagRecW(type, handle, i, st, &code, wptr(msg), SQLSMALLINT(msg.size()), &len);
            if (r == SQL_NO_DATA || !SQL_SUCCEEDED(r))
                break;
            const QString text =
                fromWide(wptr(msg), std::min<qsizetype>(len, qsizetype(msg.size()) - 1)).trimmed();
            if (state.isEmpty()) {
                state = fromWide(st, 5);
                native = code;
            }
            // FreeTDS repeats a record now and then.
            if (!text.isEmpty() && !texts.contains(text))
                texts << text;
        }
    }
    // Only the driver's text can hold the password; what this program adds stays as it is.
    QString text = scrubSecret(texts.join(QLatin1Char('\n')), secret);
    if (text.isEmpty())
        text =
            QStringLiteral("Az ODBC meghajtó hibát jelzett, szöveg nélkül (visszatérési kód: %1).").arg(rc);
    return DbError(leadIn + text, native, state, QStringLiteral("MSSQL"));
}

// ---- the environment and connection handles ---------------------------------------------

SQLHENV environment()
{
    static std::once_flag once;
    static SQLHENV env = SQL_NULL_HENV;
    std::call_once(once, [] {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
            env = SQL_NULL_HENV;
        else
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    });
    if (!env)
        throw DbError(QStringLiteral("Az ODBC meghajtókezelő nem indult el (unixODBC)."));
    return env;
}

/// One ODBC connection handle, connected, in manual-commit mode, with the transaction settings
/// last given to it (so a lease changes only what differs).
struct Dbc
{
    SQLHDBC handle = SQL_NULL_HDBC;
    bool connected = false;
    bool broken = false;
    quint64 lease = 0; // the serial of the transaction holding it, 0 when idle
    SQLULEN isolation = 0;
    bool readOnly = false;
    int lockTimeoutMs = -1; // what the server waits for a lock; -1: for ever (its default)

    ~Dbc()
    {
        if (connected) {
            SQLEndTran(SQL_HANDLE_DBC, handle, SQL_ROLLBACK);
            SQLDisconnect(handle);
        }
        if (handle)
            SQLFreeHandle(SQL_HANDLE_DBC, handle);
    }
};

enum class Dbms { Other, SqlServer, PostgreSql };

class BlobStore;

/// What every object of one EngineConnection shares.
struct Shared
{
    std::recursive_mutex mutex; // a table's batch may run on a thread of its own
    std::u16string connectionText;
    QString secret;
    QString target; // "kiszolgáló: …, adatbázis: …" for the texts of failures
    std::vector<std::shared_ptr<Dbc>> idle;
    quint64 serials = 0;
    Dbms dbms = Dbms::Other;
    bool getDataAnyColumn = false;
    bool describeParam = false;
    bool needLongDataLength = false;
    std::unique_ptr<BlobStore> blobs;

    DbError error(SQLSMALLINT type, SQLHANDLE h, SQLRETURN rc, const QString& leadIn = {}) const
    {
        return diagnostics(type, h, rc, secret, leadIn);
    }
    void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h) const
    {
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            throw error(type, h, rc);
    }

    std::shared_ptr<Dbc> open()
    {
        auto dbc = std::make_shared<Dbc>();
        const SQLHENV env = environment();
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc->handle)))
            throw diagnostics(SQL_HANDLE_ENV, env, SQL_ERROR, secret);
        SQLSetConnectAttrW(dbc->handle, SQL_ATTR_LOGIN_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
        std::u16string text = connectionText;
        const SQLRETURN rc = SQLDriverConnectW(dbc->handle, nullptr, wptr(text), SQLSMALLINT(text.size()),
                                               nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc))
            throw error(SQL_HANDLE_DBC, dbc->handle, rc,
                        QStringLiteral("Nem sikerült kapcsolódni az MSSQL adatbázishoz (%1): ").arg(target));
        dbc->connected = true;
        const SQLRETURN ac = SQLSetConnectAttrW(dbc->handle, SQL_ATTR_AUTOCOMMIT,
                                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        check(ac, SQL_HANDLE_DBC, dbc->handle);
        SQLULEN isolation = 0;
        if (SQL_SUCCEEDED(SQLGetConnectAttrW(dbc->handle, SQL_ATTR_TXN_ISOLATION, &isolation, 0, nullptr)))
            dbc->isolation = isolation;
        return dbc;
    }

    void readInfo(SQLHDBC h)
    {
        std::u16string name(128, u'\0');
        SQLSMALLINT len = 0;
        if (SQL_SUCCEEDED(SQLGetInfoW(h, SQL_DBMS_NAME, wptr(name), SQLSMALLINT(name.size() * 2), &len))) {
            const QString dbmsName = fromWide(wptr(name), len / 2);
            if (dbmsName.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive))
                dbms = Dbms::SqlServer;
            else if (dbmsName.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive))
                dbms = Dbms::PostgreSql;
        }
        SQLUINTEGER ext = 0;
        if (SQL_SUCCEEDED(SQLGetInfoW(h, SQL_GETDATA_EXTENSIONS, &ext, sizeof ext, nullptr)))
            getDataAnyColumn = (ext & SQL_GD_ANY_COLUMN) && (ext & SQL_GD_ANY_ORDER);
        SQLUSMALLINT supported = SQL_FALSE;
        if (SQL_SUCCEEDED(SQLGetFunctions(h, SQL_API_SQLDESCRIBEPARAM, &supported)))
            describeParam = supported == SQL_TRUE;
        std::u16string yn(8, u'\0');
        if (SQL_SUCCEEDED(SQLGetInfoW(h, SQL_NEED_LONG_DATA_LEN, wptr(yn), SQLSMALLINT(yn.size() * 2), &len)))
            needLongDataLength = yn[0] == u'Y' || yn[0] == u'y';
    }

    /// A handle for a new transaction with `options`: an idle one, else a new connection.
    std::shared_ptr<Dbc> lease(const TransactionOptions& options)
    {
        const SQLULEN isolation = options.isolation == TransactionOptions::Isolation::Snapshot
                                      ? SQL_TXN_REPEATABLE_READ
                                      : SQL_TXN_READ_COMMITTED;
        const int lockTimeoutMs = !options.wait             ? 0
                                  : options.lockTimeout > 0 ? options.lockTimeout * 1000
                                                            : -1;
        std::shared_ptr<Dbc> dbc;
        if (!idle.empty()) {
            // One that has these settings already, so nothing need be sent to set them.
            auto it = std::find_if(idle.rbegin(), idle.rend(), [&](const std::shared_ptr<Dbc>& d) {
                return d->isolation == isolation && d->readOnly == options.readOnly &&
                       d->lockTimeoutMs == lockTimeoutMs;
            });
            if (it == idle.rend())
                it = idle.rbegin();
            dbc = std::move(*it);
            idle.erase(std::next(it).base());
        } else {
            dbc = open();
        }
        if (dbc->isolation != isolation) {
            check(SQLSetConnectAttrW(dbc->handle, SQL_ATTR_TXN_ISOLATION,
                                     reinterpret_cast<SQLPOINTER>(isolation), 0),
                  SQL_HANDLE_DBC, dbc->handle);
            dbc->isolation = isolation;
        }
        if (dbc->readOnly != options.readOnly) {
            // A hint in ODBC: a driver that can't keep it still runs the transaction.
            SQLSetConnectAttrW(
                dbc->handle, SQL_ATTR_ACCESS_MODE,
                reinterpret_cast<SQLPOINTER>(options.readOnly ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE), 0);
            dbc->readOnly = options.readOnly;
        }
        setLockTimeout(*dbc, lockTimeoutMs);
        dbc->lease = ++serials;
        return dbc;
    }

    /// The lock wait, where the server has a setting for it (SQL Server, PostgreSQL); set by a
    /// statement committed at once, so it holds for the session until set again.
    void setLockTimeout(Dbc& dbc, int ms)
    {
        if (dbc.lockTimeoutMs == ms || dbms == Dbms::Other)
            return;
        QString sql;
        if (dbms == Dbms::SqlServer)
            sql = QStringLiteral("SET LOCK_TIMEOUT %1").arg(ms);
        else // 0 is "for ever" there: not waiting is the shortest wait it takes
            sql = QStringLiteral("SET lock_timeout = %1").arg(ms < 0 ? 0 : std::max(ms, 1));
        SQLHSTMT st = SQL_NULL_HSTMT;
        check(SQLAllocHandle(SQL_HANDLE_STMT, dbc.handle, &st), SQL_HANDLE_DBC, dbc.handle);
        std::u16string text = wide(sql);
        const SQLRETURN rc = SQLExecDirectW(st, wptr(text), SQLINTEGER(text.size()));
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            DbError e = error(SQL_HANDLE_STMT, st, rc);
            SQLFreeHandle(SQL_HANDLE_STMT, st);
            SQLEndTran(SQL_HANDLE_DBC, dbc.handle, SQL_ROLLBACK);
            throw e;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        check(SQLEndTran(SQL_HANDLE_DBC, dbc.handle, SQL_COMMIT), SQL_HANDLE_DBC, dbc.handle);
        dbc.lockTimeoutMs = ms;
    }

    void giveBack(std::shared_ptr<Dbc> dbc)
    {
        dbc->lease = 0;
        if (!dbc->broken && idle.size() < kIdleHandles)
            idle.push_back(std::move(dbc));
    }
};

// ---- the blob store ---------------------------------------------------------------------

/// The blobs of one connection: fetched ones, and new ones written for a statement. Small
/// ones stay in memory, the rest goes into a temporary file that only grows while anything
/// in it lives and starts afresh when nothing does.
class BlobStore final
{
public:
    struct Extent
    {
        qint64 offset;
        qint64 size;
    };
    struct Entry
    {
        quint64 owner = 0; // the transaction it belongs to
        bool created = false;
        QByteArray memory;
        std::vector<Extent> extents; // in the file, after memory's bytes
        qint64 size = 0;
        std::shared_ptr<QTemporaryFile> file;
    };

    quint64 create(quint64 owner, bool created)
    {
        const quint64 id = ++m_next;
        auto e = std::make_shared<Entry>();
        e->owner = owner;
        e->created = created;
        m_entries.emplace(id, std::move(e));
        return id;
    }

    void append(quint64 id, const char* data, qint64 size)
    {
        if (size <= 0)
            return;
        Entry& e = *find(id);
        if (e.extents.empty() && e.memory.size() + size <= kSmallBlob && m_memory + size <= kMemoryBlobs) {
            e.memory.append(data, size);
            m_memory += size;
            e.size += size;
            return;
        }
        QTemporaryFile& f = file();
        if (!f.seek(m_fileEnd) || f.write(data, size) != size)
            throw DbError(QStringLiteral("A blob átmeneti fájlja nem írható: %1 (%2)")
                              .arg(QDir::toNativeSeparators(f.fileName()), f.errorString()));
        if (!e.extents.empty() && e.extents.back().offset + e.extents.back().size == m_fileEnd)
            e.extents.back().size += size;
        else
            e.extents.push_back({m_fileEnd, size});
        e.file = m_file;
        m_fileEnd += size;
        e.size += size;
    }

    std::shared_ptr<Entry> find(quint64 id) const
    {
        const auto it = m_entries.find(id);
        if (it == m_entries.end())
            throw DbError(QStringLiteral("A blob már nem olvasható: a tranzakciója véget ért, vagy a sora "
                                         "elmúlt (azonosító: %1).")
                              .arg(id));
        return it->second;
    }

    bool isCreated(quint64 id) const
    {
        const auto it = m_entries.find(id);
        return it != m_entries.end() && it->second->created;
    }

    void free(quint64 id) noexcept
    {
        const auto it = m_entries.find(id);
        if (it == m_entries.end())
            return;
        m_memory -= it->second->memory.size();
        m_entries.erase(it);
        restartFileWhenEmpty();
    }

    void freeOwner(quint64 owner) noexcept
    {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second->owner == owner) {
                m_memory -= it->second->memory.size();
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        restartFileWhenEmpty();
    }

    /// Reads up to `max` bytes of `e` from `pos`.
    static qint64 read(const Entry& e, qint64 pos, char* data, qint64 max)
    {
        qint64 done = 0;
        if (pos < e.memory.size()) {
            done = std::min(max, e.memory.size() - pos);
            std::memcpy(data, e.memory.constData() + pos, size_t(done));
        }
        qint64 at = e.memory.size();
        for (const Extent& x : e.extents) {
            if (done >= max)
                break;
            const qint64 from = std::max(pos + done, at);
            if (from < at + x.size) {
                const qint64 n = std::min(max - done, at + x.size - from);
                if (!e.file->seek(x.offset + (from - at)) || e.file->read(data + done, n) != n)
                    throw DbError(
                        QStringLiteral("A blob átmeneti fájlja nem olvasható: %1 (%2)")
                            .arg(QDir::toNativeSeparators(e.file->fileName()), e.file->errorString()));
                done += n;
            }
            at += x.size;
        }
        return done;
    }

private:
    QTemporaryFile& file()
    {
        if (!m_file) {
            m_file =
                std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/dorvak-blobs-XXXXXX"));
            if (!m_file->open()) {
                const QString name = m_file->fileTemplate();
                const QString why = m_file->errorString();
                m_file.reset();
                throw DbError(QStringLiteral("A blobok átmeneti fájlja nem hozható létre: %1 (%2)")
                                  .arg(QDir::toNativeSeparators(name), why));
            }
            m_fileEnd = 0;
        }
        return *m_file;
    }

    void restartFileWhenEmpty() noexcept
    {
        bool inFile = false;
        for (const auto& [id, e] : m_entries)
            inFile = inFile || !e->extents.empty();
        if (!inFile && m_file) {
            m_file.reset(); // a reader still open keeps its own reference
            m_fileEnd = 0;
        }
    }

    quint64 m_next = 0;
    std::unordered_map<quint64, std::shared_ptr<Entry>> m_entries;
    std::shared_ptr<QTemporaryFile> m_file;
    qint64 m_fileEnd = 0;
    qint64 m_memory = 0;
};

BlobId toBlobId(quint64 id)
{
    return BlobId{qint32(quint32(id >> 32)), quint32(id & 0xffffffffu)};
}

quint64 fromBlobId(const BlobId& id)
{
    return (quint64(quint32(id.high)) << 32) | id.low;
}

// ---- transactions -------------------------------------------------------------------------

class OdbcTransaction final : public EngineTransaction
{
public:
    OdbcTransaction(std::shared_ptr<Shared> shared, std::shared_ptr<Dbc> dbc)
        : m_shared(std::move(shared)), m_dbc(std::move(dbc)), m_serial(m_dbc->lease)
    {
    }
    ~OdbcTransaction() override { rollback(); }

    Dbc& dbc() const
    {
        if (!m_dbc)
            throw DbError(QStringLiteral("A tranzakció már véget ért."));
        return *m_dbc;
    }
    quint64 serial() const { return m_serial; }
    const std::shared_ptr<Dbc>& dbcPtr() const { return m_dbc; }

    void prepare() override
    {
        throw DbError(QStringLiteral("A kétfázisú véglegesítés ezen az adatbázis motoron nem érhető el."));
    }

    void commit() override
    {
        std::lock_guard lock(m_shared->mutex);
        Dbc& d = dbc();
        m_shared->check(SQLEndTran(SQL_HANDLE_DBC, d.handle, SQL_COMMIT), SQL_HANDLE_DBC, d.handle);
        finish();
    }

    void commitRetaining() override
    {
        std::lock_guard lock(m_shared->mutex);
        Dbc& d = dbc();
        m_shared->check(SQLEndTran(SQL_HANDLE_DBC, d.handle, SQL_COMMIT), SQL_HANDLE_DBC, d.handle);
    }

    void rollback() noexcept override
    {
        if (!m_dbc)
            return;
        std::lock_guard lock(m_shared->mutex);
        if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, m_dbc->handle, SQL_ROLLBACK)))
            m_dbc->broken = true; // the link is gone: the server rolls back by itself
        finish();
    }

private:
    void finish() noexcept
    {
        m_shared->blobs->freeOwner(m_serial);
        m_shared->giveBack(std::move(m_dbc));
        m_dbc.reset();
    }

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Dbc> m_dbc;
    quint64 m_serial;
};

OdbcTransaction& transactionOf(EngineTransaction& tx)
{
    auto* t = dynamic_cast<OdbcTransaction*>(&tx);
    if (!t)
        throw DbError(QStringLiteral("A tranzakció más adatbázis motoré."));
    return *t;
}

// ---- describing columns and parameters ---------------------------------------------------

bool isWideOrNarrowText(SQLSMALLINT t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR;
}

/// Lays the columns out in a row: every value at an 8-byte boundary, its NULL flag after it.
unsigned layOut(std::vector<Column>& columns)
{
    unsigned at = 0;
    for (Column& c : columns) {
        unsigned size = c.length;
        switch (c.kind) {
        case ColumnType::VarChar:
            size = 2 + c.length;
            break;
        case ColumnType::Timestamp:
        case ColumnType::Blob:
        case ColumnType::TextBlob:
            size = 8;
            break;
        default:
            break;
        }
        at = (at + 7) & ~7u;
        c.offset = at;
        at += size;
        at = (at + 1) & ~1u;
        c.nullOffset = at;
        at += 2;
    }
    return (at + 7) & ~7u;
}

/// The layer's column for an ODBC type. `chars` is the column size (characters for text,
/// bytes for binary, digits for decimals), `digits` the decimal digits.
Column columnFor(const QString& name, SQLSMALLINT type, SQLULEN chars, SQLSMALLINT digits, bool boolAsText,
                 bool input)
{
    Column c;
    c.name = name;
    c.type = unsigned(quint16(type));
    c.subType = digits;
    // Text of up to 16,383 characters fits a row as UTF-8 (4 bytes a character, a 16-bit
    // length); anything longer, or of no stated size, streams as a blob.
    const auto text = [&](ColumnType fixed) {
        if (chars == 0 || chars > 16383) {
            c.kind = ColumnType::TextBlob;
        } else {
            c.kind = fixed;
            c.length = unsigned(chars) * 4;
            c.charSet = kCharSetUtf8;
        }
    };
    const auto bytes = [&](ColumnType fixed) {
        if (chars == 0 || chars > 65535) {
            c.kind = ColumnType::Blob;
        } else {
            c.kind = fixed;
            c.length = unsigned(chars);
            c.binary = true;
            c.charSet = kCharSetOctets;
        }
    };
    if (boolAsText) {
        c.kind = ColumnType::Boolean;
        c.length = 1;
        return c;
    }
    switch (type) {
    case SQL_CHAR:
    case SQL_WCHAR:
        text(ColumnType::Char);
        break;
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
        text(ColumnType::VarChar);
        break;
    case SQL_GUID:
        chars = 36;
        text(ColumnType::VarChar);
        break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    case kSsXml:
        c.kind = ColumnType::TextBlob;
        break;
    case SQL_BINARY:
        bytes(ColumnType::Char);
        break;
    case SQL_VARBINARY:
        bytes(ColumnType::VarChar);
        break;
    case SQL_LONGVARBINARY:
        c.kind = ColumnType::Blob;
        break;
    case SQL_TINYINT:
    case SQL_SMALLINT:
        c.kind = ColumnType::SmallInt;
        c.length = 2;
        break;
    case SQL_INTEGER:
        c.kind = ColumnType::Integer;
        c.length = 4;
        break;
    case SQL_BIGINT:
        c.kind = ColumnType::BigInt;
        c.length = 8;
        break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        if (input) {
            // Sent as its exact text: the driver's guess of an unknown precision (28, 6 with
            // psqlODBC) does not fit 64 bits.
            c.kind = ColumnType::VarChar;
            c.length = 64;
            c.charSet = kCharSetUtf8;
        } else {
            // Scaled 64-bit integers: exact to 18 digits; a wider column's values are read as
            // text and stored when they fit, rounded to its scale.
            c.kind = ColumnType::BigInt;
            c.length = 8;
            c.scale = -std::clamp<int>(digits, 0, 18);
        }
        break;
    case SQL_REAL:
        c.kind = ColumnType::Float;
        c.length = 4;
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        c.kind = ColumnType::Double;
        c.length = 8;
        break;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        c.kind = ColumnType::Date;
        c.length = 4;
        break;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case kSsTime2:
        c.kind = ColumnType::Time;
        c.length = 4;
        break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case kSsTimestampOffset:
        c.kind = ColumnType::Timestamp;
        c.length = 8;
        break;
    case SQL_BIT:
        c.kind = ColumnType::Boolean;
        c.length = 1;
        break;
    default:
        // Anything else comes as its text.
        text(ColumnType::VarChar);
        if (c.kind == ColumnType::TextBlob && chars == 0) {
            c.kind = ColumnType::VarChar;
            c.length = 4000;
            c.charSet = kCharSetUtf8;
        }
        break;
    }
    if (c.isBlob())
        c.length = 8; // the BlobId
    return c;
}

// ---- values between rows and ODBC buffers -------------------------------------------------

quint32 ticksOf(int h, int m, int s, quint32 fractionTicks)
{
    return quint32(h * 3600 + m * 60 + s) * kTicksPerSecond + fractionTicks;
}

// A time of day comes as the driver's text: SQL_TIME_STRUCT has no fraction.

/// `n` digits at `p` as a number; false when one is no digit.
bool digitsAt(const char* p, int n, int& v)
{
    v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        v = v * 10 + (p[i] - '0');
    }
    return true;
}

/// "hh:mm:ss[.fffffff]" at `p` (n bytes) as ticks; false for anything else.
bool parseTime(const char* p, qsizetype n, quint32& ticks)
{
    while (n > 0 && p[n - 1] == ' ')
        --n;
    int h, m, sec;
    if (n < 8 || p[2] != ':' || p[5] != ':' || !digitsAt(p, 2, h) || !digitsAt(p + 3, 2, m) ||
        !digitsAt(p + 6, 2, sec) || h > 23 || m > 59 || sec > 59)
        return false;
    quint32 frac = 0;
    if (n > 8) {
        if (p[8] != '.')
            return false;
        quint32 scale = 1000;
        for (qsizetype i = 9; i < n; ++i) {
            if (p[i] < '0' || p[i] > '9')
                return false;
            frac += quint32(p[i] - '0') * scale;
            scale /= 10;
        }
    }
    ticks = ticksOf(h, m, sec, frac);
    return true;
}

/// A decimal's text as units of 10^scale (scale <= 0), rounded half away from zero where it
/// has more digits; false when it is no number or does not fit 64 bits.
__extension__ typedef __int128 Int128; // a decimal's digits before it is known to fit

bool parseScaled(const char* p, SQLLEN n, int scale, qint64& units)
{
    const QByteArray t = QByteArray(p, qsizetype(n)).trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        negative = t[i++] == '-';
    Int128 v = 0;
    int decimals = 0;
    bool dot = false, any = false, roundUp = false;
    const int want = -scale;
    for (; i < t.size(); ++i) {
        const char ch = t[i];
        if (ch == '.' && !dot) {
            dot = true;
            continue;
        }
        if (ch < '0' || ch > '9')
            return false;
        any = true;
        if (dot && decimals >= want) {
            if (decimals == want)
                roundUp = ch >= '5';
            ++decimals;
            continue;
        }
        v = v * 10 + (ch - '0');
        if (dot)
            ++decimals;
        if (v > (Int128(1) << 64))
            return false;
    }
    if (!any)
        return false;
    for (int d = std::min(decimals, want); d < want; ++d)
        v *= 10;
    if (roundUp)
        v += 1;
    if (negative)
        v = -v;
    if (v > std::numeric_limits<qint64>::max() || v < std::numeric_limits<qint64>::min())
        return false;
    units = qint64(v);
    return true;
}

bool parseBool(const char* p, SQLLEN n)
{
    const QByteArray t = QByteArray(p, qsizetype(n)).trimmed().toLower();
    return t == "1" || t == "t" || t == "true" || t == "y" || t == "yes" || t == "-1";
}

/// utf16ToUtf8's loop; `checked`: whether the room may run out before the input does.
template <bool checked> qsizetype utf16ToUtf8Loop(const char16_t* in, qsizetype units, char* out, size_t room)
{
    size_t n = 0;
    for (qsizetype i = 0; i < units;) {
        char32_t u = in[i++];
        if (u < 0x80) {
            if (checked && n == room)
                return -1;
            out[n++] = char(u);
            continue;
        }
        if (u < 0x800) { // the accented letters of European languages
            if (checked && room - n < 2)
                return -1;
            out[n] = char(0xC0 | (u >> 6));
            out[n + 1] = char(0x80 | (u & 0x3F));
            n += 2;
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (u <= 0xDBFF && i < units && in[i] >= 0xDC00 && in[i] <= 0xDFFF)
                u = 0x10000 + ((u - 0xD800) << 10) + (in[i++] - 0xDC00);
            else
                u = 0xFFFD;
        }
        if (u < 0x10000) {
            if (checked && room - n < 3)
                return -1;
            out[n] = char(0xE0 | (u >> 12));
            out[n + 1] = char(0x80 | ((u >> 6) & 0x3F));
            out[n + 2] = char(0x80 | (u & 0x3F));
            n += 3;
        } else {
            if (checked && room - n < 4)
                return -1;
            out[n] = char(0xF0 | (u >> 18));
            out[n + 1] = char(0x80 | ((u >> 12) & 0x3F));
            out[n + 2] = char(0x80 | ((u >> 6) & 0x3F));
            out[n + 3] = char(0x80 | (u & 0x3F));
            n += 4;
        }
    }
    return qsizetype(n);
}

/// UTF-16 as UTF-8 into `out` (room for `room` bytes); the bytes written, -1 when they don't
/// fit. A lone surrogate becomes U+FFFD, as Qt's own conversion makes it.
qsizetype utf16ToUtf8(const char16_t* in, qsizetype units, char* out, size_t room)
{
    // No unit makes more than three bytes (a pair makes four): with that much room no byte
    // need be counted against it.
    if (size_t(units) * 3 <= room)
        return utf16ToUtf8Loop<false>(in, units, out, room);
    return utf16ToUtf8Loop<true>(in, units, out, room);
}

/// UTF-16 → UTF-8 in pieces: a surrogate pair split between two pieces is kept for the next.
class WideToUtf8
{
public:
    QByteArray feed(const char16_t* p, qsizetype units)
    {
        QString s;
        if (m_high) {
            s += QChar(m_high);
            m_high = 0;
        }
        if (units > 0 && QChar::isHighSurrogate(p[units - 1])) {
            m_high = p[units - 1];
            --units;
        }
        s += QStringView(p, units);
        return s.toUtf8();
    }
    QByteArray finish()
    {
        if (!m_high)
            return {};
        const QString s(QChar(std::exchange(m_high, char16_t(0))));
        return s.toUtf8();
    }

private:
    char16_t m_high = 0;
};

/// UTF-8 → UTF-16 in pieces: a character split between two pieces is kept for the next.
class Utf8ToWide
{
public:
    std::u16string feed(const char* p, qsizetype n, bool last)
    {
        QByteArray bytes = m_rest + QByteArray::fromRawData(p, n);
        m_rest.clear();
        if (!last) {
            // Keep back a sequence that is not complete yet.
            qsizetype cut = bytes.size();
            qsizetype back = 0;
            while (back < 3 && cut - back - 1 >= 0 && (uchar(bytes[cut - back - 1]) & 0xC0) == 0x80)
                ++back;
            if (cut - back - 1 >= 0) {
                const uchar lead = uchar(bytes[cut - back - 1]);
                const int need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
                if (need > back) {
                    m_rest = bytes.mid(cut - back - 1);
                    bytes.truncate(cut - back - 1);
                }
            }
        }
        return wide(QString::fromUtf8(bytes));
    }

private:
    QByteArray m_rest;
};

// ---- statements ---------------------------------------------------------------------------

/// How one output column moves from the driver into the row.
struct OutSlot
{
    SQLSMALLINT cType = SQL_C_WCHAR;
    SQLLEN size = 0;
    size_t at = 0; // in the cursor's buffer
    bool stream = false;
    bool boolText = false;
    bool numericText = false;
};

/// How one parameter moves from the row to the driver.
struct InSlot
{
    SQLSMALLINT sqlType = SQL_WVARCHAR;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    bool numeric = false;
};

/// The statement prepared on one connection handle.
struct Prepared
{
    std::weak_ptr<Dbc> dbc;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool busy = false; // a cursor is open on it
};

class OdbcStatement;

class OdbcCursor final : public EngineCursor
{
public:
    OdbcCursor(std::shared_ptr<Shared> shared, OdbcStatement& owner, Prepared& prepared,
               std::shared_ptr<Dbc> dbc, quint64 tx);
    ~OdbcCursor() override { release(); }

    bool fetch(char* row) override;
    void close() override { release(); }
    void keepCurrentRowOnly() override { m_currentOnly = true; }

private:
    void bindColumns();
    void useRowsets();
    char* record(size_t r) { return m_buffer.data() + r * m_record; }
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
    // Records of the bound values, each followed by the columns' length indicators.
    std::vector<char> m_buffer;
    size_t m_indAt = 0;
    size_t m_record = 0;
    SQLULEN m_rowset = 1;  // rows a fetch call brings
    SQLULEN m_fetched = 0; // rows the last call brought
    SQLULEN m_next = 0;    // the next of them to hand out
    std::vector<SQLUSMALLINT> m_status;
    std::vector<char> m_piece; // a streamed value's pieces pass through it
    unsigned m_bound = 0;      // columns 0 … m_bound-1 are bound
    std::vector<quint64> m_rowBlobs;
    bool m_currentOnly = false;
};

class OdbcStatement final : public EngineStatement
{
public:
    OdbcStatement(std::shared_ptr<Shared> shared, const QByteArray& text)
        : m_shared(std::move(shared)), m_text(wide(QString::fromUtf8(text))), m_sql(QString::fromUtf8(text))
    {
    }

    ~OdbcStatement() override
    {
        for (Prepared& p : m_prepared)
            if (p.dbc.lock() && p.stmt)
                SQLFreeHandle(SQL_HANDLE_STMT, p.stmt);
    }

    /// Prepares on `dbc` and describes the statement.
    void describe(const std::shared_ptr<Dbc>& dbc)
    {
        Prepared& p = on(dbc);
        SQLSMALLINT n = 0;
        m_shared->check(SQLNumResultCols(p.stmt, &n), SQL_HANDLE_STMT, p.stmt);
        m_kind = n > 0 ? StatementKind::Select : kindOfText();
        for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(n); ++i) {
            std::u16string name(256, u'\0');
            SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            m_shared->check(SQLDescribeColW(p.stmt, i, wptr(name), SQLSMALLINT(name.size()), &nameLen, &type,
                                            &size, &digits, &nullable),
                            SQL_HANDLE_STMT, p.stmt);
            std::u16string typeName(128, u'\0');
            SQLSMALLINT tnLen = 0;
            SQLColAttributeW(p.stmt, i, SQL_DESC_TYPE_NAME, wptr(typeName), SQLSMALLINT(typeName.size() * 2),
                             &tnLen, nullptr);
            const QString tn = fromWide(wptr(typeName), tnLen / 2);
            // psqlODBC reports booleans as text unless told otherwise (BoolsAsChar).
            const bool boolText =
                isWideOrNarrowText(type) && tn.compare(QLatin1String("bool"), Qt::CaseInsensitive) == 0;
            Column c = columnFor(fromWide(wptr(name), std::min<qsizetype>(nameLen, 255)), type, size, digits,
                                 boolText, false);
            std::u16string table(256, u'\0');
            SQLSMALLINT tLen = 0;
            if (SQL_SUCCEEDED(SQLColAttributeW(p.stmt, i, SQL_DESC_BASE_TABLE_NAME, wptr(table),
                                               SQLSMALLINT(table.size() * 2), &tLen, nullptr)))
                c.relation = fromWide(wptr(table), std::min<qsizetype>(tLen / 2, 255));
            OutSlot s;
            s.boolText = boolText;
            switch (c.kind) {
            case ColumnType::Char:
            case ColumnType::VarChar:
                if (c.binary) {
                    s.cType = SQL_C_BINARY;
                    s.size = SQLLEN(c.length);
                } else {
                    s.cType = SQL_C_WCHAR;
                    s.size = SQLLEN(size) * 4 + 2; // a character may take two units
                }
                break;
            case ColumnType::SmallInt:
                s.cType = SQL_C_SSHORT;
                s.size = 2;
                break;
            case ColumnType::Integer:
                s.cType = SQL_C_SLONG;
                s.size = 4;
                break;
            case ColumnType::BigInt:
                if (type == SQL_NUMERIC || type == SQL_DECIMAL) {
                    s.cType = SQL_C_CHAR;
                    s.size = 80;
                    s.numericText = true;
                } else {
                    s.cType = SQL_C_SBIGINT;
                    s.size = 8;
                }
                break;
            case ColumnType::Float:
                s.cType = SQL_C_FLOAT;
                s.size = 4;
                break;
            case ColumnType::Double:
                s.cType = SQL_C_DOUBLE;
                s.size = 8;
                break;
            case ColumnType::Date:
                s.cType = SQL_C_TYPE_DATE;
                s.size = sizeof(SQL_DATE_STRUCT);
                break;
            case ColumnType::Time:
                s.cType = SQL_C_CHAR;
                s.size = 40;
                break;
            case ColumnType::Timestamp:
                s.cType = SQL_C_TYPE_TIMESTAMP;
                s.size = sizeof(SQL_TIMESTAMP_STRUCT);
                break;
            case ColumnType::Boolean:
                s.cType = boolText ? SQL_C_CHAR : SQL_C_BIT;
                s.size = boolText ? 16 : 1;
                break;
            case ColumnType::Blob:
                s.cType = SQL_C_BINARY;
                s.stream = true;
                break;
            case ColumnType::TextBlob:
                s.cType = SQL_C_WCHAR;
                s.stream = true;
                break;
            default:
                break;
            }
            m_out.push_back(std::move(c));
            m_outSlots.push_back(s);
        }
        m_outLength = layOut(m_out);
        size_t at = 0;
        for (OutSlot& s : m_outSlots) {
            s.at = at;
            at += (size_t(s.size) + 7) & ~size_t(7);
        }
        m_outBufferSize = at;

        SQLSMALLINT params = 0;
        m_shared->check(SQLNumParams(p.stmt, &params), SQL_HANDLE_STMT, p.stmt);
        std::vector<ParamType> onServer;
        if (params > 0 && !m_shared->describeParam && m_shared->dbms == Dbms::SqlServer)
            onServer = describeOnSqlServer(*dbc, params);
        for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(params); ++i) {
            SQLSMALLINT type = SQL_UNKNOWN_TYPE, digits = 0, nullable = 0;
            SQLULEN size = 0;
            bool known = m_shared->describeParam &&
                         SQL_SUCCEEDED(SQLDescribeParam(p.stmt, i, &type, &size, &digits, &nullable)) &&
                         type != SQL_UNKNOWN_TYPE;
            if (!known && i <= onServer.size() && onServer[i - 1].type != SQL_UNKNOWN_TYPE) {
                type = onServer[i - 1].type;
                size = onServer[i - 1].size;
                digits = onServer[i - 1].digits;
                known = true;
            }
            if (!known) {
                // Without a description the value goes as text and the server converts it.
                type = SQL_WVARCHAR;
                size = 16383;
                digits = 0;
            }
            Column c = columnFor(QStringLiteral("P%1").arg(i), type, size, digits, false, true);
            if (isWideOrNarrowText(type) && c.kind == ColumnType::VarChar)
                // Drivers guess a parameter's length (psqlODBC says 255 for every varchar): room
                // for 4,000 characters at least, and the server checks the real length.
                c.length = unsigned(std::clamp<SQLULEN>(size, kTextParamChars, 16383)) * 4;
            InSlot s;
            s.sqlType = type;
            s.size = size;
            s.digits = digits;
            s.numeric = type == SQL_NUMERIC || type == SQL_DECIMAL;
            m_in.push_back(std::move(c));
            m_inSlots.push_back(s);
        }
        m_inLength = layOut(m_in);
    }

    StatementKind kind() const override { return m_kind; }
    const std::vector<Column>& inputColumns() const override { return m_in; }
    unsigned inputLength() const override { return m_inLength; }
    const std::vector<Column>& outputColumns() const override { return m_out; }
    unsigned outputLength() const override { return m_outLength; }
    const std::vector<OutSlot>& outSlots() const { return m_outSlots; }
    size_t outBufferSize() const { return m_outBufferSize; }

    long long execute(EngineTransaction& tx, const char* input) override
    {
        std::lock_guard lock(m_shared->mutex);
        OdbcTransaction& t = transactionOf(tx);
        Prepared& p = on(t.dbcPtr());
        const SQLRETURN rc = run(p, input);
        SQLLEN rows = 0;
        if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(SQLRowCount(p.stmt, &rows)))
            rows = 0;
        SQLFreeStmt(p.stmt, SQL_CLOSE);
        return rows < 0 ? 0 : rows;
    }

    std::unique_ptr<EngineCursor> openCursor(EngineTransaction& tx, const char* input) override
    {
        std::lock_guard lock(m_shared->mutex);
        OdbcTransaction& t = transactionOf(tx);
        Prepared& p = on(t.dbcPtr());
        run(p, input);
        return std::make_unique<OdbcCursor>(m_shared, *this, p, t.dbcPtr(), t.serial());
    }

private:
    StatementKind kindOfText() const
    {
        static const QRegularExpression words(
            QStringLiteral(R"(^\s*(?:(?:--[^\n]*\n|/\*.*?\*/)\s*)*([A-Za-z]+)(?:\s+([A-Za-z]+))?)"),
            QRegularExpression::DotMatchesEverythingOption);
        const auto m = words.match(m_sql);
        const QString first = m.captured(1).toUpper();
        const QString second = m.captured(2).toUpper();
        static const QStringList ddl{QStringLiteral("CREATE"),  QStringLiteral("ALTER"),
                                     QStringLiteral("DROP"),    QStringLiteral("TRUNCATE"),
                                     QStringLiteral("GRANT"),   QStringLiteral("REVOKE"),
                                     QStringLiteral("COMMENT"), QStringLiteral("RECREATE")};
        static const QStringList control{QStringLiteral("COMMIT"),    QStringLiteral("ROLLBACK"),
                                         QStringLiteral("SAVEPOINT"), QStringLiteral("RELEASE"),
                                         QStringLiteral("START"),     QStringLiteral("END"),
                                         QStringLiteral("ABORT"),     QStringLiteral("PREPARE")};
        if (ddl.contains(first))
            return StatementKind::Ddl;
        if (control.contains(first))
            return StatementKind::TransactionControl;
        if (first == QLatin1String("SET") && second == QLatin1String("TRANSACTION"))
            return StatementKind::TransactionControl;
        if (first == QLatin1String("SAVE") &&
            (second == QLatin1String("TRAN") || second == QLatin1String("TRANSACTION")))
            return StatementKind::TransactionControl;
        // BEGIN starts a transaction, except SQL Server's BEGIN … END block.
        if (first == QLatin1String("BEGIN") &&
            (second.isEmpty() || second == QLatin1String("TRAN") || second == QLatin1String("TRANSACTION") ||
             second == QLatin1String("WORK") || second == QLatin1String("DISTRIBUTED") ||
             second == QLatin1String("ISOLATION")))
            return StatementKind::TransactionControl;
        return StatementKind::Change;
    }

    /// What SQL Server's sp_describe_undeclared_parameters says the markers take, for a driver
    /// without SQLDescribeParam (FreeTDS). Empty when the server can't tell: the values then go
    /// as text.
    std::vector<ParamType> describeOnSqlServer(Dbc& dbc, SQLSMALLINT params) const
    {
        const QString named = namedMarkers(m_sql);
        QString literal = named;
        literal.replace(QLatin1Char('\''), QStringLiteral("''"));
        std::u16string sql =
            wide(QStringLiteral("EXEC sp_describe_undeclared_parameters N'") + literal + QLatin1Char('\''));
        SQLHSTMT st = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc.handle, &st)))
            return {};
        std::vector<ParamType> out(static_cast<size_t>(params));
        if (SQL_SUCCEEDED(SQLExecDirectW(st, wptr(sql), SQLINTEGER(sql.size())))) {
            while (SQL_SUCCEEDED(SQLFetch(st))) {
                SQLINTEGER ordinal = 0;
                SQLLEN ind = 0;
                std::u16string typeName(128, u'\0');
                SQLLEN typeLen = 0;
                if (!SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SLONG, &ordinal, 0, &ind)) ||
                    !SQL_SUCCEEDED(SQLGetData(st, 4, SQL_C_WCHAR, wptr(typeName), SQLLEN(typeName.size() * 2),
                                              &typeLen)) ||
                    typeLen < 0 || ordinal < 1 || ordinal > params)
                    continue;
                out[size_t(ordinal - 1)] = sqlServerType(fromWide(wptr(typeName), typeLen / 2));
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        // Whatever that did, the statement's own transaction goes on untouched by it.
        return out;
    }

    /// The statement prepared on `dbc`, prepared there first when it is not yet.
    Prepared& on(const std::shared_ptr<Dbc>& dbc)
    {
        for (auto it = m_prepared.begin(); it != m_prepared.end();) {
            const auto d = it->dbc.lock();
            if (!d) { // the handle was closed, and its statements with it
                it = m_prepared.erase(it);
                continue;
            }
            if (d == dbc && !it->busy)
                return *it;
            ++it;
        }
        Prepared p;
        p.dbc = dbc;
        m_shared->check(SQLAllocHandle(SQL_HANDLE_STMT, dbc->handle, &p.stmt), SQL_HANDLE_DBC, dbc->handle);
        std::u16string text = m_text;
        const SQLRETURN rc = SQLPrepareW(p.stmt, wptr(text), SQLINTEGER(text.size()));
        if (!SQL_SUCCEEDED(rc)) {
            DbError e = m_shared->error(SQL_HANDLE_STMT, p.stmt, rc);
            SQLFreeHandle(SQL_HANDLE_STMT, p.stmt);
            throw e;
        }
        m_prepared.push_back(p);
        return m_prepared.back();
    }

    /// Binds the parameters of `input`, runs, and sends the blobs the driver asks for.
    SQLRETURN run(Prepared& p, const char* input)
    {
        SQLFreeStmt(p.stmt, SQL_CLOSE);
        SQLFreeStmt(p.stmt, SQL_UNBIND);
        SQLFreeStmt(p.stmt, SQL_RESET_PARAMS);
        m_values.assign(m_in.size(), {});
        m_ind.assign(m_in.size(), 0);
        std::vector<quint64> blobs(m_in.size(), 0);
        for (size_t i = 0; i < m_in.size(); ++i)
            bindParam(p, SQLUSMALLINT(i + 1), m_in[i], m_inSlots[i], input, m_values[i], m_ind[i], blobs[i]);
        SQLRETURN rc = SQLExecute(p.stmt);
        while (rc == SQL_NEED_DATA) {
            SQLPOINTER token = nullptr;
            rc = SQLParamData(p.stmt, &token);
            if (rc != SQL_NEED_DATA)
                break;
            const size_t i = size_t(reinterpret_cast<quintptr>(token)) - 1;
            if (i >= m_in.size())
                throw DbError(QStringLiteral("Az ODBC meghajtó ismeretlen paramétert kért."));
            putBlob(p, m_in[i], blobs[i]);
        }
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            DbError e = m_shared->error(SQL_HANDLE_STMT, p.stmt, rc);
            SQLFreeStmt(p.stmt, SQL_CLOSE);
            throw e;
        }
        // A new blob is stored by the statement that takes it.
        for (quint64 id : blobs)
            if (id && m_shared->blobs->isCreated(id))
                m_shared->blobs->free(id);
        return rc;
    }

    void bindParam(Prepared& p, SQLUSMALLINT n, const Column& c, const InSlot& s, const char* input,
                   std::vector<char>& value, SQLLEN& ind, quint64& blob)
    {
        SQLSMALLINT cType = SQL_C_WCHAR;
        SQLSMALLINT sqlType = s.sqlType;
        SQLULEN size = s.size;
        SQLSMALLINT digits = s.digits < 0 ? 0 : s.digits;
        const bool isNull = !input || readAt<short>(input + c.nullOffset) != 0;
        const char* v = input ? input + c.offset : nullptr;
        SQLPOINTER ptr = nullptr;
        SQLLEN bufferLength = 0;
        const auto hold = [&](const void* data, size_t len) {
            value.assign(static_cast<const char*>(data), static_cast<const char*>(data) + len);
            ptr = value.data();
            bufferLength = SQLLEN(len);
        };
        switch (c.kind) {
        case ColumnType::SmallInt:
            cType = SQL_C_SSHORT;
            if (!isNull)
                hold(v, 2);
            break;
        case ColumnType::Integer:
            cType = SQL_C_SLONG;
            if (!isNull)
                hold(v, 4);
            break;
        case ColumnType::BigInt:
            cType = SQL_C_SBIGINT;
            if (!isNull)
                hold(v, 8);
            break;
        case ColumnType::Float:
            cType = SQL_C_FLOAT;
            if (!isNull)
                hold(v, 4);
            break;
        case ColumnType::Double:
            cType = SQL_C_DOUBLE;
            if (!isNull)
                hold(v, 8);
            break;
        case ColumnType::Boolean:
            cType = SQL_C_BIT;
            if (!isNull) {
                const unsigned char b = *v ? 1 : 0;
                hold(&b, 1);
            }
            break;
        case ColumnType::Date: {
            cType = SQL_C_TYPE_DATE;
            if (!isNull) {
                const QDate d = kRowEpoch.addDays(readAt<qint32>(v));
                SQL_DATE_STRUCT ds{SQLSMALLINT(d.year()), SQLUSMALLINT(d.month()), SQLUSMALLINT(d.day())};
                hold(&ds, sizeof ds);
            }
            break;
        }
        case ColumnType::Timestamp: {
            cType = SQL_C_TYPE_TIMESTAMP;
            if (!isNull) {
                const QDate d = kRowEpoch.addDays(readAt<qint32>(v));
                const quint32 t = readAt<quint32>(v + 4);
                const quint32 secs = t / kTicksPerSecond;
                SQL_TIMESTAMP_STRUCT ts{SQLSMALLINT(d.year()),
                                        SQLUSMALLINT(d.month()),
                                        SQLUSMALLINT(d.day()),
                                        SQLUSMALLINT(secs / 3600),
                                        SQLUSMALLINT(secs / 60 % 60),
                                        SQLUSMALLINT(secs % 60),
                                        SQLUINTEGER(t % kTicksPerSecond) * 100000u};
                hold(&ts, sizeof ts);
                // As many fraction digits as the value has: a server type of fewer refuses more.
                digits = ts.fraction == 0 ? 0 : ts.fraction % 1000000 == 0 ? 3 : 4;
                size = digits ? 20 + SQLULEN(digits) : 19;
            } else {
                size = 19;
                digits = 0;
            }
            sqlType = SQL_TYPE_TIMESTAMP;
            break;
        }
        case ColumnType::Time: {
            // As text: SQL_TIME_STRUCT has no fraction.
            cType = SQL_C_CHAR;
            sqlType = SQL_TYPE_TIME;
            if (!isNull) {
                const quint32 t = readAt<quint32>(v);
                const quint32 secs = t / kTicksPerSecond;
                const QByteArray text = QStringLiteral("%1:%2:%3.%4")
                                            .arg(secs / 3600, 2, 10, QLatin1Char('0'))
                                            .arg(secs / 60 % 60, 2, 10, QLatin1Char('0'))
                                            .arg(secs % 60, 2, 10, QLatin1Char('0'))
                                            .arg(t % kTicksPerSecond, 4, 10, QLatin1Char('0'))
                                            .toLatin1();
                hold(text.constData(), size_t(text.size()));
            }
            size = 13;
            digits = 4;
            break;
        }
        case ColumnType::Char:
        case ColumnType::VarChar: {
            const char* data = v;
            qsizetype len = 0;
            if (!isNull) {
                if (c.kind == ColumnType::VarChar) {
                    len = readAt<quint16>(v);
                    data = v + 2;
                } else {
                    len = c.length;
                }
            }
            if (c.binary) {
                cType = SQL_C_BINARY;
                if (!isNull)
                    hold(data, size_t(len));
                size = std::max<SQLULEN>(1, SQLULEN(len));
            } else if (s.numeric) {
                // The exact text, its precision and scale as written.
                cType = SQL_C_CHAR;
                if (!isNull) {
                    const QByteArray text = QByteArray(data, len).trimmed();
                    hold(text.constData(), size_t(text.size()));
                    const qsizetype dot = text.indexOf('.');
                    digits = SQLSMALLINT(dot < 0 ? 0 : text.size() - dot - 1);
                    qsizetype figures = 0;
                    for (char ch : text)
                        figures += ch >= '0' && ch <= '9';
                    size = SQLULEN(std::max<qsizetype>(figures, 1));
                    if (size < SQLULEN(digits))
                        size = SQLULEN(digits);
                } else {
                    size = 18;
                    digits = 0;
                }
            } else {
                cType = SQL_C_WCHAR;
                if (!isNull) {
                    const QString text = QString::fromUtf8(data, len);
                    hold(text.utf16(), size_t(text.size()) * 2);
                    size = std::max<SQLULEN>(1, SQLULEN(text.size()));
                } else {
                    size = 1;
                }
                if (sqlType == SQL_WVARCHAR || sqlType == SQL_VARCHAR || sqlType == SQL_WCHAR ||
                    sqlType == SQL_CHAR) {
                    // SQL Server takes at most 4,000 wide characters without (max).
                    sqlType = size > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
                }
            }
            break;
        }
        case ColumnType::Blob:
        case ColumnType::TextBlob: {
            cType = c.kind == ColumnType::Blob ? SQL_C_BINARY : SQL_C_WCHAR;
            sqlType = c.kind == ColumnType::Blob ? SQL_LONGVARBINARY : SQL_WLONGVARCHAR;
            if (isNull)
                break;
            blob = fromBlobId(BlobId{readAt<qint32>(v), readAt<quint32>(v + 4)});
            const auto entry = m_shared->blobs->find(blob);
            size = SQLULEN(std::max<qint64>(entry->size, 1));
            // The driver asks for the bytes at execute (SQLParamData), with this index.
            ptr = reinterpret_cast<SQLPOINTER>(quintptr(n));
            if (c.kind == ColumnType::Blob || m_shared->needLongDataLength) {
                qint64 len = entry->size;
                if (c.kind == ColumnType::TextBlob) { // its length in UTF-16 bytes
                    len = 0;
                    Utf8ToWide conv;
                    std::vector<char> piece(static_cast<size_t>(kPiece));
                    for (qint64 pos = 0; pos < entry->size;) {
                        const qint64 got = BlobStore::read(*entry, pos, piece.data(), kPiece);
                        pos += got;
                        len += qint64(conv.feed(piece.data(), got, pos >= entry->size).size()) * 2;
                    }
                }
                ind = SQL_LEN_DATA_AT_EXEC(SQLLEN(len));
            } else {
                ind = SQL_DATA_AT_EXEC;
            }
            m_shared->check(
                SQLBindParameter(p.stmt, n, SQL_PARAM_INPUT, cType, sqlType, size, 0, ptr, 0, &ind),
                SQL_HANDLE_STMT, p.stmt);
            return;
        }
        default:
            throw DbError(
                QStringLiteral("A(z) %1. paraméter típusa nem támogatott (%2).").arg(n).arg(c.type));
        }
        if (isNull) {
            ind = SQL_NULL_DATA;
            ptr = nullptr;
            bufferLength = 0;
            if (size == 0)
                size = 1;
        } else {
            ind = bufferLength;
        }
        if (sqlType == SQL_UNKNOWN_TYPE)
            sqlType = SQL_WVARCHAR;
        m_shared->check(SQLBindParameter(p.stmt, n, SQL_PARAM_INPUT, cType, sqlType, size, digits, ptr,
                                         bufferLength, &ind),
                        SQL_HANDLE_STMT, p.stmt);
    }

    void putBlob(Prepared& p, const Column& c, quint64 id)
    {
        const auto entry = m_shared->blobs->find(id);
        std::vector<char> piece(static_cast<size_t>(kPiece));
        Utf8ToWide conv;
        bool sent = false;
        for (qint64 pos = 0; pos < entry->size;) {
            const qint64 got = BlobStore::read(*entry, pos, piece.data(), kPiece);
            pos += got;
            if (c.kind == ColumnType::Blob) {
                m_shared->check(SQLPutData(p.stmt, piece.data(), SQLLEN(got)), SQL_HANDLE_STMT, p.stmt);
            } else {
                std::u16string w = conv.feed(piece.data(), got, pos >= entry->size);
                // Pieces of at most kPiece bytes, never a surrogate pair cut in two.
                for (size_t at = 0; at < w.size();) {
                    size_t n = std::min(w.size() - at, size_t(kPiece / 2));
                    if (at + n < w.size() && QChar::isHighSurrogate(w[at + n - 1]))
                        --n;
                    m_shared->check(SQLPutData(p.stmt, wptr(w) + at, SQLLEN(n * 2)), SQL_HANDLE_STMT, p.stmt);
                    at += n;
                }
            }
            sent = true;
        }
        if (!sent) // an empty blob is still a value, not NULL
            m_shared->check(SQLPutData(p.stmt, piece.data(), 0), SQL_HANDLE_STMT, p.stmt);
    }

    std::shared_ptr<Shared> m_shared;
    std::u16string m_text;
    QString m_sql;
    StatementKind m_kind = StatementKind::Change;
    std::vector<Column> m_in;
    std::vector<InSlot> m_inSlots;
    unsigned m_inLength = 0;
    std::vector<Column> m_out;
    std::vector<OutSlot> m_outSlots;
    unsigned m_outLength = 0;
    size_t m_outBufferSize = 0;
    std::list<Prepared> m_prepared; // one per connection handle it ran on (a cursor points into it)
    std::vector<std::vector<char>> m_values;
    std::vector<SQLLEN> m_ind;
};

// ---- cursors ------------------------------------------------------------------------------

OdbcCursor::OdbcCursor(std::shared_ptr<Shared> shared, OdbcStatement& owner, Prepared& prepared,
                       std::shared_ptr<Dbc> dbc, quint64 tx)
    : m_shared(std::move(shared)), m_columns(owner.outputColumns()), m_slots(owner.outSlots()),
      m_prepared(&prepared), m_dbc(std::move(dbc)), m_tx(tx)
{
    m_prepared->busy = true;
    m_indAt = owner.outBufferSize(); // a multiple of 8, so the indicators are aligned
    m_record = m_indAt + m_columns.size() * sizeof(SQLLEN);
    // A streamed column is read with SQLGetData, which sees one row only.
    const bool streams =
        std::any_of(m_slots.begin(), m_slots.end(), [](const OutSlot& s) { return s.stream; });
    if (!streams)
        m_rowset = std::clamp<SQLULEN>(kRowsetBytes / m_record, 1, kRowsetRows);
    m_buffer.assign(m_rowset * m_record, 0);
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
    m_status.assign(m_rowset, SQL_ROW_SUCCESS);
    SQLULEN granted = 0;
    if (set(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(m_record)) &&
        set(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(m_rowset)) &&
        SQL_SUCCEEDED(SQLGetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, &granted, 0, nullptr)) && granted >= 1 &&
        granted <= m_rowset && set(SQL_ATTR_ROWS_FETCHED_PTR, &m_fetched) &&
        set(SQL_ATTR_ROW_STATUS_PTR, m_status.data())) {
        m_rowset = granted;
        return;
    }
    // A driver without rowsets: one row a call, as bound by column.
    m_rowset = 1;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_BIND_BY_COLUMN)), 0);
}

bool OdbcCursor::fetch(char* row)
{
    std::lock_guard lock(m_shared->mutex);
    if (!m_prepared)
        return false;
    if (!alive())
        throw DbError(QStringLiteral("A lekérdezés tranzakciója már véget ért."));
    if (m_currentOnly) {
        for (quint64 id : m_rowBlobs)
            m_shared->blobs->free(id);
        m_rowBlobs.clear();
    }
    if (m_rowset > 1) {
        for (;;) {
            if (m_next >= m_fetched) {
                m_next = m_fetched = 0;
                const SQLRETURN rc = SQLFetch(m_prepared->stmt);
                if (rc == SQL_NO_DATA || (SQL_SUCCEEDED(rc) && m_fetched == 0)) {
                    release();
                    return false;
                }
                if (!SQL_SUCCEEDED(rc))
                    throw m_shared->error(SQL_HANDLE_STMT, m_prepared->stmt, rc);
            }
            const SQLULEN r = m_next++;
            const SQLUSMALLINT status = m_status[r];
            if (status == SQL_ROW_NOROW || status == SQL_ROW_DELETED)
                continue;
            // The rows before a failed one are handed out first; its error comes at its turn.
            if (status == SQL_ROW_ERROR)
                throw m_shared->error(SQL_HANDLE_STMT, m_prepared->stmt, SQL_ERROR);
            char* rec = record(r);
            for (unsigned i = 0; i < m_columns.size(); ++i)
                read(i, rec, row);
            return true;
        }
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
        writeAt<qint32>(p, qint32(kRowEpoch.daysTo(QDate(d.year, d.month, d.day))));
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
        writeAt<qint32>(p, qint32(kRowEpoch.daysTo(QDate(t.year, t.month, t.day))));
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

// ---- blob streams -------------------------------------------------------------------------

class OdbcBlobReader final : public EngineBlobReader
{
public:
    OdbcBlobReader(std::shared_ptr<Shared> shared, std::shared_ptr<BlobStore::Entry> entry)
        : m_shared(std::move(shared)), m_entry(std::move(entry))
    {
    }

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

// ---- the connection -----------------------------------------------------------------------

class OdbcConnection final : public EngineConnection
{
public:
    explicit OdbcConnection(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    ~OdbcConnection() override
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->idle.clear(); // leased handles go with their transactions
    }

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
        auto stmt = std::make_unique<OdbcStatement>(m_shared, text);
        stmt->describe(t.dbcPtr());
        return stmt;
    }

    void executeImmediate(EngineTransaction& tx, const QByteArray& text) override
    {
        std::lock_guard lock(m_shared->mutex);
        Dbc& d = transactionOf(tx).dbc();
        SQLHSTMT st = SQL_NULL_HSTMT;
        m_shared->check(SQLAllocHandle(SQL_HANDLE_STMT, d.handle, &st), SQL_HANDLE_DBC, d.handle);
        std::u16string w = wide(QString::fromUtf8(text));
        const SQLRETURN rc = SQLExecDirectW(st, wptr(w), SQLINTEGER(w.size()));
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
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

QString namedMarkers(const QString& sql)
{
    QString out;
    int n = 0;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (const qsizetype stop = sqlQuotedEnd(sql, i, true); stop >= 0) { // copied as it stands
            out += QStringView(sql).mid(i, stop - i);
            i = stop - 1;
        } else if (c == QLatin1Char('?')) {
            out += QStringLiteral("@P%1").arg(++n);
        } else {
            out += c;
        }
    }
    return out;
}

ParamType sqlServerType(const QString& name)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*(\w+)\s*(?:\(\s*(\w+)\s*(?:,\s*(\d+)\s*)?\))?)"));
    const auto m = form.match(name);
    const QString base = m.captured(1).toLower();
    const QString arg = m.captured(2).toLower();
    const bool max = arg == QLatin1String("max");
    const SQLULEN n = arg.toULongLong();
    ParamType t;
    if (base == QLatin1String("int")) {
        t.type = SQL_INTEGER;
    } else if (base == QLatin1String("bigint")) {
        t.type = SQL_BIGINT;
    } else if (base == QLatin1String("smallint") || base == QLatin1String("tinyint")) {
        t.type = SQL_SMALLINT;
    } else if (base == QLatin1String("bit")) {
        t.type = SQL_BIT;
    } else if (base == QLatin1String("float")) {
        t.type = SQL_DOUBLE;
    } else if (base == QLatin1String("real")) {
        t.type = SQL_REAL;
    } else if (base == QLatin1String("decimal") || base == QLatin1String("numeric") ||
               base == QLatin1String("money") || base == QLatin1String("smallmoney")) {
        t.type = SQL_DECIMAL;
        t.size = n ? n : 19;
        t.digits = SQLSMALLINT(m.captured(3).toInt());
    } else if (base == QLatin1String("date")) {
        t.type = SQL_TYPE_DATE;
    } else if (base == QLatin1String("time")) {
        t.type = SQL_TYPE_TIME;
    } else if (base.startsWith(QLatin1String("datetime")) || base == QLatin1String("smalldatetime")) {
        t.type = SQL_TYPE_TIMESTAMP;
    } else if (base == QLatin1String("varbinary") || base == QLatin1String("binary")) {
        t.type = max ? SQL_LONGVARBINARY : SQL_VARBINARY;
        t.size = n;
    } else if (base == QLatin1String("image")) {
        t.type = SQL_LONGVARBINARY;
    } else if (base == QLatin1String("text") || base == QLatin1String("ntext") ||
               base == QLatin1String("xml") || max) {
        t.type = SQL_WLONGVARCHAR;
    } else {
        // char, varchar, nchar, nvarchar, uniqueidentifier and the rest: text the server converts
        t.type = SQL_WVARCHAR;
        t.size = n ? n : 4000;
    }
    return t;
}

namespace {

/// The forms in which a text may hold `secret` as a whole quoted value: in double or single
/// quotes (their own kind bare or doubled inside), in brackets, and braced by the ODBC rules.
QStringList quotedForms(const QString& secret)
{
    QStringList forms;
    const auto add = [&](const QString& form) {
        if (!forms.contains(form))
            forms << form;
    };
    const auto wrap = [&](QChar open, QChar close) {
        const QString doubled = QString(secret).replace(close, QString(2, close));
        add(open + doubled + close);
        add(open + secret + close);
    };
    wrap(QLatin1Char('"'), QLatin1Char('"'));
    wrap(QLatin1Char('\''), QLatin1Char('\''));
    wrap(QLatin1Char('['), QLatin1Char(']'));
    wrap(QLatin1Char('{'), QLatin1Char('}'));
    // Longest first, so that a form never leaves a part of a longer one behind.
    std::sort(forms.begin(), forms.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return forms;
}

/// How long the value that begins at `at` is: a braced or quoted value up to its end, else
/// everything up to a ";" or a blank; longer when one of `forms` or the secret itself stands
/// there (a driver may echo a password holding ";" or blanks as it is).
qsizetype valueLength(const QString& text, qsizetype at, const QStringList& forms, const QString& secret)
{
    const QStringView rest = QStringView(text).sliced(at);
    qsizetype length = 0;
    if (!rest.isEmpty() &&
        (rest[0] == QLatin1Char('{') || rest[0] == QLatin1Char('"') || rest[0] == QLatin1Char('\''))) {
        const QChar close = rest[0] == QLatin1Char('{') ? QLatin1Char('}') : rest[0];
        length = rest.size(); // never closed: all of it may be the value
        for (qsizetype i = 1; i < rest.size(); ++i) {
            if (rest[i] != close)
                continue;
            if (i + 1 < rest.size() && rest[i + 1] == close) {
                ++i; // a doubled one stands for itself
                continue;
            }
            length = i + 1;
            break;
        }
    } else {
        while (length < rest.size() && rest[length] != QLatin1Char(';') && !rest[length].isSpace())
            ++length;
    }
    for (const QString& form : forms) {
        if (rest.startsWith(form))
            length = std::max(length, form.size());
    }
    if (!secret.isEmpty() && rest.startsWith(secret))
        length = std::max(length, secret.size());
    return length;
}

} // namespace

QString scrubSecret(QString text, const QString& secret)
{
    const QStringList forms = secret.isEmpty() ? QStringList() : quotedForms(secret);
    // The value of every PWD=… or Password=… pair, whatever it holds.
    static const QRegularExpression keyed(QStringLiteral(R"(\b(?:PWD|PASSWORD)\s*=\s*)"),
                                          QRegularExpression::CaseInsensitiveOption);
    qsizetype from = 0;
    for (;;) {
        const QRegularExpressionMatch m = keyed.match(text, from);
        if (!m.hasMatch())
            break;
        const qsizetype at = m.capturedEnd();
        text.replace(at, valueLength(text, at, forms, secret), QStringLiteral("***"));
        from = at + 3;
    }
    // The password as a whole quoted value anywhere else. Only so: its bare text may be any
    // word of the message ("e" is in most), and replacing that would both garble the message
    // and tell the reader the password.
    for (const QString& form : forms)
        text.replace(form, QStringLiteral("***"));
    return text;
}

std::unique_ptr<EngineConnection> connect(const QStringList& params)
{
    QString driver = connectionParam(params, QStringLiteral("ODBCDriver")).trimmed();
    if (driver.isEmpty())
        driver = QString::fromLatin1(kFreeTdsDriver);
    auto shared = std::make_shared<Shared>();
    shared->secret = connectionParam(params, QStringLiteral("Password"));
    shared->target = QStringLiteral("kiszolgáló: %1, adatbázis: %2")
                         .arg(connectionParam(params, QStringLiteral("Server")).trimmed(),
                              connectionParam(params, QStringLiteral("Database")).trimmed());
    shared->connectionText = wide(msSqlConnectionString(params, driver));
    shared->blobs = std::make_unique<BlobStore>();
    std::lock_guard lock(shared->mutex);
    std::shared_ptr<Dbc> primary = shared->open();
    shared->readInfo(primary->handle);
    shared->idle.push_back(std::move(primary));
    return std::make_unique<OdbcConnection>(std::move(shared));
}

} // namespace db::odbc
