/*
 * Reads a blob through the engine's reader, which it opens in the caller's transaction and owns
 * until close(). readAll() is built on read(), which hides the engine's piece limit.
 */
#include "platform/db/BlobReader.h"

#include "platform/db/BlobId.h"
#include "platform/db/Connection.h"
#include "platform/db/Engine.h"

namespace db {

BlobReader::BlobReader() = default;

BlobReader::BlobReader(Connection& connection, EngineTransaction* transaction, const BlobId& id)
{
    if (!transaction)
        throw DbError(QStringLiteral("A blob olvasásához nincs tranzakció."));
    m_blob = connection.engine().openBlob(*transaction, id);
    m_end = false;
}

BlobReader::~BlobReader()
{
    close();
}

// Fills `data` across as many pieces as needed; fewer than `max` bytes means the blob ended, and 0
// also answers a closed reader.
qint64 BlobReader::read(char* data, qint64 max)
{
    if (m_end || !m_blob || max <= 0)
        return 0;
    qint64 done = 0;
    while (done < max) {
        // Over TCP a piece of 64 KiB or more never comes back.
        const unsigned want = unsigned(std::min<qint64>(max - done, EngineBlobReader::kMaxPiece));
        unsigned got = 0;
        if (!m_blob->read(data + done, want, got)) {
            m_end = true;
            break;
        }
        done += got;
    }
    return done;
}

// Starts where earlier reads stopped, so it returns only the rest.
QByteArray BlobReader::readAll()
{
    QByteArray out;
    QByteArray chunk(EngineBlobReader::kMaxPiece, Qt::Uninitialized);
    for (;;) {
        const qint64 n = read(chunk.data(), chunk.size());
        if (n <= 0)
            break;
        out.append(chunk.constData(), n);
    }
    return out;
}

qint64 BlobReader::size()
{
    return m_blob ? m_blob->size() : 0;
}

// A second call does nothing, so the destructor may follow an explicit close.
void BlobReader::close() noexcept
{
    if (!m_blob)
        return;
    m_blob->close();
    m_blob.reset();
    m_end = true;
}

} // namespace db
