#include "platform/os/FileOps.h"

#include "platform/os/DatabaseFileLock.h"
#include "platform/os/SystemError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace os {

FileResult renameFile(const QString& from, const QString& to)
{
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists; Windows also
    // refuses to move a file another process holds open.
    if (!MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(), 0))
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
    return renameDatabaseFileWhenFree(from, to, std::chrono::milliseconds(0));
}

FileResult renameDatabaseFileWhenFree(const QString& from, const QString& to,
                                      std::chrono::milliseconds patience,
                                      const std::function<void(std::chrono::milliseconds)>& pause)
{
    // The lock is kept during the rename, so no client can attach in between.
    DatabaseFileLock lock;
    if (const FileResult r = lock.acquire(from, patience, pause); !r)
        return r;
    return lock.moveTo(to);
}

FileResult replaceFile(const QString& from, const QString& to)
{
#ifdef _WIN32
    if (!MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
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
    if (!DeleteFileW(nativePath(path).c_str()))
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
    return GetFileAttributesW(nativePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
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

bool processGone(qint64 pid)
{
#ifdef _WIN32
    Q_UNUSED(pid);
    return false;
#else
    return pid > 0 && pid != QCoreApplication::applicationPid() && ::kill(pid_t(pid), 0) != 0 &&
           errno == ESRCH;
#endif
}

QStringList removeDeadTemporaries(const QString& folder, QStringList* held, const Pause& pause)
{
    QStringList removed;
#ifndef _WIN32
    static const QRegularExpression name(QStringLiteral("^.+\\.(\\d+)-\\d+-[0-9a-f]{8}\\.tmp$"));
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    struct Candidate
    {
        QString path;
        std::unique_ptr<Descriptor> fd;
        off_t size;
        struct timespec changed;
    };
    std::vector<Candidate> candidates;
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch m = name.match(entry);
        if (!m.hasMatch())
            continue;
        // A live process (ours or another program's) may still be writing it.
        if (!processGone(m.captured(1).toLongLong()))
            continue;
        const QString path = dir.filePath(entry);
        auto fd = std::make_unique<Descriptor>(
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd->get() < 0)
            continue;
        struct stat st
        {
        };
        // Only a plain file of ours is taken away, never a pipe or a device put under such a name.
        if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The server holds a database it has open with an exclusive flock: that one stays.
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
            if (held)
                *held << path;
            continue;
        }
        candidates.push_back({path, std::move(fd), st.st_size, st.st_mtim});
    }
    if (candidates.empty())
        return removed;
    // A backup the server still writes for a killed program holds no lock, but it grows: a
    // file that changes over a short look is left to its writer.
    constexpr std::chrono::milliseconds look(500);
    if (pause)
        pause(look);
    else
        std::this_thread::sleep_for(look);
    for (const Candidate& c : candidates) {
        struct stat st
        {
        };
        const QByteArray native = QFile::encodeName(c.path);
        if (::fstat(c.fd->get(), &st) != 0)
            continue;
        if (st.st_size != c.size || st.st_mtim.tv_sec != c.changed.tv_sec ||
            st.st_mtim.tv_nsec != c.changed.tv_nsec) {
            if (held)
                *held << c.path;
            continue;
        }
        // Only the very file looked at goes, not another one put under its name meanwhile.
        struct stat now
        {
        };
        if (::lstat(native.constData(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev &&
            ::unlink(native.constData()) == 0)
            removed << c.path;
    }
#else
    Q_UNUSED(folder);
    Q_UNUSED(held);
    Q_UNUSED(pause);
#endif
    return removed;
}

FileResult copyFileNoReplace(const QString& from, const QString& to)
{
#ifdef _WIN32
    if (!CopyFileW(nativePath(from).c_str(), nativePath(to).c_str(), TRUE))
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
