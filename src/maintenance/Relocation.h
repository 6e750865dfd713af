#pragma once

// The relocation of attachments: the rows of six attachment tables move from an active
// database into an attachment database under keys that follow the ones already there, the
// active database's counters move past them, its tables go, and a backup and restore shrinks
// it. Each table moves as a unit: its copy, the counter entry and the delete are one
// distributed transaction over both databases (two-phase commit), and only after its commit
// is the emptied table dropped.

#include "maintenance/BackupRestore.h"
#include "maintenance/RoomCheck.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

class TdmDorvak;

namespace maintenance {

/// The tables moved, in their order.
const QStringList& relocationTables();

/// The backup of the reduced active database: its folder + "kd_temp.gbk".
QString relocationBackupFile(const QString& database);
/// The reduced active database before its rebuild: its folder + "posta_old.gdb".
QString relocationOldFile(const QString& database);

/// The room the relocation of `database`'s attachments into `archivedatabas` needs, folder by
/// folder: checked before anything moves.
RoomNeed relocationRoom(const QString& database, const QString& archivedatabas);

/// Receives the status text of the move ("IKTS:250/17") after every row.
using RelocationStatus = std::function<void(const QString& text)>;

/// What happened to one table.
struct TableMove
{
    enum class Result {
        NotMoved,  ///< an error ended its move: nothing of it changed in either database
        Moved,     ///< its rows are in the attachment database and the table is gone
        NotDropped ///< its rows are in the attachment database, the emptied table stayed
    };
    QString table;
    Result result = Result::NotMoved;
    int total = 0;   ///< rows in the active table when the move began
    int moved = 0;   ///< rows posted into the attachment database
    int nextKey = 0; ///< the first key after the moved rows (once the copy is committed)
    QString error;   ///< why it was not moved or not dropped
};

/// How long the relocation waits for what other users and the server hold.
struct RelocationOptions
{
    /// For the server to let go of the active database before it is renamed (a database with
    /// a linger set stays open that long after its last attachment).
    std::chrono::milliseconds lockPatience{std::chrono::seconds(30)};
    /// For a moved table to be free for its drop: the server's garbage collector goes through
    /// its deleted rows first, and another user's statement on it holds it too.
    int dropWaitSeconds = 60;
    /// Called between the two phases of a table's commit (both databases prepared), for a
    /// test that stops the program there; empty in the program.
    std::function<void()> betweenPhases;
};

/// Opens the relocation's own pair of connections: fdcnKD to `database` and fdcnMELLEKLET to
/// `archivedatabas`, with the data module's driver id, user, password, server and port, and no
/// character set (text passes as bytes). A connection that cannot be opened throws.
void connectRelocationPair(TdmDorvak& dm, const QString& database, const QString& archivedatabas);

/// Whether the open pair reaches one database: the attachment connection is among the active
/// database's attachments (this also sees an alias or another spelling of a remote path).
bool pairIsOneDatabase(TdmDorvak& dm);

/// The move of one table T over the open pair. The rows are read in key order and posted
/// under the key counter, which starts at the attachment table's highest key; `status`, when
/// given, gets "T:total/moved" after every row, and pending events are let through. In the
/// same transaction the active database's `ids` entry of T is set to the first key after the
/// moved rows and its rows are deleted; after the commit the table is dropped and its
/// generator set to that key (a drop that fails leaves the emptied table, NotDropped). An error before the
/// commit leaves both databases as they were (the generator too) and is returned, not thrown;
/// a stop asked for during the rows does the same and throws os::StoppedByUser.
TableMove TablaAthelyezes(TdmDorvak& dm, const QString& table, const RelocationStatus& status = {},
                          const RelocationOptions& options = {});

/// What a run of Athelyezes did.
struct RelocationRun
{
    bool started = false; ///< the pair was accepted and the tables were taken in hand
    std::vector<TableMove> tables;
    bool rebuilt = false; ///< the reduced database was backed up, set aside and restored
    bool stopped = false; ///< the operator stopped the run (before its rename)
};

/// "Mellékletek áthelyezése": moves the six tables from `database` into `archivedatabas`, then
/// backs the reduced database up into "kd_temp.gbk" beside it (written under a temporary name,
/// replacing the earlier run's backup only once complete), renames it to "posta_old.gdb" and
/// restores the backup under its own name; the server's lines go to memoAthelyezes.
///
/// An active database that is not a local file with a folder (an alias, say) throws before
/// anything is opened. An empty path, or two paths that name one database (compared as files where they are
/// local, and asked of the server), is refused with an information box before anything moves.
/// The program's own connections to the active database are closed before the tables are
/// dropped and the file renamed (`state` says so; the caller opens them again when every
/// database is in place). A refused rename is reported with the file and the reason in place
/// of the closing box, and the rebuild is skipped. Failing connections, backup or restore
/// throw; after a failed restore the reduced database stays as "posta_old.gdb". The closing
/// box, the rename's report and the text of every error thrown once the pair is being opened
/// end with one line a table: moved (with its rows), moved but not dropped, or not moved (also
/// when the run ended before it), with the reason.
///
/// A stop during a table's move takes that table back on both databases; the tables moved
/// before stay moved. A stop during the backup ends the server's job and removes its file.
/// Either way nothing is renamed or restored, and the closing box says the run was stopped
/// above its lines a table. From the rename on, the run cannot be stopped.
///
/// A run stopped after its rename and before its restore (killed, its server gone) leaves the
/// active database missing and "posta_old.gdb" the newest copy set aside beside it: the next
/// run then backs that copy up and restores it under the active name, says so in
/// memoAthelyezes and ends with the closing box, since every table had moved before it.
RelocationRun Athelyezes(TdmDorvak& dm, const QString& database, const QString& archivedatabas,
                         DatabaseState& state, const RelocationStatus& status = {},
                         const RelocationOptions& options = {});

} // namespace maintenance
