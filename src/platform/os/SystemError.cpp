/*
 * Turns failed system calls into results and text, with one half compiled for Windows and the
 * other for POSIX systems. On Windows the error is fetched from the thread's last-error value;
 * elsewhere the caller passes the errno value in, so it must save it before another call changes
 * it. The POSIX half also names file kinds and owns descriptors.
 */
#include "platform/os/SystemError.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace os {

#ifdef _WIN32

FileResult lastError()
{
    // Read before anything else, because the calls below may replace the thread's last error.
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
    // the cast of a pointer to the pointer. LocalFree() below releases it.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // A length of 0 means no message was found, so the number itself becomes the text; trimmed()
    // drops the line break that system messages end with.
    QString text = n ? QString::fromWCharArray(buffer, int(n)).trimmed() : QString::number(code);
    LocalFree(buffer);
    return {false, int(code), text};
}

std::wstring nativePath(const QString& path)
{
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
}

#else

FileResult errnoResult(int code)
{
    return {false, code, QString::fromLocal8Bit(std::strerror(code))};
}

QString errnoText(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
        return QStringLiteral("hozzáférés megtagadva");
    case EROFS:
        return QStringLiteral("csak olvasható fájlrendszer");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("nincs elég hely a lemezen");
    case ENOENT:
        return QStringLiteral("a fájl vagy a mappája nem létezik");
    case ENOTDIR:
        return QStringLiteral("az elérési út egy tagja nem mappa");
    case EWOULDBLOCK:
        return QStringLiteral("egy másik program írásra zárolja");
    case EISDIR:
        return QStringLiteral("ez egy mappa");
    case ELOOP:
        return QStringLiteral("túl sok egymásba mutató szimbolikus hivatkozás");
    case ENAMETOOLONG:
        return QStringLiteral("túl hosszú név");
    case EIO:
        return QStringLiteral("lemezhiba (I/O hiba)");
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}

QString fileKindText(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("mappa");
    if (S_ISFIFO(mode))
        return QStringLiteral("FIFO (csővezeték)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("eszközfájl");
    if (S_ISSOCK(mode))
        return QStringLiteral("socket");
    return QStringLiteral("különleges fájl");
}

Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Descriptor::close()
{
    const int fd = m_fd;
    // Cleared before closing, so the destructor can't close the same number again after the system
    // has given it to another file. A second call closes -1 and returns false.
    m_fd = -1;
    return ::close(fd) == 0;
}

#endif

} // namespace os
