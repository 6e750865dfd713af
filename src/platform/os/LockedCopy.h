#pragma once

// Copies of a database file taken while the program holds the file's lock: no server has the
// file open, and none can open it and write into it while the copy runs, so a copy is never
// torn. Reading goes through the lock's own open file (on Windows nothing else may open it).

#include "platform/os/DatabaseFileLock.h"
#include "platform/os/FileOps.h"

#include <QString>

#include <functional>

namespace os {

/// What a copy does with a file that already stands under its name.
enum class ExistingCopy {
    Replace, ///< a complete copy takes the name in one rename
    Refuse   ///< the copy fails (the system's "file exists"), the file stays as it was
};

/// Copies the file that `lock` holds to `to` while the lock stays held. The copy is written
/// under a temporary name beside `to`, put on disk, and only then takes the name `to`, so a
/// half-made copy never stands under it; a failed copy leaves nothing behind. Fails when no
/// lock is held. `stopped`, when given, is asked before every chunk and once more before the
/// copy takes its name: a yes ends the copy as failed (the system's "canceled"), its partial
/// copy removed.
FileResult copyHeldFile(const DatabaseFileLock& lock, const QString& to, ExistingCopy existing,
                        const std::function<bool()>& stopped = {});

} // namespace os
