#pragma once

// The connection handles of one ODBC connection and their leases: ODBC has one transaction
// per connection handle, while the layer runs several at a time on one connection (a grid's
// reading cursor beside an operation's transaction), so each transaction leases a handle of
// its own from a pool that keeps a few idle ones.

#include "platform/db/TransactionOptions.h"
#include "platform/db/odbc/OdbcBlobStore.h"
#include "platform/db/odbc/OdbcDiagnostics.h"
#include "platform/db/odbc/OdbcTypes.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace db::odbc {

// An unreachable server fails after this long instead of hanging.
constexpr SQLULEN kLoginTimeoutSeconds = 15;
// Idle connection handles kept for the next transactions; more are closed when they come back.
constexpr size_t kIdleHandles = 4;

/// unixODBC's environment, made once for the program.
SQLHENV environment();

/// One ODBC connection handle, connected, in manual-commit mode, with the transaction settings
/// last given to it (so a lease changes only what differs).
struct Dbc
{
    SQLHDBC handle = SQL_NULL_HDBC;
    bool connected = false;
    bool broken = false;
    // The serial of the transaction holding it, 0 when idle: changed under the shared mutex,
    // read by a cursor without it (its read-ahead may hold the mutex for a whole fetch).
    std::atomic<quint64> lease{0};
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

} // namespace db::odbc
