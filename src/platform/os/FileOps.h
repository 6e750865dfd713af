#pragma once

// File moves that never overwrite, and the guard that keeps a database file from being moved
// under a server that still has it open.

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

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

/// Like renameDatabaseFile, but while someone holds the file (a server lingering on a database
/// it has just closed) it tries again until `patience` has passed, calling `pause` with the
/// time to wait between tries (empty: sleep). Other failures end it at once.
FileResult renameDatabaseFileWhenFree(const QString& from, const QString& to,
                                      std::chrono::milliseconds patience,
                                      const std::function<void(std::chrono::milliseconds)>& pause = {});

/// Renames `from` to `to`, replacing a file that `to` names: only for a file the program
/// itself keeps under a fixed name.
FileResult replaceFile(const QString& from, const QString& to);

/// Removes the file (or link) `path`.
FileResult removeFile(const QString& path);

/// Copies `from` to a new file `to`; fails when `to` exists (a partial copy is removed).
FileResult copyFileNoReplace(const QString& from, const QString& to);

/// True when anything at all stands under `path`: a file, a folder, a link, also one that
/// points nowhere.
bool entryExists(const QString& path);

/// A name beside `path` (the same folder, `path` with a suffix) under which nothing stands
/// now, for a file that takes `path`'s place only once it is complete. Two calls, also of two
/// processes, never give the same name.
QString temporarySibling(const QString& path);

/// Whether `pid` names a process that is no longer running (never this one): a temporary file
/// whose name carries it has lost its writer. On Windows always false: nothing is taken away.
bool processGone(qint64 pid);

/// How a caller waits a moment (the window's caller keeps its event loop running meanwhile).
using Pause = std::function<void(std::chrono::milliseconds)>;

/// Removes from `folder` the temporary siblings (temporarySibling's names) that a process no
/// longer running left behind, a killed program's half-written backup or half-restored
/// database, say, skipping any file a server still holds or still writes (looked at twice,
/// half a second apart, through `pause`; a plain sleep when empty). Returns the names removed;
/// `held` (when given) receives those of a dead process that a server still has open or still
/// writes: a restore or a backup the killed program started and the server still runs, say.
QStringList removeDeadTemporaries(const QString& folder, QStringList* held = nullptr,
                                  const Pause& pause = {});

} // namespace os
