#pragma once

// Statements of the ODBC backend and their parameters: prepared on each connection handle a
// transaction leases, described once (SQLDescribeParam, or SQL Server's own procedure where the
// driver lacks it), run with the row's values bound in their C types and blobs sent in pieces.

#include "platform/db/Engine.h"
#include "platform/db/odbc/OdbcHandles.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace db::odbc {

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

/// Prepares `text` (UTF-8) on the handle `dbc` and describes it.
std::unique_ptr<EngineStatement> prepareStatement(std::shared_ptr<Shared> shared, const QByteArray& text,
                                                  const std::shared_ptr<Dbc>& dbc);

} // namespace db::odbc
