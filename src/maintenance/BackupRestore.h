#pragma once

// The page "Backup" and the full rebuild cycle: backups and restores of the main and the
// archive database through the data module, with the operator's questions in between.

#include "maintenance/ServiceProgress.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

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

/// BackupDatabase with its progress under Memo1 (the data module's Memo1ProgressSink), shown
/// while it runs. Returns what the server told of every table, for a check of the restore.
ServiceProgress backupWithProgress(TdmDorvak& dm, const QString& database, const QString& backupFile);

/// The time stamp (TimeStamp of the clock) for names that `namesFor` gives from it, none of
/// which stands yet. A run started again within the second of a stopped one finds that one's
/// backup under the name: it waits, window live, for the next second (a fixed clock never
/// moves on: its stamp then comes back after about two seconds).
QString freeTimeStamp(const std::function<QStringList(const QString&)>& namesFor);

/// RestoreDatabase with its progress under Memo1, shown while it runs.
void restoreWithProgress(TdmDorvak& dm, const QString& backupFile, const QString& database);

/// Finishes, before a backup of `database`, what a crash between the two phases of a commit
/// over it and `other` left in limbo there (TdmDorvak::FinishLimbo); each line of what was
/// finished goes to Memo1. One it may not finish throws, naming it, before anything changes.
void finishLimbo(TdmDorvak& dm, const QString& database, const QString& other);

/// A rebuild's restore whose records differ from what the backup wrote.
class CountMismatchError final : public std::runtime_error
{
public:
    CountMismatchError(const QString& text, std::vector<CountDifference> differences, QString rebuiltCopy)
        : std::runtime_error(text.toStdString()), m_differences(std::move(differences)),
          m_rebuiltCopy(std::move(rebuiltCopy))
    {
    }
    const std::vector<CountDifference>& differences() const { return m_differences; }
    /// Where the restored database stays, under its temporary name.
    const QString& rebuiltCopy() const { return m_rebuiltCopy; }

private:
    std::vector<CountDifference> m_differences;
    QString m_rebuiltCopy;
};

/// What a verified restore compared.
struct VerifiedRestore
{
    int tables = 0;
    qint64 records = 0;
};

/// A rebuild's restore: restores `backupFile` (its progress under Memo1) into a temporary name
/// beside `database` and compares, table by table, the records the restore reported with
/// those the backup wrote (`written`). Only when every table matches does the copy take the
/// name `database`; Memo1 then gets the closing line "N tábla, M rekord ellenőrizve: " +
/// `database`. A difference throws CountMismatchError naming the tables with both counts, the
/// rebuilt copy (which stays under its temporary name), `oldFile` and `backupFile`; any other
/// failure of the restore throws its own error, followed by the same two names. `backupFile` is
/// the one the operation has just written (`written` holds its counts): the server reads it.
VerifiedRestore restoreVerified(TdmDorvak& dm, const QString& backupFile, const QString& database,
                                const ServiceProgress& written, const QString& oldFile);

/// "Mentés" of the page: after a Yes, backs up the database named in `editDatabasename` (the
/// page's file-name box; empty: the main database) into a new time-stamped ".gbk" beside the
/// main database, closes every connection and puts the backup's name into `editDatabasename`.
/// A main database whose folder is not a local one (an alias, say) is refused with an error
/// before the server is asked. Errors of the service propagate and leave `editDatabasename` as
/// it was.
void backupFromPage(TdmDorvak& dm, QString& editDatabasename, DatabaseState& state);

/// "Visszatöltés" of the page: after a Yes, restores the backup file `editDatabasename` into a
/// new database "posta" + date + ".gdb" beside the main database (refused, as the backup is,
/// when that has no local folder). Errors propagate.
void restoreFromPage(TdmDorvak& dm, const QString& editDatabasename);

/// The rebuild cycle: after a Yes, each database (the main one, then the archive when it is a
/// different one) is backed up, moved out of the way under an "_old.gdb" name and, after
/// another Yes, restored under its own name once its records match the backup's, table by
/// table (restoreVerified). A move that fails is reported and the cycle goes on; a failing
/// backup or restore, or a restore whose records differ, propagates (the restore's error also
/// names the old database and the backup file). Ends with every connection closed. Either
/// database not a local file with a folder stops the cycle with an error before anything runs.
/// A stop (os::StopRequest) ends a backup as the page's does, and the cycle at the next step:
/// before the move the backup goes, after it the old database takes its name back and its
/// backup goes, each said in Memo1; the restore holds stops off (os::UnstoppableStep) while the
/// server reads its file. A database rebuilt before the stop stays rebuilt.
void BackupAndRestore(TdmDorvak& dm, DatabaseState& state);

} // namespace maintenance
