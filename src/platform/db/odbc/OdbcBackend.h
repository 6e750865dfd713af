#pragma once

#include "platform/db/EngineBackend.h"

namespace db {

/// The ODBC engine (DriverID MSSQL): SQL Server through unixODBC and its FreeTDS driver, or any
/// ODBC driver the "ODBCDriver" parameter names.
const Backend& odbcBackend();

} // namespace db
