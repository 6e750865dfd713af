#pragma once

// The scheduler's backup (the program dorvak-mentes): each configured database backed up
// beside itself under a time-stamped name of its own, optionally proven restorable, the oldest
// of its own backups removed, one summary line a database and an exit code a scheduler reads.

#include <QString>
#include <QStringList>

#include <functional>

class TdmDorvak;

namespace maintenance {

/// Exit codes of the scheduler's backup; where several apply, DatabaseUnreachable wins over
/// BackupNotWritten, and that over BackupNotVerified.
enum UnattendedExit : int {
    kUnattendedDone = 0,           ///< every backup written (and verified where asked)
    kBackupNotWritten = 1,         ///< name taken, folder missing or not writable, no room
    kDatabaseUnreachable = 2,      ///< a database could not be reached or the connection was lost
    kBackupNotVerified = 4,        ///< a backup did not restore to the records it wrote
    kUnattendedUnknownOption = 64, ///< EX_USAGE: a mistyped switch must not read as success
};

/// The more serious of two exit codes, by the order above.
int worseExit(int a, int b);

/// What the command line asks for.
struct UnattendedOptions
{
    bool verify = false; ///< restore each backup into a scratch database and compare the counts
    int keep = 0;        ///< 0: remove nothing; N: keep the N newest of the program's own backups
};

/// The command line read: `problem` is empty, or the one line naming the parameter that is
/// not understood (control characters escaped, a long one cut).
struct UnattendedCommandLine
{
    UnattendedOptions options;
    QString problem;
};

/// Reads the parameters after the program's name: "-verify" and "-keep N" (N ≥ 1), in any
/// order, each at most once.
UnattendedCommandLine parseUnattendedArguments(const QStringList& arguments);

/// The names of this program's backups: prefix + 14 digits + ".gbk", nothing else.
inline constexpr char kAutoPrefix[] = "dorvak_auto";
inline constexpr char kAutoArchivePrefix[] = "dorvak_auto_arc";

/// Whether `fileName` (a name without folder) is one of the program's backups with `prefix`.
bool isOwnBackupName(const QString& fileName, const QString& prefix);

/// Removes from `folder` the oldest regular files (never a link, a folder or anything else)
/// whose names are the program's backups with `prefix` until `keep` remain. Returns a line for
/// each file that could not be removed.
QStringList removeOldBackups(const QString& folder, const QString& prefix, int keep);

/// Calls between the steps, for tests that change the world at a chosen moment.
struct UnattendedHooks
{
    /// The backup `backupFile` has its name and its check is about to begin.
    std::function<void(const QString& backupFile)> beforeCheck;
};

/// Backs up the main database and, when kd.ini names another one, the archive, through the
/// data module's guarded backup (its settings must have been read: readSettings). Each
/// database's summary line goes to `say`. Returns the exit code. A stop (os::StopRequest)
/// leaves the running job ended and nothing of it behind, and propagates as os::StoppedByUser.
int runUnattendedBackup(TdmDorvak& dm, const UnattendedOptions& options,
                        const std::function<void(const QString& line)>& say,
                        const UnattendedHooks& hooks = {});

} // namespace maintenance
