#include "platform/os/RegularFile.h"

#include "platform/os/FileOps.h"
#include "platform/os/FolderSpace.h"
#include "platform/os/SystemError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

/// Removes the temporary files of `base`'s earlier rewrites that a killed process left in
/// `folder` (their names carry the writer's process id; a live writer's file stays).
void removeDeadRewrites(const QByteArray& folder, const QByteArray& base)
{
    const QRegularExpression name(QStringLiteral("\\A\\.") +
                                  QRegularExpression::escape(QFile::decodeName(base)) +
                                  QStringLiteral("\\.(\\d+)-[0-9a-z]+\\.tmp\\z"));
    const QDir dir(QFile::decodeName(folder));
    for (const QString& entry : dir.entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch m = name.match(entry);
        if (!m.hasMatch())
            continue;
        if (!processGone(m.captured(1).toLongLong()))
            continue;
        ::unlink(QFile::encodeName(dir.filePath(entry)).constData());
    }
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

RegularFileContent readRegularFile(const QString& path, qint64 maxSize)
{
    RegularFileContent result;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO that has no writer returns at once instead of waiting for one.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            result.status = RegularFileContent::Status::Missing;
        } else {
            result.status = RegularFileContent::Status::Failed;
            result.reason = errnoText(error);
        }
        return result;
    }
    Descriptor file(fd);
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        result.status = RegularFileContent::Status::Failed;
        result.reason = errnoText(errno);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.status = RegularFileContent::Status::NotRegular;
        result.reason = fileKindText(st.st_mode);
        return result;
    }
    if (st.st_size > maxSize) {
        result.status = RegularFileContent::Status::TooLarge;
        return result;
    }
    // The size is only a hint: the file may grow while it is read, so read to its end, but never
    // more than one byte past the limit.
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size) + 1);
    char chunk[65536];
    for (;;) {
        const qint64 room = maxSize + 1 - bytes.size();
        if (room <= 0)
            break;
        const ssize_t n = ::read(fd, chunk, size_t(qMin<qint64>(room, qint64(sizeof chunk))));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.status = RegularFileContent::Status::Failed;
            result.reason = errnoText(errno);
            return result;
        }
        if (n == 0)
            break;
        bytes.append(chunk, n);
    }
    if (bytes.size() > maxSize) {
        result.status = RegularFileContent::Status::TooLarge;
        return result;
    }
    result.status = RegularFileContent::Status::Ok;
    result.bytes = std::move(bytes);
    return result;
}

std::optional<QString> rewriteFile(const QString& path, const QByteArray& bytes)
{
    QByteArray target = QFile::encodeName(path);
    if (target.isEmpty())
        return errnoText(ENOENT);
    // A link stays a link: the file it points at is the one replaced.
    if (char* real = ::realpath(target.constData(), nullptr)) {
        target = real;
        std::free(real);
    }

    struct stat st = {};
    const bool exists = ::stat(target.constData(), &st) == 0;
    if (!exists && errno != ENOENT)
        return errnoText(errno);
    if (exists) {
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("nem szabályos fájl, hanem ") + fileKindText(st.st_mode);
        // Root passes every access check; the file's own bits still say it is not to be written.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            return QStringLiteral("a fájl írásvédett (hozzáférés megtagadva)");
        // The rename needs only the folder's permission; the file's own must be asked for.
        if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
            return errnoText(errno);
    }

    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArray(".")
                              : slash == 0 ? QByteArray("/")
                                           : target.first(slash);
    const QByteArray base = slash < 0 ? target : target.sliced(slash + 1);
    // A write killed halfway left its temporary file: nothing else would ever remove it.
    removeDeadRewrites(folder, base);
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/." + base + '.' + QByteArray::number(QCoreApplication::applicationPid()) + '-' +
               QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        // 0666 as any new file: the umask decides for a file that did not exist.
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return errnoText(errno);
    }
    if (fd < 0)
        return errnoText(EEXIST);
    Descriptor file(fd);
    auto fail = [&](const QString& reason) -> std::optional<QString> {
        if (file.get() >= 0)
            file.close();
        ::unlink(temp.constData());
        return reason;
    };
    // A full folder is named with what is free there, which tells the operator what to do.
    auto writeFailed = [&](int code) {
        const QString reason = isFullCode(code) ? folderFullText(QFile::decodeName(folder)) : errnoText(code);
        return fail(reason);
    };

    if (exists) {
        // Owner first: a change of owner clears the set-id bits, which the mode then restores.
        struct stat own = {};
        if (::fstat(fd, &own) != 0)
            return fail(errnoText(errno));
        if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0)
            return fail(QStringLiteral("a fájl tulajdonosa nem tartható meg (") + errnoText(errno) +
                        QLatin1Char(')'));
        if (::fchmod(fd, st.st_mode & 07777) != 0)
            return fail(errnoText(errno));
    }
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        return writeFailed(errno);
    if (!file.close())
        return writeFailed(errno);
    if (::rename(temp.constData(), target.constData()) != 0)
        return fail(errnoText(errno));
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

} // namespace os
