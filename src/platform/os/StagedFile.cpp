#include "platform/os/StagedFile.h"

#include "platform/os/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace os {

namespace {

#ifdef _WIN32
bool closeFd(int fd)
{
    return ::_close(fd) == 0;
}
#else
bool closeFd(int fd)
{
    return ::close(fd) == 0;
}
#endif

} // namespace

StagedFile::StagedFile(QString target) : m_target(std::move(target)) {}

StagedFile::~StagedFile()
{
    if (!m_committed)
        discard();
}

void StagedFile::discard()
{
    if (m_fd >= 0) {
        closeFd(m_fd);
        m_fd = -1;
    }
    if (!m_path.isEmpty())
        QFile::remove(m_path);
    if (!m_folder.isEmpty())
        QDir().rmdir(m_folder);
    m_path.clear();
    m_folder.clear();
}

std::optional<QString> StagedFile::closeDescriptor()
{
    if (m_fd < 0)
        return std::nullopt;
    const int fd = m_fd;
    m_fd = -1;
#ifdef _WIN32
    if (!closeFd(fd))
        return lastError().errorText;
#else
    if (!closeFd(fd))
        return errnoText(errno);
#endif
    return std::nullopt;
}

#ifdef _WIN32

std::optional<QString> StagedFile::create()
{
    const QFileInfo info(m_target);
    // TEMP is the user's own folder here; a fresh folder beside the target still keeps the
    // half-written file away from the name the operator's program opens.
    const QString folder = temporarySibling(info.absoluteFilePath());
    if (!CreateDirectoryW(nativePath(folder).c_str(), nullptr))
        return lastError().errorText;
    m_folder = folder;
    const QString path = QDir(folder).filePath(info.fileName());
    const int fd =
        ::_wopen(nativePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return lastError().errorText;
    m_path = path;
    m_fd = fd;
    return std::nullopt;
}

std::optional<QString> StagedFile::commit()
{
    if (const auto failed = closeDescriptor())
        return failed;
    const std::wstring target = nativePath(m_target);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return QStringLiteral("szimbolikus hivatkozás áll a helyén");
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return QStringLiteral("nem szabályos fájl, hanem mappa");
    }
    if (!MoveFileExW(nativePath(m_path).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return lastError().errorText;
    m_committed = true;
    RemoveDirectoryW(nativePath(m_folder).c_str());
    return std::nullopt;
}

#else

std::optional<QString> StagedFile::create()
{
    const QFileInfo info(m_target);
    // mkdtemp makes a fresh folder of mode 0700: nothing of another user can stand in it.
    QByteArray folder =
        QFile::encodeName(info.absolutePath()) + "/." + QFile::encodeName(info.fileName()) + "-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return errnoText(errno);
    m_folder = QFile::decodeName(folder);
    const QByteArray path = folder + '/' + QFile::encodeName(info.fileName());
    // The rows of a database are the operator's: readable by the owner alone, also once the
    // file lies in a shared folder.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errnoText(errno);
    m_path = QFile::decodeName(path);
    m_fd = fd;
    return std::nullopt;
}

std::optional<QString> StagedFile::commit()
{
    if (const auto failed = closeDescriptor())
        return failed;
    const QByteArray target = QFile::encodeName(m_target);
    struct stat st = {};
    if (::lstat(target.constData(), &st) == 0) {
        // A rename would replace a link, not write through it; still, a link or a foreign file
        // under the name means someone expects the export there, and the operator must hear it.
        if (S_ISLNK(st.st_mode))
            return QStringLiteral("szimbolikus hivatkozás áll a helyén");
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("nem szabályos fájl, hanem ") + fileKindText(st.st_mode);
        if (st.st_uid != ::geteuid())
            return QStringLiteral("más felhasználó fájlja áll a helyén");
    } else if (errno != ENOENT) {
        return errnoText(errno);
    }
    if (::rename(QFile::encodeName(m_path).constData(), target.constData()) != 0)
        return errnoText(errno);
    m_committed = true;
    ::rmdir(QFile::encodeName(m_folder).constData());
    return std::nullopt;
}

#endif

} // namespace os
