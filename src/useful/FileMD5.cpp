// File hashing and the copy of a file into a blob field.

#include "useful/uUseful.h"

#include "platform/db/BlobWriter.h"
#include "platform/db/DbError.h"
#include "platform/db/Table.h"
#include "platform/os/InputFile.h"

#include <openssl/evp.h>

#include <QByteArray>

#include <future>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace {

// Files move in chunks of this size; the blob stream cuts each into pieces the wire carries.
constexpr qint64 kChunk = 1048576;

/// One MD5 computation through libcrypto's EVP interface.
class Md5 final
{
public:
    Md5() : m_ctx(EVP_MD_CTX_new())
    {
        if (!m_ctx || EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr) != 1)
            throw std::runtime_error("Az MD5 számítás nem indítható el (OpenSSL)");
    }
    ~Md5() { EVP_MD_CTX_free(m_ctx); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void add(const char* data, qint64 size)
    {
        if (size > 0 && EVP_DigestUpdate(m_ctx, data, size_t(size)) != 1)
            throw std::runtime_error("Az MD5 számítás hibát jelzett (OpenSSL)");
    }
    /// The digest as 32 upper-case hexadecimal characters, in digest byte order.
    QString text()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_ctx, digest, &length) != 1)
            throw std::runtime_error("Az MD5 számítás hibát jelzett (OpenSSL)");
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toUpper());
    }

private:
    EVP_MD_CTX* m_ctx;
};

/// Reads a file chunk by chunk, the next chunk coming in on a worker while the caller works on
/// the current one: the digest then costs the hashing alone, not the reading besides.
class ChunkPump final
{
public:
    explicit ChunkPump(os::InputFile& file) : m_file(file)
    {
        for (auto& b : m_buffers)
            b.reset(new char[kChunk]);
        m_ahead = readInto(0);
    }
    ~ChunkPump()
    {
        if (m_ahead.valid())
            m_ahead.wait();
    }
    ChunkPump(const ChunkPump&) = delete;
    ChunkPump& operator=(const ChunkPump&) = delete;

    /// The next chunk (valid until the next call); size 0 at the end, after which no call may follow.
    std::pair<const char*, qint64> next()
    {
        const qint64 n = m_ahead.get();
        const int current = m_next;
        m_next = 1 - m_next;
        if (n > 0)
            m_ahead = readInto(m_next);
        return {m_buffers[current].get(), n};
    }

private:
    std::future<qint64> readInto(int buffer)
    {
        char* data = m_buffers[buffer].get();
        return std::async(std::launch::async, [this, data] { return m_file.read(data, kChunk); });
    }

    os::InputFile& m_file;
    std::unique_ptr<char[]> m_buffers[2];
    std::future<qint64> m_ahead;
    int m_next = 0; // the buffer the read ahead fills
};

} // namespace

QString GetFileMD5(const QString& fileName, const FileProgress& progress)
{
    os::InputFile file(fileName);
    Md5 md5;
    ChunkPump pump(file);
    qint64 done = 0;
    for (auto [data, n] = pump.next(); n > 0; std::tie(data, n) = pump.next()) {
        md5.add(data, n);
        done += n;
        if (progress)
            progress(done, file.size());
    }
    return md5.text();
}

bool LoadFileToBlob(const QString& fileName, db::Table& dataset, const QString& fieldName, int mode,
                    BlobLoadReport* report, const FileProgress& progress)
{
    BlobLoadReport local;
    BlobLoadReport& r = report ? *report : local;
    r = {};
    if (mode == 0)
        dataset.append();
    else if (mode == 1)
        dataset.edit();
    db::BlobWriter* writer = nullptr;
    try {
        writer = &dataset.blobWriter(fieldName);
        os::InputFile file(fileName);
        Md5 md5;
        ChunkPump pump(file);
        for (auto [data, n] = pump.next(); n > 0; std::tie(data, n) = pump.next()) {
            // The digest of what is stored is taken while the chunk travels to the server, so
            // it costs no time of its own; both only read the chunk.
            auto hashed = std::async(std::launch::async, [&md5, data = data, n = n] { md5.add(data, n); });
            try {
                writer->write(data, n);
            } catch (...) {
                hashed.wait();
                throw;
            }
            hashed.get();
            r.bytes += n;
            if (progress)
                progress(r.bytes, file.size());
        }
        writer->close();
        r.md5 = md5.text();
        return true;
    } catch (const std::exception& e) {
        r.failure = db::errorText(e);
    } catch (...) {
        r.failure = QStringLiteral("ismeretlen hiba");
    }
    r.md5.clear();
    r.bytes = 0;
    // Whatever reached the stream is dropped: the field is left empty.
    if (writer)
        writer->cancel();
    try {
        dataset.setFieldValue(fieldName, QVariant());
    } catch (const std::exception&) {
        // No such field, or the row is in no state to take one: there is nothing to empty.
    }
    return false;
}
