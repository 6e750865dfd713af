#pragma once

// The page "Backup" and the full rebuild cycle: backups and restores of the main and the
// archive database through the data module, with the operator's questions in between.

#include <QString>

class TdmDorvak;

namespace maintenance {

/// "Mentés" of the page: after a Yes, backs up the database named in `editDatabasename` (the
/// page's file-name box; empty: the main database) into a new time-stamped ".gbk" beside the
/// main database, closes every connection and puts the backup's name into `editDatabasename`.
/// Errors of the service propagate and leave `editDatabasename` as it was.
void backupFromPage(TdmDorvak& dm, QString& editDatabasename);

/// "Visszatöltés" of the page: after a Yes, restores the backup file `editDatabasename` into a
/// new database "posta" + date + ".gdb" beside the main database. Errors propagate.
void restoreFromPage(TdmDorvak& dm, const QString& editDatabasename);

/// The rebuild cycle: after a Yes, each database (the main one, then the archive when it is a
/// different one) is backed up, moved out of the way under an "_old.gdb" name and, after
/// another Yes, restored under its own name. A move that fails is reported and the cycle goes
/// on; a failing backup or restore propagates. Ends with every connection closed.
void BackupAndRestore(TdmDorvak& dm);

} // namespace maintenance
