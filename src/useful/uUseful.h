#pragma once

// Shared helpers of the program: settings writes, time stamps, the folder rule, file hashing
// and blob loading, address splitting.

#include "useful/Kozterulet.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace db {
class Table;
} // namespace db

/// Writes one value into an INI file; true on success, false when writing failed.
bool WriteIniValue(const QString& fileName, const QString& section, const QString& key, const QString& value);

/// "yyyymmddhhnnss": year, month, day, hour (00-23), minute, second, no separators.
QString TimeStamp(const QDateTime& t);
/// "yyyymmdd": the first eight characters of TimeStamp.
QString DateStamp(const QDateTime& t);

/// The folder of a path: up to its last separator, without it except at a root ("/posta.gdb"
/// gives "/", "C:\posta.gdb" gives "C:\" on Windows); empty when the path has no separator.
QString ExtractFolder(const QString& path);
/// Plain joining of a folder and a name with the platform's separator.
QString JoinPath(const QString& folder, const QString& name);
/// The platform's path separator as text.
QString PathSeparator();

/// The folder of the running executable: where kd.ini and tarifa.sql are found.
QString ProgramFolder();

/// `text` on one readable line, for a message or a log: control and unprintable characters
/// written as \x.. or \u{....}, a backslash doubled; more than `limit` characters (when given)
/// cut, with "…".
QString PrintableLine(const QString& text, qsizetype limit = -1);

/// Runs after every chunk of a long file job with the bytes done so far and the file's size,
/// so the caller can let events through or show how far it has come.
using FileProgress = std::function<void(qint64 done, qint64 total)>;

/// The MD5 text of a file: the RFC 1321 digest of its whole content as 32 upper-case
/// hexadecimal characters. The file is shared with readers only while it is read. Throws
/// os::InputFileError naming the file when it is missing, not a regular file, locked or
/// unreadable.
QString GetFileMD5(const QString& fileName, const FileProgress& progress = {});

/// What LoadFileToBlob found besides its result.
struct BlobLoadReport
{
    QString md5;      ///< the MD5 text of the bytes written into the blob (when it succeeded)
    qint64 bytes = 0; ///< bytes written
    QString failure;  ///< why it failed (when it returned false)
};

/// Copies a file into the blob field `fieldName` of `dataset`: mode 0 appends a new row
/// first, mode 1 starts editing the current row, any other mode leaves the row's state as it
/// is. The file goes in 1 MiB chunks (each passed on in pieces the wire carries whole), so
/// memory stays flat. False when the field is missing or the file can't be read: the field
/// is then left empty. The row is never posted: the caller sets the other fields and posts.
bool LoadFileToBlob(const QString& fileName, db::Table& dataset, const QString& fieldName, int mode,
                    BlobLoadReport* report = nullptr, const FileProgress& progress = {});
