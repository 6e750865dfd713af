#pragma once

// The separation of the attachment tables: the main database is copied to a new archive
// database (which keeps everything), the attachment tables are dropped from the main database,
// which is then rebuilt by backup and restore, and kd.ini is told where the archive is.

#include "maintenance/BackupRestore.h"

#include <QString>

#include <chrono>

class TdmDorvak;

namespace ui {
class Memo;
}

namespace maintenance {

/// The archive database the separation makes beside `database`: its folder + "kd_archive.gdb".
QString separationArchiveName(const QString& database);

/// Whether the main connection can query the table ikts: false at once when the data module
/// has not connected, false on any error. The query is fetched, closed and freed again, so it
/// keeps nothing of the table in use.
bool IsIKTSExist(TdmDorvak& dm);

/// Drops ikts and kezbblob from the main database through adoqTemp: false at once when the
/// data module has not connected, false on any error (`failure`, when given, gets its text).
/// Both drops commit together, so a failure leaves both tables; the transaction waits on a
/// table in use only `lockTimeoutSeconds`, and the statements of adoqTemp and adoqTemp2 are
/// closed and freed first.
bool DropIKTS(TdmDorvak& dm, QString* failure = nullptr, int lockTimeoutSeconds = 10);

/// The separation. Memo1 is `memo1` (cleared first); the server's lines go to the data
/// module's Memo1Sink. A main database that is not a local file with a folder is refused with
/// an error before anything else. The main database is copied only while the program holds its lock
/// (after closing its own connections), so a database another attachment holds open is neither
/// copied nor renamed; a file still held is waited for up to `lockPatience` (a database with a
/// linger set stays open that long after its last attachment). Before the drop, no other
/// program may be attached to the main database and the two tables must still hold what the
/// archive copy holds. `state` follows what was done to the connections and the files, also
/// when the separation stops or fails, so the caller can connect again where every database is
/// in place. A failing backup, restore or connection propagates. True when it ran to its end.
/// A main database without IKTS beside a "kd_archive.gdb" that holds both tables, while
/// kd.ini names no archive of its own, is what a separation stopped after its drop left: the
/// archive's entry is written then (said in Memo1), and the separation ends as done.
/// A stop (os::StopRequest) before the drop removes this run's copies and leaves the main
/// database whole; one during the backup after the drop ends the server's job and removes its
/// file, kd.ini unchanged. Either way Memo1 says so and os::StoppedByUser is thrown. The drop
/// and the rebuild after the backup run as os::UnstoppableStep.
bool Szetvalasztas(TdmDorvak& dm, ui::Memo& memo1, DatabaseState& state,
                   std::chrono::milliseconds lockPatience = std::chrono::seconds(30));

} // namespace maintenance
