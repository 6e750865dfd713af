#pragma once

#include "platform/db/BlobId.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>

namespace db {

class Connection;
class EngineBlobWriter;
class EngineTransaction;

/// Writes a new stream blob in pieces that the wire protocol carries whole (at most 65,535
/// bytes a call); the blob's identifier is bound to a statement to store it.
class BlobWriter final
{
public:
    BlobWriter(Connection& connection, EngineTransaction* transaction);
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
    std::unique_ptr<EngineBlobWriter> m_blob;
    BlobId m_id;
};

} // namespace db
