/*
 * Takes an exclusive hold on a database file without blocking, and can wait for another holder to
 * let go. acquire repeats tryAcquire for as long as heldElsewhere finds the error code worth
 * another try. The open handle or descriptor is the lock itself, so moveTo renames the file while
 * it stays open, and release closes it.
 */
#include "platform/os/DatabaseFileLock.h"

#include "platform/os/SystemError.h"

#include <QFile>

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace os {
namespace {

#ifdef _WIN32
struct Identity
{
    // Without this flag two names that both fail to open would compare equal, all fields being
    // zero.
    bool ok = false;
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
};

Identity identity(const QString& path)
{
    // Asking for no access rights lets this open succeed even while another handle shares nothing.
    HANDLE h =
        CreateFileW(nativePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok)
        return {};
    return {true, info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}
#endif

} // namespace

DatabaseFileLock::~DatabaseFileLock()
{
    release();
}

FileResult DatabaseFileLock::acquire(const QString& path, std::chrono::milliseconds patience,
                                     const std::function<void(std::chrono::milliseconds)>& pause)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + patience;
    for (;;) {
        const FileResult r = tryAcquire(path);
        const auto now = steady_clock::now();
        // With zero patience the deadline has come by the first check, so the file is tried once.
        if (r || !heldElsewhere(r) || now >= deadline)
            return r;
        // A patience of 250 ms gives waits of about 100, 100 and 50 ms, then a last try; the 1 ms
        // floor replaces a remainder truncated to zero.
        const milliseconds step =
            std::clamp(duration_cast<milliseconds>(deadline - now), milliseconds(1), milliseconds(100));
        if (pause)
            pause(step);
        else
            std::this_thread::sleep_for(step);
    }
}

FileResult DatabaseFileLock::tryAcquire(const QString& path)
{
    // An earlier lock goes first, so a failed try leaves nothing held, not even the former file.
    release();
#ifdef _WIN32
    // Sharing nothing but deletion: a server that has the file open makes this fail, and while
    // the handle lives no server can open it; renaming stays possible.
    HANDLE h = CreateFileW(nativePath(path).c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastError();
    m_handle = h;
#else
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errnoResult(errno);
    // LOCK_NB makes flock fail at once; the code is saved because close may overwrite errno.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno; // EWOULDBLOCK: an attachment exists
        ::close(fd);
        return errnoResult(code);
    }
    m_fd = fd;
#endif
    m_path = path;
    return {true, 0, {}};
}

bool DatabaseFileLock::held() const
{
#ifdef _WIN32
    return m_handle != nullptr;
#else
    return m_fd >= 0;
#endif
}

FileResult DatabaseFileLock::moveTo(const QString& to)
{
    if (!held())
        return {false, 0, QStringLiteral("no lock is held")};
    // The path changes only after a successful rename; on failure the lock stays under the old
    // name.
    const FileResult r = renameFile(m_path, to);
    if (r)
        m_path = to;
    return r;
}

void DatabaseFileLock::release() noexcept
{
#ifdef _WIN32
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
#else
    // Closing the descriptor drops the flock.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
#endif
    m_path.clear();
}

bool heldElsewhere(const FileResult& failure)
{
#ifdef _WIN32
    return failure.code == ERROR_SHARING_VIOLATION || failure.code == ERROR_LOCK_VIOLATION;
#else
    return failure.code == EWOULDBLOCK || failure.code == EAGAIN;
#endif
}

bool sameFile(const QString& a, const QString& b)
{
#ifdef _WIN32
    const Identity x = identity(a);
    const Identity y = identity(b);
    return x.ok && y.ok && x.volume == y.volume && x.high == y.high && x.low == y.low;
#else
    struct stat x
    {
    };
    struct stat y
    {
    };
    // A name that can't be resolved matches nothing, not even itself.
    if (::stat(QFile::encodeName(a).constData(), &x) != 0 ||
        ::stat(QFile::encodeName(b).constData(), &y) != 0)
        return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

} // namespace os
