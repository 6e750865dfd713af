#pragma once

#include "platform/db/Backend.h"

namespace db {

/// The ODBC engine (DriverID MSSQL): SQL Server through unixODBC and its FreeTDS driver, or any
/// ODBC driver the "ODBCDriver" parameter names.
const Backend& odbcBackend();

} // namespace db
