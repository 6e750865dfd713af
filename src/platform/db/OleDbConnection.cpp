/*
 * Opens a native connection from separately kept target parts instead of parsing the connection
 * string. setConnectionString closes what is open before storing both, open turns the target into
 * Name=value parameters for the inner Connection, and close passes straight through. In open the
 * string is merely checked for being set; the target's engine picks the backend.
 */
#include "platform/db/OleDbConnection.h"

namespace db {

OleDbConnection::OleDbConnection(DriverLink* link) : m_connection(link) {}

void OleDbConnection::setConnectionString(const QString& connectionString, const OleDbTarget& target)
{
    close();
    m_connectionString = connectionString;
    m_target = target;
}

void OleDbConnection::open()
{
    // A repeated open leaves the running connection alone; a changed target still takes effect
    // because setConnectionString closes first.
    if (m_connection.isOpen())
        return;
    if (m_connectionString.isEmpty() || m_target.engine == OleDbTarget::Engine::None)
        throw DbError(QStringLiteral("A kapcsolati karakterlánc üres."));
    if (m_target.engine == OleDbTarget::Engine::MsSql) {
        QStringList params{QStringLiteral("DriverID=MSSQL"), QStringLiteral("Database=") + m_target.database,
                           QStringLiteral("Server=") + m_target.server,
                           QStringLiteral("User_Name=") + m_target.user,
                           QStringLiteral("Password=") + m_target.password};
        // Without a data source the parameter is left out rather than sent empty.
        if (!m_target.odbcDataSource.isEmpty())
            params << QStringLiteral("ODBCDataSource=") + m_target.odbcDataSource;
        m_connection.setParams(params);
        m_connection.open();
        return;
    }
    m_connection.setParams(
        {QStringLiteral("DriverID=FB"), QStringLiteral("Database=") + m_target.database,
         QStringLiteral("User_Name=") + m_target.user, QStringLiteral("Password=") + m_target.password,
         QStringLiteral("CharacterSet=") + m_target.characterSet, QStringLiteral("Server=") + m_target.server,
         QStringLiteral("Protocol=ipTCPIP"), QStringLiteral("Port=") + m_target.port,
         QStringLiteral("SQLDialect=") + m_target.dialect});
    m_connection.open();
}

void OleDbConnection::close() noexcept
{
    m_connection.close();
}

} // namespace db
