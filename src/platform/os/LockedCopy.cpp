#include "platform/os/LockedCopy.h"

#include "platform/os/SystemError.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace os {
namespace {

#ifndef _WIN32

constexpr off_t kChunk = off_t(16) << 20;

/// Copies `size` bytes of `in` from its start into `out`. In the kernel where the file system
/// allows it, else through a buffer. Writeback of each chunk starts at once, so the flush at
/// the end finds little left to write. 0 or an errno value (ECANCELED when `stopped` said so
/// before a chunk).
int copyBytes(int in, int out, off_t size, const std::function<bool()>& stopped)
{
    bool inKernel = true;
    std::vector<char> buffer;
    for (off_t done = 0; done < size;) {
        if (stopped && stopped())
            return ECANCELED;
        const off_t chunkStart = done;
        const off_t chunkEnd = std::min(size, done + kChunk);
        while (done < chunkEnd) {
            ssize_t n = -1;
            if (inKernel) {
                off_t from = done;
                off_t at = done;
                n = ::copy_file_range(in, &from, out, &at, size_t(chunkEnd - done), 0);
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                              errno == EPERM)) {
                    inKernel = false; // not across these file systems: read and write
                    continue;
                }
            } else {
                if (buffer.empty())
                    buffer.resize(1 << 20);
                n = ::pread(in, buffer.data(), std::min(buffer.size(), size_t(chunkEnd - done)), done);
                if (n > 0) {
                    for (ssize_t w = 0; w < n;) {
                        const ssize_t m = ::pwrite(out, buffer.data() + w, size_t(n - w), done + w);
                        if (m < 0) {
                            if (errno == EINTR)
                                continue;
                            return errno;
                        }
                        w += m;
                    }
                }
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0)
                return EIO; // the file got shorter under a lock that keeps writers out
            done += n;
        }
#ifdef __linux__
        ::sync_file_range(out, chunkStart, chunkEnd - chunkStart, SYNC_FILE_RANGE_WRITE);
#endif
    }
    return 0;
}

/// The new name in the folder is on disk too, not only the file's bytes.
void syncFolder(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

#endif

} // namespace

FileResult copyHeldFile(const DatabaseFileLock& lock, const QString& to, ExistingCopy existing,
                        const std::function<bool()>& stopped)
{
    if (!lock.held())
        return {false, 0, QStringLiteral("no lock is held")};
#ifdef _WIN32
    if (existing == ExistingCopy::Refuse && entryExists(to)) {
        SetLastError(ERROR_FILE_EXISTS);
        return lastError();
    }
    const HANDLE in = static_cast<HANDLE>(lock.nativeHandle());
    const QString temporary = temporarySibling(to);
    HANDLE out = CreateFileW(nativePath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return lastError();
    auto fail = [&] {
        const FileResult r = lastError();
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        DeleteFileW(nativePath(temporary).c_str());
        return r;
    };
    std::vector<char> buffer(4 << 20);
    LARGE_INTEGER offset{};
    for (;;) {
        if (stopped && stopped()) {
            SetLastError(ERROR_CANCELLED);
            return fail();
        }
        OVERLAPPED at{};
        at.Offset = DWORD(offset.QuadPart & 0xffffffff);
        at.OffsetHigh = DWORD(offset.QuadPart >> 32);
        DWORD n = 0;
        if (!ReadFile(in, buffer.data(), DWORD(buffer.size()), &n, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return fail();
        }
        if (n == 0)
            break;
        for (DWORD w = 0; w < n;) {
            DWORD m = 0;
            if (!WriteFile(out, buffer.data() + w, n - w, &m, nullptr))
                return fail();
            w += m;
        }
        offset.QuadPart += n;
    }
    if (stopped && stopped()) {
        SetLastError(ERROR_CANCELLED);
        return fail();
    }
    if (!FlushFileBuffers(out))
        return fail();
    const bool closed = CloseHandle(out);
    out = INVALID_HANDLE_VALUE;
    if (!closed)
        return fail();
    const DWORD flags =
        MOVEFILE_WRITE_THROUGH | (existing == ExistingCopy::Replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(nativePath(temporary).c_str(), nativePath(to).c_str(), flags))
        return fail();
    return {true, 0, {}};
#else
    // A copy that could only fail at its end is refused before a byte is copied.
    if (existing == ExistingCopy::Refuse && entryExists(to))
        return errnoResult(EEXIST);
    const int in = lock.descriptor();
    struct stat st
    {
    };
    if (::fstat(in, &st) != 0)
        return errnoResult(errno);
    const QString temporary = temporarySibling(to);
    const QByteArray tmp = QFile::encodeName(temporary);
    Descriptor out(::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
    if (out.get() < 0)
        return errnoResult(errno);
    auto fail = [&](int code) {
        out.close();
        ::unlink(tmp.constData());
        return errnoResult(code);
    };
    if (const int code = copyBytes(in, out.get(), st.st_size, stopped))
        return fail(code);
    // A stop after the last chunk: the whole copy goes too, never half a job done.
    if (stopped && stopped())
        return fail(ECANCELED);
    // A database copy must be on disk before anyone relies on it.
    if (::fsync(out.get()) != 0)
        return fail(errno);
    if (!out.close())
        return fail(errno);
    const FileResult placed =
        existing == ExistingCopy::Replace ? replaceFile(temporary, to) : renameFile(temporary, to);
    if (!placed) {
        ::unlink(tmp.constData());
        return placed;
    }
    syncFolder(to);
    return {true, 0, {}};
#endif
}

} // namespace os
