/*
 * Makes the ODBC environment on first use and hands the same one to every later caller.
 */
#include "platform/db/odbc/OdbcHandles.h"

namespace db::odbc {

SQLHENV environment()
{
    static std::once_flag once;
    static SQLHENV env = SQL_NULL_HENV;
    // Tried only once: after a failed allocation each later call throws too.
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

} // namespace db::odbc
