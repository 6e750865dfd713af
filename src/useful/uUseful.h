#pragma once

// Shared helpers of the program: settings writes, time stamps, the folder rule, file hashing
// and blob loading, address splitting.

#include "useful/Kozterulet.h"

#include <QDateTime>
#include <QString>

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
