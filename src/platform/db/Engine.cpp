/*
 * Moves whole blobs through the engine's piecewise readers and writers, so callers can handle a
 * blob as one byte array.
 */
#include "platform/db/Engine.h"

#include <algorithm>

namespace db {

QByteArray readWhole(EngineBlobReader& blob)
{
    QByteArray out;
    QByteArray piece(EngineBlobReader::kMaxPiece, Qt::Uninitialized);
    unsigned got = 0;
    // A read may fill only part of the buffer, so just its first `got` bytes are appended.
    while (blob.read(piece.data(), EngineBlobReader::kMaxPiece, got))
        out.append(piece.constData(), got);
    return out;
}

void writeInPieces(EngineBlobWriter& blob, const char* data, qint64 size)
{
    // 150,000 bytes go out as 65,535, 65,535 and 18,930; a size of zero writes nothing.
    for (qint64 done = 0; done < size;) {
        const unsigned n = unsigned(std::min<qint64>(size - done, EngineBlobWriter::kMaxPiece));
        blob.write(data + done, n);
        done += n;
    }
}

QByteArray EngineBlobs::read(const BlobId& id)
{
    if (!m_tx)
        throw DbError(QStringLiteral("A blob olvasásához nincs tranzakció."));
    const std::unique_ptr<EngineBlobReader> blob = m_connection.openBlob(*m_tx, id);
    return readWhole(*blob);
}

BlobId EngineBlobs::write(const QByteArray& bytes)
{
    if (!m_tx)
        throw DbError(QStringLiteral("A blob írásához nincs tranzakció."));
    const std::unique_ptr<EngineBlobWriter> blob = m_connection.createBlob(*m_tx);
    const BlobId id = blob->id();
    writeInPieces(*blob, bytes.constData(), bytes.size());
    // A writer destroyed unclosed drops its blob, so the id is returned only after this.
    blob->close();
    return id;
}

} // namespace db
