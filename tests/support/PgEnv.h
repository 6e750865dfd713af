#pragma once

// The private PostgreSQL server that stands in for SQL Server in the ODBC backend's tests,
// reached through unixODBC and psqlODBC. The server is the one scripts/pgserver starts; its
// folder, port and password come from the environment.

#include <QString>
#include <QStringList>

namespace pgenv {

/// DORVAK_PG_DIR; fails the test (and throws) when it is not set. Points unixODBC at the
/// server's odbcinst.ini (ODBCSYSINI) the first time.
QString dir();
QString port();     ///< DORVAK_PG_PORT, default 5437
QString password(); ///< DORVAK_PG_PASSWORD, default quillbark
QString user();     ///< kovador

/// Runs `sql` with psql on `database` as the ordinary role; returns standard output. Fails the
/// test (and throws) on an error.
QString psql(const QString& database, const QString& sql);

/// MSSQL connection parameters of the layer for `database` on the private server, through the
/// server's data source DorvakPostgreSQL (psqlODBC, fetching in blocks) of its odbc.ini.
QStringList params(const QString& database);

/// A database of its own for one test, dropped with the object.
class TempDatabase final
{
public:
    TempDatabase();
    ~TempDatabase();
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;
    const QString& name() const { return m_name; }

private:
    QString m_name;
};

} // namespace pgenv
