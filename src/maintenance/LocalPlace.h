#pragma once

// The check made before any file name is made in a database's folder: the backups, the old
// files and the copies lie beside the database, so its path must name a place on this machine.

#include <QString>

namespace maintenance {

/// What a database's path must name before names are made in its folder.
enum class PlaceNeed {
    Folder, ///< a local folder (the database file itself may be missing)
    File    ///< a local file in a local folder
};

/// Why no file name can be made in the folder of `database`, for the operator: empty when
/// `database` is an absolute local path whose folder (and, for PlaceNeed::File, whose file)
/// exists here. A name without a folder (an alias, a bare file name) would put the files at the
/// file system's root, a relative or remote one where the server, not the program, looks.
/// `operation` opens the text ("A mentés"), `role` names the database ("az archiv adatbázis").
QString localPlaceProblem(const QString& database, PlaceNeed need, const QString& operation,
                          const QString& role);

/// Throws std::runtime_error with localPlaceProblem's text when it has one.
void requireLocalPlace(const QString& database, PlaceNeed need, const QString& operation,
                       const QString& role);

} // namespace maintenance
