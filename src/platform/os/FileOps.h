#pragma once

// File moves that never overwrite, and the guard that keeps a database file from being moved
// under a server that still has it open.

#include <QString>

namespace os {

/// How a file operation ended: the system's error code and its text on failure.
struct FileResult
{
    bool ok = false;
    int code = 0;      ///< errno (POSIX) or GetLastError() (Windows); 0 on success
    QString errorText; ///< the system's text for `code`; empty on success

    explicit operator bool() const { return ok; }
};

/// Renames (moves) `from` to `to` in one step; fails, changing nothing, when `to` exists.
FileResult renameFile(const QString& from, const QString& to);

/// Renames a database file like renameFile, but only when no server holds it open: the
/// Firebird server keeps an exclusive flock on the file while any attachment exists, so a
/// non-blocking probe that fails counts as a failed rename. The lock is kept during the
/// rename, so no client can attach in between.
FileResult renameDatabaseFile(const QString& from, const QString& to);

/// Copies `from` to a new file `to`; fails when `to` exists (a partial copy is removed).
FileResult copyFileNoReplace(const QString& from, const QString& to);

} // namespace os
