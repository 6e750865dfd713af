#pragma once

// What the long jobs will write, estimated before they start, so that a folder without the
// room for it stops the job before its first byte instead of a full disk stopping it midway.

#include <QString>

#include <map>

namespace maintenance {

/// The estimates, measured against what the jobs wrote on the benchmark databases: a backup
/// takes at most the database's size (its used pages; records are packed in both), a restore
/// at most the database's size again (a rebuilt database holds no free pages), and a restore
/// from a backup file at most this many times the backup's size (indexes are rebuilt, pages
/// are not full).
inline constexpr double kRestorePerBackupByte = 1.6;

/// The bytes a database file takes now (its allocated pages); 0 when it can't be read.
qint64 databaseBytes(const QString& path);

/// The room a job needs, folder by folder, added up.
class RoomNeed final
{
public:
    /// A backup of `database` into `folder`.
    RoomNeed& backup(const QString& database, const QString& folder);
    /// A restore of `database`'s backup, rebuilding it beside itself.
    RoomNeed& rebuiltCopy(const QString& database);
    /// A restore of the backup file `backupFile` into `folder`.
    RoomNeed& restoreFrom(const QString& backupFile, const QString& folder);
    /// `bytes` more into `folder`.
    RoomNeed& add(const QString& folder, qint64 bytes);

    qint64 in(const QString& folder) const;

    /// Throws os::RoomShortError naming the first folder whose free room is below its need.
    void check() const;

private:
    std::map<QString, qint64> m_bytes;
};

} // namespace maintenance
