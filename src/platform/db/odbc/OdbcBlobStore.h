#pragma once

// The blobs of one ODBC connection: ODBC has no blob identifiers on the server's side, so
// fetched blobs and new ones written for a statement are kept here (memory while small, a
// temporary file beyond) and named by an 8-byte BlobId into it.

#include "platform/db/BlobId.h"
#include "platform/db/DbError.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryFile>

#include <sql.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace db::odbc {

// One SQLGetData or SQLPutData call carries at most this much.
constexpr SQLLEN kPiece = 65535;
// Blobs stay in memory while one is at most this long and all of them together at most the
// second figure; the rest goes to the store's temporary file.
constexpr qint64 kSmallBlob = 64 * 1024;
constexpr qint64 kMemoryBlobs = 8 * 1024 * 1024;

/// The blobs of one connection: fetched ones, and new ones written for a statement. Small
/// ones stay in memory, the rest goes into a temporary file that only grows while anything
/// in it lives and starts afresh when nothing does.
class BlobStore final
{
public:
    struct Extent
    {
        qint64 offset;
        qint64 size;
    };
    struct Entry
    {
        quint64 owner = 0; // the transaction it belongs to
        bool created = false;
        QByteArray memory;
        std::vector<Extent> extents; // in the file, after memory's bytes
        qint64 size = 0;
        std::shared_ptr<QTemporaryFile> file;
    };

    quint64 create(quint64 owner, bool created)
    {
        const quint64 id = ++m_next;
        auto e = std::make_shared<Entry>();
        e->owner = owner;
        e->created = created;
        m_entries.emplace(id, std::move(e));
        return id;
    }

    void append(quint64 id, const char* data, qint64 size)
    {
        if (size <= 0)
            return;
        Entry& e = *find(id);
        if (e.extents.empty() && e.memory.size() + size <= kSmallBlob && m_memory + size <= kMemoryBlobs) {
            e.memory.append(data, size);
            m_memory += size;
            e.size += size;
            return;
        }
        QTemporaryFile& f = file();
        if (!f.seek(m_fileEnd) || f.write(data, size) != size)
            throw DbError(QStringLiteral("A blob átmeneti fájlja nem írható: %1 (%2)")
                              .arg(QDir::toNativeSeparators(f.fileName()), f.errorString()));
        if (!e.extents.empty() && e.extents.back().offset + e.extents.back().size == m_fileEnd)
            e.extents.back().size += size;
        else
            e.extents.push_back({m_fileEnd, size});
        e.file = m_file;
        m_fileEnd += size;
        e.size += size;
    }

    std::shared_ptr<Entry> find(quint64 id) const
    {
        const auto it = m_entries.find(id);
        if (it == m_entries.end())
            throw DbError(QStringLiteral("A blob már nem olvasható: a tranzakciója véget ért, vagy a sora "
                                         "elmúlt (azonosító: %1).")
                              .arg(id));
        return it->second;
    }

    bool isCreated(quint64 id) const
    {
        const auto it = m_entries.find(id);
        return it != m_entries.end() && it->second->created;
    }

    void free(quint64 id) noexcept
    {
        const auto it = m_entries.find(id);
        if (it == m_entries.end())
            return;
        m_memory -= it->second->memory.size();
        m_entries.erase(it);
        restartFileWhenEmpty();
    }

    void freeOwner(quint64 owner) noexcept
    {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second->owner == owner) {
                m_memory -= it->second->memory.size();
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        restartFileWhenEmpty();
    }

    /// Reads up to `max` bytes of `e` from `pos`.
    static qint64 read(const Entry& e, qint64 pos, char* data, qint64 max)
    {
        qint64 done = 0;
        if (pos < e.memory.size()) {
            done = std::min(max, e.memory.size() - pos);
            std::memcpy(data, e.memory.constData() + pos, size_t(done));
        }
        qint64 at = e.memory.size();
        for (const Extent& x : e.extents) {
            if (done >= max)
                break;
            const qint64 from = std::max(pos + done, at);
            if (from < at + x.size) {
                const qint64 n = std::min(max - done, at + x.size - from);
                if (!e.file->seek(x.offset + (from - at)) || e.file->read(data + done, n) != n)
                    throw DbError(
                        QStringLiteral("A blob átmeneti fájlja nem olvasható: %1 (%2)")
                            .arg(QDir::toNativeSeparators(e.file->fileName()), e.file->errorString()));
                done += n;
            }
            at += x.size;
        }
        return done;
    }

private:
    QTemporaryFile& file()
    {
        if (!m_file) {
            m_file =
                std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/dorvak-blobs-XXXXXX"));
            if (!m_file->open()) {
                const QString name = m_file->fileTemplate();
                const QString why = m_file->errorString();
                m_file.reset();
                throw DbError(QStringLiteral("A blobok átmeneti fájlja nem hozható létre: %1 (%2)")
                                  .arg(QDir::toNativeSeparators(name), why));
            }
            m_fileEnd = 0;
        }
        return *m_file;
    }

    void restartFileWhenEmpty() noexcept
    {
        bool inFile = false;
        for (const auto& [id, e] : m_entries)
            inFile = inFile || !e->extents.empty();
        if (!inFile && m_file) {
            m_file.reset(); // a reader still open keeps its own reference
            m_fileEnd = 0;
        }
    }

    quint64 m_next = 0;
    std::unordered_map<quint64, std::shared_ptr<Entry>> m_entries;
    std::shared_ptr<QTemporaryFile> m_file;
    qint64 m_fileEnd = 0;
    qint64 m_memory = 0;
};

inline BlobId toBlobId(quint64 id)
{
    return BlobId{qint32(quint32(id >> 32)), quint32(id & 0xffffffffu)};
}

inline quint64 fromBlobId(const BlobId& id)
{
    return (quint64(quint32(id.high)) << 32) | id.low;
}

} // namespace db::odbc
