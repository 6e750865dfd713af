#pragma once

// The connection text of MSSQL mode for an ODBC driver of SQL Server (FreeTDS by default):
// the data module's parameter list turned into "KEY=value;" pairs, every value quoted by the
// ODBC rules so that no setting can add or change a key.

#include <QString>
#include <QStringList>

namespace db::odbc {

/// The driver MSSQL mode uses unless told otherwise (the name unixODBC knows it by).
inline constexpr const char* kFreeTdsDriver = "FreeTDS";
/// SQL Server's own port, used when the server text names none and no instance.
inline constexpr int kSqlServerPort = 1433;

/// Where the server text points: the host (with its instance, if any) and the port, or 0 for
/// none (a named instance is found by the driver through the server's browser service).
struct SqlServerAddress
{
    QString server;
    int port = 0;
    bool operator==(const SqlServerAddress&) const = default;
};

/// Reads a server text as SQL Server's administrators write it: "host", "host,1434",
/// "tcp:host,1434", "host\\INSTANCE" (no port), "host\\INSTANCE,1500" (the port wins, as with
/// SQL Server's own client); "host:1434" is taken too. Throws DbError on a port that is no
/// number from 1 to 65535.
SqlServerAddress parseSqlServerAddress(const QString& serverText);

/// A value as ODBC takes it: unchanged when it is plain, otherwise wrapped in braces with
/// every "}" doubled. Throws DbError on a NUL character, which no connection text can carry.
QString quoteOdbcValue(const QString& value);

/// The connection text for the MSSQL parameters ("DRIVERID=MSSQL", "database=", "server=",
/// "OSAuthent=Yes" or "User_Name=" and "password=", "MARS=Yes", "Encrypt=Yes"; names in any
/// letter case). DRIVER, SERVER, PORT (when one applies), DATABASE, then Trusted_Connection
/// or UID and PWD, MARS_Connection and Encryption as FreeTDS spells them. With a non-empty
/// "ODBCDataSource=" parameter, DSN= names that data source in place of DRIVER.
QString msSqlConnectionString(const QStringList& params,
                              const QString& driver = QLatin1String(kFreeTdsDriver));

/// The same text with the password replaced by asterisks, for messages and logs.
QString maskedMsSqlConnectionString(const QStringList& params,
                                    const QString& driver = QLatin1String(kFreeTdsDriver));

} // namespace db::odbc
