#pragma once

// Holding a database file while the program moves it: the Firebird server keeps an exclusive
// flock on a database file while any attachment exists, and refuses to attach a file whose
// lock someone else holds. So a lock taken here tells that no attachment exists, and keeps one
// from being made until it is released.

#include "platform/os/FileOps.h"

#include <QString>

#include <chrono>
#include <functional>

namespace os {

/// The lock on one database file, released when the object goes.
class DatabaseFileLock final
{
public:
    DatabaseFileLock() = default;
    ~DatabaseFileLock();
    DatabaseFileLock(const DatabaseFileLock&) = delete;
    DatabaseFileLock& operator=(const DatabaseFileLock&) = delete;

    /// Takes the lock on `path`. Fails with the system's code and text when the file cannot be
    /// opened or another holder has it (POSIX: EWOULDBLOCK while the server has an attachment;
    /// Windows: a sharing violation while any program has the file open). While it is held
    /// elsewhere (a server lingering on a database it has just closed) it tries again until
    /// `patience` has passed, calling `pause` with the time to wait between tries (empty: sleep).
    FileResult acquire(const QString& path, std::chrono::milliseconds patience = {},
                       const std::function<void(std::chrono::milliseconds)>& pause = {});
    bool held() const;
    /// The file's name as it is now.
    const QString& path() const { return m_path; }
#ifdef _WIN32
    /// The handle the lock is held through: the only way to read the file while it is held.
    void* nativeHandle() const { return m_handle; }
#else
    /// The descriptor the lock is held through (-1 when none), for reading the file while held.
    int descriptor() const { return m_fd; }
#endif

    /// Moves the held file to `to` in one rename that fails when `to` exists; the lock stays
    /// with the file, which is then held under its new name.
    FileResult moveTo(const QString& to);

    void release() noexcept;

private:
    FileResult tryAcquire(const QString& path);

    QString m_path;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

/// True when a failed acquire means that someone else holds the file (the server, while an
/// attachment exists), not that it is missing or unreadable.
bool heldElsewhere(const FileResult& failure);

/// True when `a` and `b` name one and the same existing file (links followed, and on Windows
/// whatever letter case the names have).
bool sameFile(const QString& a, const QString& b);

} // namespace os
