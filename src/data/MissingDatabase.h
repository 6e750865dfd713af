#pragma once

// A database that kd.ini names but that is not there: the rebuild's No, a failed restore or a
// stopped operation leaves its file under another name beside it. The header and the errors of
// the connections say so in words the operator can act on, naming the file it was set aside as.

#include <QString>

#include <exception>

/// Which of the configured databases a path is: each is set aside under names of its own.
enum class DatabaseRole { Main, Archive };

/// True when `database` is a full local path with a folder and nothing stands under it. A name
/// without a folder (an alias) or a relative one is the server's to resolve: it counts as there.
bool databaseFileMissing(const QString& database);

/// The newest regular file (by its last change) in the folder of `database` under one of the
/// names the operations set such a database aside under; empty when there is none. The main
/// database: the rebuild's "backup_posta" + time + "_old.gdb", the separation's "div_posta" +
/// time + "_old.gdb", the relocation's "posta_old.gdb" and the conversion's file name +
/// "_fb_old.gdb". The archive: the rebuild's "backup_posta_arc" + time + "_old.gdb" and the
/// conversion's name.
QString newestSetAside(const QString& database, DatabaseRole role);

/// What the header shows for a missing database: its path, that it is missing and, when there
/// is one, the file it was last set aside as.
QString missingDatabaseLabel(const QString& database, DatabaseRole role);

/// The operator's text for a missing database: which one, its path and, when there is one, the
/// file it was last set aside as.
QString missingDatabaseText(const QString& database, DatabaseRole role);

class TdmDorvak;

/// The text to show for an error of `dm`'s work. When it is the server's failure to open a
/// database file, and a database that `dm`'s settings name is missing, the text names the
/// missing databases instead of the server's words; otherwise it is the error's own text.
QString databaseErrorText(const TdmDorvak& dm, const std::exception& e);

/// databaseErrorText with the program-wide data module (the error's own text without one).
QString shownErrorText(const std::exception& e);
