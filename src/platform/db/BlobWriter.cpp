/*
 * Streams one blob into an engine; m_blob stays set only while the blob is open, and write()
 * throws once it is gone.
 */
#include "platform/db/BlobWriter.h"

#include "platform/db/Connection.h"
#include "platform/db/Engine.h"

namespace db {

BlobWriter::BlobWriter(Connection& connection, EngineTransaction* transaction)
{
    if (!transaction)
        throw DbError(QStringLiteral("A blob írásához nincs tranzakció."));
    m_blob = connection.engine().createBlob(*transaction);
    m_id = m_blob->id();
}

BlobWriter::~BlobWriter()
{
    // Does nothing after a successful close().
    cancel();
}

void BlobWriter::write(const char* data, qint64 size)
{
    if (!m_blob)
        throw DbError(QStringLiteral("A blob már le van zárva."));
    writeInPieces(*m_blob, data, size);
}

BlobId BlobWriter::close()
{
    if (!m_blob)
        return m_id;
    m_blob->close();
    // Reached only if the engine's close did not throw; otherwise the destructor still cancels.
    m_blob.reset();
    return m_id;
}

void BlobWriter::cancel() noexcept
{
    if (!m_blob)
        return;
    m_blob->cancel();
    m_blob.reset();
}

} // namespace db
