#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace Firebird {
class IBlob;
class ITransaction;
} // namespace Firebird

namespace db {

class Connection;
struct BlobId;

/// Reads a blob in pieces, never the whole blob at once unless asked.
class BlobReader final
{
public:
    /// An empty stream (a NULL blob).
    BlobReader() = default;
    BlobReader(Connection& connection, Firebird::ITransaction* transaction, const BlobId& id);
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
    Connection* m_connection = nullptr;
    Firebird::IBlob* m_blob = nullptr;
    bool m_end = true;
};

} // namespace db
