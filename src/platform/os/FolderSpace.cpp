/*
 * Asks the system for the free room of a folder's file system and turns the answer into yes-or-no
 * decisions and Hungarian messages. looksFull, folderFullText and requireRoom each query freeBytes
 * anew, so two of them in a row may see different figures. A failed query, -1, counts neither as
 * full nor as short of room.
 */
#include "platform/os/FolderSpace.h"

#include <QDir>
#include <QFile>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sys/statvfs.h>
#endif

namespace os {

namespace {

constexpr qint64 kMiB = 1024 * 1024;

/// Below this the folder counts as full: less than a few database pages of 16 KiB, too little
/// for any job of this program to have ended normally.
constexpr qint64 kNextToNothing = 256 * 1024;

QString megabytesUp(qint64 bytes)
{
    return QString::number((bytes + kMiB - 1) / kMiB);
}

QString megabytesDown(qint64 bytes)
{
    return QString::number(bytes / kMiB);
}

QString roomShortText(const QString& folder, qint64 needed, qint64 available)
{
    return QStringLiteral("Nincs elég szabad hely a(z) %1 mappában: kb. %2 MB kell, %3 MB szabad.")
        .arg(QDir::toNativeSeparators(QDir::cleanPath(folder)), megabytesUp(needed),
             megabytesDown(available));
}

} // namespace

qint64 freeBytes(const QString& folder)
{
#ifdef _WIN32
    ULARGE_INTEGER available{};
    const std::wstring path = QDir::toNativeSeparators(QDir::cleanPath(folder)).toStdWString();
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr))
        return -1;
    return qint64(available.QuadPart);
#else
    struct statvfs st = {};
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return -1;
    // f_bavail counts blocks of f_frsize bytes; both are widened first so the product can't
    // overflow a narrower type.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
#endif
}

bool isFullCode(int code)
{
#ifdef _WIN32
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
#else
    return code == ENOSPC || code == EDQUOT;
#endif
}

bool looksFull(const QString& folder)
{
    const qint64 available = freeBytes(folder);
    return available >= 0 && available < kNextToNothing;
}

QString sizeText(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("ismeretlen");
    // Whole KB, rounded down: 1048575 bytes give "1023 KB", anything under 1024 gives "0 KB".
    if (bytes < kMiB)
        return QString::number(bytes / 1024) + QStringLiteral(" KB");
    return megabytesDown(bytes) + QStringLiteral(" MB");
}

QString folderFullText(const QString& folder)
{
    return QStringLiteral("A(z) „%1” mappa megtelt (%2 szabad).")
        .arg(QDir::toNativeSeparators(QDir::cleanPath(folder)), sizeText(freeBytes(folder)));
}

QString writeFailureReason(const QString& folder, const QString& reason)
{
    return looksFull(folder) ? folderFullText(folder) : reason;
}

RoomShortError::RoomShortError(const QString& folder, qint64 needed, qint64 available)
    : std::runtime_error(roomShortText(folder, needed, available).toStdString()), m_folder(folder),
      m_needed(needed), m_available(available)
{
}

void requireRoom(const QString& folder, qint64 needed)
{
    const qint64 available = freeBytes(folder);
    // An exact fit passes. Nothing is reserved, so the room may still shrink before the job
    // writes.
    if (available >= 0 && available < needed)
        throw RoomShortError(folder, needed, available);
}

} // namespace os
