#pragma once

// The guided move of the databases to a Firebird 3.0 server: backups with the old server, the
// database files set aside, the operator's removal of the old server and installation of the
// new one, and restores under the databases' own names.

#include "maintenance/BackupRestore.h"

#include <QString>

#include <chrono>
#include <compare>
#include <optional>

class TdmDorvak;

namespace maintenance {

/// The download address of the 64-bit Firebird 3.0 installer (its host is a build setting).
QString firebird3InstallerAddress();

/// The name a database file is set aside under: its whole path + "_fb_old.gdb".
QString firebird3OldName(const QString& database);

/// A Firebird version as major and minor number.
struct FirebirdVersion
{
    int major = 0;
    int minor = 0;
    auto operator<=>(const FirebirdVersion&) const = default;
};

/// The version a server's version text names in its "Firebird X.Y" part ("LI-V3.0.11.33637
/// Firebird 3.0" is 3.0); none when the text has no such part (the build number before it is
/// no guide: Firebird 1.0 reported 6.2 there).
std::optional<FirebirdVersion> firebirdVersionOf(const QString& versionText);

/// The conversion. First the server is asked for its version: one that is Firebird 3.0 or
/// later needs no conversion, and one whose version cannot be told is not converted either;
/// either is said in a box and nothing else happens. After a Yes, backs up the main database
/// into "dorvak_fb3_" + time + ".gbk" and, when an archive database is configured (its place
/// differs from the main one, letter case counting), the archive into "dorvak_fb3_arc_" + time
/// + ".gbk", closing every connection after each; either database not a local file with a
/// folder (an alias, say) stops the conversion with an error before the first backup. Then
/// both files are checked (no attachment holds them, their new names are free) before either
/// is moved to its "_fb_old.gdb" name. A file that cannot be moved is reported with the
/// system's reason and the conversion stops there with both databases in place and the
/// backups kept, before the operator is asked to remove the server. Otherwise the operator is
/// guided through removing the old server and installing the new one (the installer's address
/// is opened), and the backups are restored under the databases' own places. The server's
/// lines go to Memo1. A failing version query, backup or restore propagates.
///
/// A file still held after the disconnection is waited for up to `lockPatience` (a database
/// with a linger set stays open that long after its last attachment). `state` follows what was
/// done to the connections and files, also when the conversion stops or fails. True when it
/// ran to its end and the operator was told to start the program again.
///
/// A stop (os::StopRequest) during or between the backups removes the backups made so far,
/// before anything is set aside. Once the databases are set aside, a stop ends the running
/// (fed) restore and gives every database not restored yet its own name back; Memo1 names
/// where each database lies and that the backups stay. Either throws os::StoppedByUser.
bool Firebird30(TdmDorvak& dm, DatabaseState& state,
                std::chrono::milliseconds lockPatience = std::chrono::seconds(30));

} // namespace maintenance
