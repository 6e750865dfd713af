#pragma once

// The ODBC implementation of the layer's engine interfaces, over unixODBC's wide-character API.
// One EngineConnection holds a primary ODBC connection and a pool of more, leased to its
// transactions (OdbcHandles.h); statements, cursors, the blob store, the type conversions and
// the diagnostics stand in rooms of their own beside it.

#include "platform/db/Engine.h"

#include <QStringList>

#include <memory>

namespace db::odbc {

/// Opens the connection the MSSQL parameters name (DriverID=MSSQL, Server, Database,
/// OSAuthent or User_Name and Password, MARS, Encrypt) through the ODBC driver "ODBCDriver"
/// (FreeTDS when missing). Throws DbError with the driver's text, never the password.
std::unique_ptr<EngineConnection> connect(const QStringList& params);

} // namespace db::odbc
