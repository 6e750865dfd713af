#pragma once

// The page "Backup" and the full rebuild cycle: backups and restores of the main and the
// archive database through the data module, with the operator's questions in between.

#include <QString>
#include <QStringList>

class TdmDorvak;

namespace maintenance {

/// What an operation did to the data module's connections and to the database files, kept up
/// to date as it goes, so that the caller knows it also when the operation ends on an error.
struct DatabaseState
{
    /// Every connection was closed (ADODisconnection ran).
    bool disconnected = false;
    /// Databases that are not under their own names now (moved away and not restored).
    QStringList movedAway;

    /// Every connection was closed and every database is under its own name again: the
    /// connections can be opened as at start-up.
    bool reconnectable() const { return disconnected && movedAway.isEmpty(); }
};

/// "Mentés" of the page: after a Yes, backs up the database named in `editDatabasename` (the
/// page's file-name box; empty: the main database) into a new time-stamped ".gbk" beside the
/// main database, closes every connection and puts the backup's name into `editDatabasename`.
/// Errors of the service propagate and leave `editDatabasename` as it was.
void backupFromPage(TdmDorvak& dm, QString& editDatabasename, DatabaseState& state);

/// "Visszatöltés" of the page: after a Yes, restores the backup file `editDatabasename` into a
/// new database "posta" + date + ".gdb" beside the main database. Errors propagate.
void restoreFromPage(TdmDorvak& dm, const QString& editDatabasename);

/// The rebuild cycle: after a Yes, each database (the main one, then the archive when it is a
/// different one) is backed up, moved out of the way under an "_old.gdb" name and, after
/// another Yes, restored under its own name. A move that fails is reported and the cycle goes
/// on; a failing backup or restore propagates (a failed restore's error also names the old
/// database and the backup file). Ends with every connection closed.
void BackupAndRestore(TdmDorvak& dm, DatabaseState& state);

} // namespace maintenance
