/*
 * Opens one regular file and hands out its bytes in order, with one implementation for Windows and
 * one for POSIX. Each constructor opens first and then checks the open handle or descriptor, not
 * the name, so the check and the later reads concern the same file even if the name changes
 * meanwhile. Reads advance the system's file position, so each call continues where the last one
 * ended. Failures leave as InputFileError with a text built by failure().
 */
#include "platform/os/InputFile.h"

#include "platform/os/SystemError.h"

#include <QFile>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace os {

namespace {

QString failure(const QString& path, const QString& reason)
{
    return QStringLiteral("A fájl nem olvasható: ") + path + QStringLiteral(" (") + reason + QLatin1Char(')');
}

#ifndef _WIN32
QString notAFile(mode_t mode)
{
    return QStringLiteral("ez egy ") + fileKindText(mode) + QStringLiteral(", nem fájl");
}
#endif

} // namespace

#ifdef _WIN32

InputFile::InputFile(const QString& path) : m_path(path)
{
    if (path.isEmpty())
        throw InputFileError(failure(path, QStringLiteral("nincs megadva a fájl neve")));
    const std::wstring name = nativePath(path);
    // Readers may share the file, writers may not: what is read is one version of it.
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw InputFileError(failure(path, lastError().errorText));
    m_handle = h;
    // No destructor runs for a constructor that throws, so each failure path from here on closes
    // the handle itself.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        m_handle = nullptr;
        throw InputFileError(failure(path, QStringLiteral("nem szabályos fájl")));
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h, &size)) {
        // The reason is taken before CloseHandle, which may replace the thread's last error.
        const QString reason = lastError().errorText;
        ::CloseHandle(h);
        m_handle = nullptr;
        throw InputFileError(failure(path, reason));
    }
    m_size = size.QuadPart;
}

InputFile::~InputFile()
{
    if (m_handle)
        ::CloseHandle(static_cast<HANDLE>(m_handle));
}

qint64 InputFile::read(char* data, qint64 max)
{
    qint64 done = 0;
    while (done < max) {
        DWORD n = 0;
        // ReadFile counts in 32 bits, so one request is capped at 1 GiB; a larger max takes
        // several rounds.
        const DWORD want = DWORD(std::min<qint64>(max - done, 1 << 30));
        if (!::ReadFile(static_cast<HANDLE>(m_handle), data + done, want, &n, nullptr))
            throw InputFileError(failure(m_path, lastError().errorText));
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

#else

InputFile::InputFile(const QString& path) : m_path(path)
{
    if (path.isEmpty())
        throw InputFileError(failure(path, QStringLiteral("nincs megadva a fájl neve")));
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO without a writer must not hold the program at open.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw InputFileError(failure(path, errnoText(errno)));
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        // close() may change errno, so the code is kept first.
        const int error = errno;
        ::close(fd);
        throw InputFileError(failure(path, errnoText(error)));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw InputFileError(failure(path, notAFile(st.st_mode)));
    }
    // Readers share the lock; a writer that holds an exclusive one keeps us out.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        throw InputFileError(failure(path, errnoText(error)));
    }
    // Back to blocking reads of a regular file.
    const int flags = ::fcntl(fd, F_GETFL);
    // F_GETFL gives -1 on failure, which must not be written back as flags; the descriptor then
    // stays as it was opened.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    // Stored last: the failure paths above close fd themselves, since the destructor does not run
    // after a throw.
    m_fd = fd;
    m_size = qint64(st.st_size);
}

InputFile::~InputFile()
{
    if (m_fd >= 0)
        ::close(m_fd); // drops the flock too
}

qint64 InputFile::read(char* data, qint64 max)
{
    qint64 done = 0;
    // One read may bring less than asked. With max 100, reads of 60 and 40 return 100, while 60
    // and then 0 return 60.
    while (done < max) {
        const ssize_t n = ::read(m_fd, data + done, size_t(max - done));
        // A signal came before any byte was read; done is unchanged, so the same request is
        // repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw InputFileError(failure(m_path, errnoText(errno)));
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

#endif

} // namespace os
