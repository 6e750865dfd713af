#pragma once

// The room a folder's file system has left: what a long job checks before it writes, and what
// a write that ran out of room tells the operator.

#include <QString>

#include <stdexcept>

namespace os {

/// Bytes an ordinary writer may still put into the file system that holds `folder` (what the
/// system reserves for its administrator not counted); -1 when the system can't say.
qint64 freeBytes(const QString& folder);

/// Whether `code` (errno, or GetLastError() on Windows) means the file system ran out of room
/// (or the owner out of quota).
bool isFullCode(int code);

/// Whether the file system of `folder` has next to nothing left now: a write the server made
/// there and that failed ended for want of room. The server's own error does not carry the
/// system's code in a form a program can rely on.
bool looksFull(const QString& folder);

/// "A(z) „F” mappa megtelt (N MB szabad)." with what is free there now.
QString folderFullText(const QString& folder);

/// Why a write into `folder` failed, for a writer that has only the library's text (`reason`):
/// the folder's fullness when next to nothing is left there, else `reason`. Call it before the
/// half-written file is removed.
QString writeFailureReason(const QString& folder, const QString& reason);

/// `bytes` as the operator reads it: "12 MB", under a mebibyte "340 KB".
QString sizeText(qint64 bytes);

/// A job that would need more room than its folder has: thrown before anything is written.
class RoomShortError final : public std::runtime_error
{
public:
    RoomShortError(const QString& folder, qint64 needed, qint64 available);
    const QString& folder() const { return m_folder; }
    qint64 needed() const { return m_needed; }
    qint64 available() const { return m_available; }

private:
    QString m_folder;
    qint64 m_needed;
    qint64 m_available;
};

/// Throws RoomShortError when `folder` clearly lacks the room for `needed` bytes: the free
/// room is below the estimate. A folder whose room the system can't tell is let through.
void requireRoom(const QString& folder, qint64 needed);

} // namespace os
