#include "platform/db/BlobWriter.h"

#include "platform/db/Connection.h"
#include "platform/db/fb/FbClient.h"

using namespace Firebird;

namespace db {
namespace {
// One putSegment over TCP must move at most 65,535 bytes: a larger call is cut to 16 bits
// or silently stores nothing.
constexpr qint64 kMaxSegment = 65535;
} // namespace

BlobWriter::BlobWriter(Connection& connection, ITransaction* transaction) : m_connection(connection)
{
    FbClient& cl = connection.client();
    // A stream blob keeps the bytes exactly as written.
    static const unsigned char bpb[] = {isc_bpb_version1, isc_bpb_type, 1, isc_bpb_type_stream};
    ISC_QUAD quad{};
    FbStatus st(cl);
    m_blob = fbCall(
        cl, [&] { return connection.attachment()->createBlob(&st, transaction, &quad, sizeof bpb, bpb); });
    m_id.high = quad.gds_quad_high;
    m_id.low = quad.gds_quad_low;
}

BlobWriter::~BlobWriter()
{
    cancel();
}

void BlobWriter::write(const char* data, qint64 size)
{
    if (!m_blob)
        throw DbError(QStringLiteral("A blob már le van zárva."));
    FbClient& cl = m_connection.client();
    for (qint64 done = 0; done < size;) {
        const unsigned n = unsigned(std::min(size - done, kMaxSegment));
        FbStatus st(cl);
        fbCall(cl, [&] { m_blob->putSegment(&st, n, data + done); });
        done += n;
    }
}

BlobId BlobWriter::close()
{
    if (!m_blob)
        return m_id;
    FbClient& cl = m_connection.client();
    FbStatus st(cl);
    fbCall(cl, [&] { m_blob->close(&st); });
    m_blob = nullptr;
    return m_id;
}

void BlobWriter::cancel() noexcept
{
    if (!m_blob)
        return;
    FbStatus st(m_connection.client());
    try {
        m_blob->cancel(&st);
    } catch (const FbException&) {
        m_blob->release();
    }
    m_blob = nullptr;
}

} // namespace db
