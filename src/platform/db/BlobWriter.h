#pragma once

#include "platform/db/BlobId.h"

#include <QByteArray>
#include <QtGlobal>

namespace Firebird {
class IBlob;
class ITransaction;
} // namespace Firebird

namespace db {

class Connection;

/// Writes a new stream blob in pieces that the wire protocol carries whole (at most 65,535
/// bytes a call); the blob's identifier is bound to a statement to store it.
class BlobWriter final
{
public:
    BlobWriter(Connection& connection, Firebird::ITransaction* transaction);
    ~BlobWriter();
    BlobWriter(const BlobWriter&) = delete;
    BlobWriter& operator=(const BlobWriter&) = delete;

    void write(const char* data, qint64 size);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    /// Ends the blob and gives its identifier.
    BlobId close();
    /// Drops an unfinished blob. Never throws.
    void cancel() noexcept;

private:
    Connection& m_connection;
    Firebird::IBlob* m_blob = nullptr;
    BlobId m_id;
};

} // namespace db
