#include "platform/os/FileOps.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace os {
namespace {

#ifdef _WIN32

FileResult lastError()
{
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = n ? QString::fromWCharArray(buffer, int(n)).trimmed() : QString::number(code);
    LocalFree(buffer);
    return {false, int(code), text};
}

std::wstring native(const QString& path)
{
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
}

#else

FileResult errnoResult(int code)
{
    return {false, code, QString::fromLocal8Bit(std::strerror(code))};
}

/// Closes a descriptor on every way out; closing also drops a flock taken on it.
class Descriptor final
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    /// Closes now and tells whether that went well (a failed close may mean lost data).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

#endif

} // namespace

FileResult renameFile(const QString& from, const QString& to)
{
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists; Windows also
    // refuses to move a file another process holds open.
    if (!MoveFileExW(native(from).c_str(), native(to).c_str(), 0))
        return lastError();
    return {true, 0, {}};
#else
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return {true, 0, {}};
    if (errno != EINVAL && errno != ENOSYS)
        return errnoResult(errno);
    // The file system can't rename without replacing: a hard link fails on an existing name
    // just as well, and the old name goes afterwards.
    if (::link(src.constData(), dst.constData()) != 0)
        return errnoResult(errno);
    if (::unlink(src.constData()) != 0) {
        const int code = errno;
        ::unlink(dst.constData());
        return errnoResult(code);
    }
    return {true, 0, {}};
#endif
}

FileResult renameDatabaseFile(const QString& from, const QString& to)
{
#ifdef _WIN32
    return renameFile(from, to);
#else
    Descriptor fd(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return errnoResult(errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errnoResult(errno); // EWOULDBLOCK: an attachment still exists
    return renameFile(from, to);   // the lock goes with the descriptor
#endif
}

FileResult renameDatabaseFileWhenFree(const QString& from, const QString& to,
                                      std::chrono::milliseconds patience,
                                      const std::function<void(std::chrono::milliseconds)>& pause)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + patience;
    for (;;) {
        const FileResult r = renameDatabaseFile(from, to);
#ifdef _WIN32
        const bool held = r.code == ERROR_SHARING_VIOLATION || r.code == ERROR_LOCK_VIOLATION;
#else
        const bool held = r.code == EWOULDBLOCK;
#endif
        const auto now = steady_clock::now();
        if (r || !held || now >= deadline)
            return r;
        const milliseconds step =
            std::clamp(duration_cast<milliseconds>(deadline - now), milliseconds(1), milliseconds(100));
        if (pause)
            pause(step);
        else
            std::this_thread::sleep_for(step);
    }
}

FileResult replaceFile(const QString& from, const QString& to)
{
#ifdef _WIN32
    if (!MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return lastError();
    return {true, 0, {}};
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return errnoResult(errno);
    return {true, 0, {}};
#endif
}

FileResult removeFile(const QString& path)
{
#ifdef _WIN32
    if (!DeleteFileW(native(path).c_str()))
        return lastError();
    return {true, 0, {}};
#else
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return errnoResult(errno);
    return {true, 0, {}};
#endif
}

bool entryExists(const QString& path)
{
    if (path.isEmpty())
        return false;
#ifdef _WIN32
    // The attributes of a link are its own: a link to nothing still counts.
    return GetFileAttributesW(native(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
#endif
}

QString temporarySibling(const QString& path)
{
    // The process id keeps two programs apart, the counter two calls of one program, and the
    // random part a name left over by an earlier process that had the same id.
    static std::atomic<unsigned> counter{0};
    const qint64 pid = QCoreApplication::applicationPid();
    for (;;) {
        const QString name = path + QStringLiteral(".%1-%2-%3.tmp")
                                        .arg(pid)
                                        .arg(++counter)
                                        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        if (!entryExists(name))
            return name;
    }
}

FileResult copyFileNoReplace(const QString& from, const QString& to)
{
#ifdef _WIN32
    if (!CopyFileW(native(from).c_str(), native(to).c_str(), TRUE))
        return lastError();
    return {true, 0, {}};
#else
    const QByteArray dst = QFile::encodeName(to);
    Descriptor in(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return errnoResult(errno);
    struct stat st
    {
    };
    if (::fstat(in.get(), &st) != 0)
        return errnoResult(errno);
    Descriptor out(::open(dst.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
    if (out.get() < 0)
        return errnoResult(errno);

    auto fail = [&](int code) {
        out.close();
        ::unlink(dst.constData());
        return errnoResult(code);
    };
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return fail(errno);
            }
            done += w;
        }
    }
    // A database copy must be on disk before anyone relies on it.
    if (::fsync(out.get()) != 0)
        return fail(errno);
    if (!out.close()) {
        const int code = errno;
        ::unlink(dst.constData());
        return errnoResult(code);
    }
    return {true, 0, {}};
#endif
}

} // namespace os
