#include "platform/db/BlobReader.h"

#include "platform/db/BlobId.h"
#include "platform/db/Connection.h"
#include "platform/db/fb/FbClient.h"

using namespace Firebird;

namespace db {
namespace {
// A getSegment buffer of 64 KiB or more never returns over TCP.
constexpr unsigned kMaxSegment = 65535;
} // namespace

BlobReader::BlobReader(Connection& connection, ITransaction* transaction, const BlobId& id)
    : m_connection(&connection)
{
    ISC_QUAD quad;
    quad.gds_quad_high = id.high;
    quad.gds_quad_low = id.low;
    FbClient& cl = connection.client();
    FbStatus st(cl);
    m_blob =
        fbCall(cl, [&] { return connection.attachment()->openBlob(&st, transaction, &quad, 0, nullptr); });
    m_end = false;
}

BlobReader::~BlobReader()
{
    close();
}

qint64 BlobReader::read(char* data, qint64 max)
{
    if (m_end || !m_blob || max <= 0)
        return 0;
    FbClient& cl = m_connection->client();
    qint64 done = 0;
    while (done < max) {
        const unsigned want = unsigned(std::min<qint64>(max - done, kMaxSegment));
        unsigned got = 0;
        FbStatus st(cl);
        const int rc = fbCall(cl, [&] { return m_blob->getSegment(&st, want, data + done, &got); });
        if (rc == IStatus::RESULT_NO_DATA) {
            m_end = true;
            break;
        }
        done += got;
        if (rc != IStatus::RESULT_OK && rc != IStatus::RESULT_SEGMENT)
            break;
    }
    return done;
}

QByteArray BlobReader::readAll()
{
    QByteArray out;
    QByteArray chunk(kMaxSegment, Qt::Uninitialized);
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
    if (!m_blob)
        return 0;
    FbClient& cl = m_connection->client();
    const unsigned char items[] = {isc_info_blob_total_length};
    unsigned char buffer[32] = {};
    FbStatus st(cl);
    fbCall(cl, [&] { m_blob->getInfo(&st, sizeof items, items, sizeof buffer, buffer); });
    if (buffer[0] != isc_info_blob_total_length)
        return -1;
    const int len = buffer[1] | (buffer[2] << 8);
    qint64 v = 0;
    for (int i = 0; i < len && i < 8; ++i)
        v |= qint64(buffer[3 + i]) << (8 * i);
    return v;
}

void BlobReader::close() noexcept
{
    if (!m_blob)
        return;
    FbStatus st(m_connection->client());
    try {
        m_blob->close(&st);
    } catch (const FbException&) {
        m_blob->release();
    }
    m_blob = nullptr;
    m_end = true;
}

} // namespace db
