/*
 * Hands out one client library, loaded at the first request and again after the path changes.
 */
#include "platform/db/fb/DriverLink.h"

#include "platform/db/fb/FbClient.h"

namespace db {

void DriverLink::setVendorLib(const QString& path)
{
    if (path != m_vendorLib)
        m_client.reset();
    m_vendorLib = path;
}

std::shared_ptr<FbClient> DriverLink::client()
{
    if (!m_client)
        m_client = FbClient::load(m_vendorLib);
    return m_client;
}

} // namespace db
