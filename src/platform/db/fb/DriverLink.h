#pragma once

#include <QString>

#include <memory>

namespace db {

class FbClient;

/// Which Firebird client library the connections on this link load. The library is loaded
/// when a connection first opens, so a wrong setting shows up as an open error.
class DriverLink final
{
public:
    /// Path of the client library; empty means the platform's default client library.
    void setVendorLib(const QString& path);
    const QString& vendorLib() const { return m_vendorLib; }

    /// The loaded library (loads it on first use). Throws DbError when it can't be loaded.
    std::shared_ptr<FbClient> client();

private:
    QString m_vendorLib;
    std::shared_ptr<FbClient> m_client;
};

} // namespace db
