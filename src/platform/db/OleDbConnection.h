#pragma once

#include "platform/db/Connection.h"

#include <QString>

namespace db {

class DriverLink;

/// Where an OLE DB style connection goes, kept as parts beside its connection string: the
/// connection is opened from these parts, so nothing in a password or a path can change
/// what the string means.
struct OleDbTarget
{
    enum class Engine { None, Firebird, MsSql };
    Engine engine = Engine::None;
    QString server;
    QString port;
    QString database;
    QString user;
    QString password;
    QString characterSet;
    QString dialect;
    /// MSSQL: the ODBC data source to reach the server through (empty: the driver's own).
    QString odbcDataSource = {};
};

/// The second connection to a database, which Kovador's tools reach through OLE DB; here it
/// is a native connection opened from the parts of its connection string. It either opens or
/// fails, and can say whether it is open.
class OleDbConnection final
{
public:
    explicit OleDbConnection(DriverLink* link);

    void setConnectionString(const QString& connectionString, const OleDbTarget& target);
    const QString& connectionString() const { return m_connectionString; }

    /// Throws DbError when the string is empty or the connection fails.
    void open();
    void close() noexcept;
    bool isOpen() const { return m_connection.isOpen(); }
    /// The link to the server stands (the same as open here).
    bool isConnected() const { return m_connection.isOpen(); }
    /// No transaction is kept open on these connections.
    bool inTransaction() const { return false; }
    void commit() {}
    void setKeepConnection(bool keep) { m_keep = keep; }
    bool keepConnection() const { return m_keep; }

private:
    QString m_connectionString;
    OleDbTarget m_target;
    Connection m_connection;
    bool m_keep = true;
};

} // namespace db
