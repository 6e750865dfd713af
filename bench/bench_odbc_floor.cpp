// The driver's own floor for bench/odbc-fetch: a bare ODBC loop over the same select, with no
// database layer at all. Columns are bound once, in their C types (integers, a time stamp
// structure, wide text), and fetched in rowsets; every value is touched so nothing is skipped.
// Prints the rows and a checksum in the form of bench_odbc_fetch.
//   bench_odbc_floor <data source> <host> <port> <database> <user> <password> [rowset [max id]]

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void fail(SQLSMALLINT type, SQLHANDLE h, const char* what)
{
    SQLCHAR state[6] = {};
    SQLCHAR text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRecA(type, h, 1, state, &native, text, sizeof text, &len);
    std::fprintf(stderr, "%s: %s %s\n", what, reinterpret_cast<char*>(state), reinterpret_cast<char*>(text));
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: %s <data source> <host> <port> <database> <user> <password> [rowset [max id]]\n",
                     argv[0]);
        return 2;
    }
    const SQLULEN rowset = argc > 7 ? SQLULEN(std::strtoul(argv[7], nullptr, 10)) : 256;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string text = std::string("DSN=") + argv[1] + ";SERVER=" + argv[2] + ";PORT=" + argv[3] +
                       ";DATABASE=" + argv[4] + ";UID=" + argv[5] + ";PWD=" + argv[6] + ";";
    if (!SQL_SUCCEEDED(SQLDriverConnectA(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
        fail(SQL_HANDLE_DBC, dbc, "connect");
    // As the layer runs it: in a transaction of its own (the declared cursor needs one).
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    std::string select = "select * from logt";
    if (argc > 8)
        select += " where logt_id <= " + std::to_string(std::strtoll(argv[8], nullptr, 10));
    if (!SQL_SUCCEEDED(SQLExecDirectA(st, reinterpret_cast<SQLCHAR*>(select.data()), SQL_NTS)))
        fail(SQL_HANDLE_STMT, st, "select");

    constexpr SQLLEN kUser = 31 * 4, kText = 501 * 4;
    std::vector<SQLINTEGER> id(rowset), level(rowset), user(rowset);
    std::vector<SQL_TIMESTAMP_STRUCT> ts(rowset);
    std::vector<SQLWCHAR> name(rowset * kUser / 2), msg(rowset * kText / 2);
    std::vector<SQLLEN> ind(rowset * 6);
    SQLBindCol(st, 1, SQL_C_SLONG, id.data(), 4, &ind[0]);
    SQLBindCol(st, 2, SQL_C_SLONG, level.data(), 4, &ind[rowset]);
    SQLBindCol(st, 3, SQL_C_SLONG, user.data(), 4, &ind[2 * rowset]);
    SQLBindCol(st, 4, SQL_C_TYPE_TIMESTAMP, ts.data(), sizeof(SQL_TIMESTAMP_STRUCT), &ind[3 * rowset]);
    SQLBindCol(st, 5, SQL_C_WCHAR, name.data(), kUser, &ind[4 * rowset]);
    SQLBindCol(st, 6, SQL_C_WCHAR, msg.data(), kText, &ind[5 * rowset]);

    long long rows = 0, checksum = 0, chars = 0;
    for (;;) {
        const SQLRETURN rc = SQLFetch(st);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            fail(SQL_HANDLE_STMT, st, "fetch");
        for (SQLULEN r = 0; r < fetched; ++r) {
            ++rows;
            checksum += id[r] + level[r] + user[r] + ts[r].second;
            for (int c = 4; c < 6; ++c)
                if (ind[c * rowset + r] > 0)
                    chars += ind[c * rowset + r] / 2;
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    std::printf("rows=%lld checksum=%lld chars=%lld\n", rows, checksum, chars);
    return 0;
}
