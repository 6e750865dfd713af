#pragma once

#include <QString>

namespace db {

/// Which client library the connections on this link load (for Firebird: the fbclient
/// library). The library is loaded when a connection first opens, so a wrong setting shows
/// up as an open error.
class DriverLink final
{
public:
    /// Path of the client library; empty means the platform's default client library.
    void setVendorLib(const QString& path) { m_vendorLib = path; }
    const QString& vendorLib() const { return m_vendorLib; }

private:
    QString m_vendorLib;
};

} // namespace db
