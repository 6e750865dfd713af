#pragma once

// The ODBC implementation of the layer's engine interfaces, over unixODBC's wide-character API.
// One EngineConnection holds a primary ODBC connection and a pool of more: ODBC has one
// transaction per connection handle, while the layer runs several at a time on one connection
// (a grid's reading cursor beside an operation's transaction), so each transaction leases a
// handle of its own. Blobs have no identifiers on the server side: fetched ones are streamed
// into a store of the connection (memory while small, a temporary file beyond) and named by
// an 8-byte BlobId into it.

#include "platform/db/Engine.h"

#include <QStringList>
#include <QtGlobal>

namespace db::odbc {

/// Opens the connection the MSSQL parameters name (DriverID=MSSQL, Server, Database,
/// OSAuthent or User_Name and Password, MARS, Encrypt) through the ODBC driver "ODBCDriver"
/// (FreeTDS when missing). Throws DbError with the driver's text, never the password.
std::unique_ptr<EngineConnection> connect(const QStringList& params);

/// A driver's `text` with the password removed where it can stand: the value of every PWD=…
/// or Password=… pair (as the connection text quotes it, or bare), and `secret` as a whole
/// quoted value ("…", '…', […] or braced by the ODBC rules). Every other character is kept:
/// the password's bare text elsewhere may be any word of the message.
QString scrubSecret(QString text, const QString& secret);

/// A parameter's type as the server describes it: an ODBC SQL type code (SQL_UNKNOWN_TYPE, 0,
/// when it can't tell), its column size and decimal digits.
struct ParamType
{
    short type = 0;
    quint64 size = 0;
    short digits = 0;
};

/// `sql` with its ? markers as @P1, @P2, … outside quotes, brackets and comments: the form SQL
/// Server's own procedures (sp_describe_undeclared_parameters) take.
QString namedMarkers(const QString& sql);

/// An SQL Server type name ("nvarchar(50)", "decimal(18,4)", "varbinary(max)") as an ODBC type.
ParamType sqlServerType(const QString& name);

} // namespace db::odbc
