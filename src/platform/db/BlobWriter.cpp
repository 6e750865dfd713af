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
    cancel();
}

void BlobWriter::write(const char* data, qint64 size)
{
    if (!m_blob)
        throw DbError(QStringLiteral("A blob már le van zárva."));
    // One call over TCP must move at most 65,535 bytes: a larger one is cut to 16 bits or
    // silently stores nothing.
    for (qint64 done = 0; done < size;) {
        const unsigned n = unsigned(std::min<qint64>(size - done, EngineBlobWriter::kMaxPiece));
        m_blob->write(data + done, n);
        done += n;
    }
}

BlobId BlobWriter::close()
{
    if (!m_blob)
        return m_id;
    m_blob->close();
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
