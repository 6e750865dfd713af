#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

namespace db {

class Connection;
class EngineBlobReader;
class EngineTransaction;
struct BlobId;

/// Reads a blob in pieces, never the whole blob at once unless asked.
class BlobReader final
{
public:
    /// An empty stream (a NULL blob).
    BlobReader();
    BlobReader(Connection& connection, EngineTransaction* transaction, const BlobId& id);
    ~BlobReader();
    BlobReader(const BlobReader&) = delete;
    BlobReader& operator=(const BlobReader&) = delete;

    /// Reads up to `max` bytes; 0 at the end.
    qint64 read(char* data, qint64 max);
    /// The rest of the blob (for small blobs).
    QByteArray readAll();
    /// The total length, as the server reports it.
    qint64 size();
    void close() noexcept;

private:
    std::unique_ptr<EngineBlobReader> m_blob;
    bool m_end = true;
};

} // namespace db
