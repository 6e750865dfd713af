#include "maintenance/LocalPlace.h"

#include "useful/uUseful.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace maintenance {

QString localPlaceProblem(const QString& database, PlaceNeed need, const QString& operation,
                          const QString& role)
{
    const QString opening = operation + QStringLiteral(" nem indult el, mert ") + role;
    if (database.trimmed().isEmpty())
        return opening + QStringLiteral(" nincs megadva.");
    const QString folder = ExtractFolder(database);
    if (folder.isEmpty())
        return opening +
               QStringLiteral(" neve nem tartalmaz mappát (álnév vagy mappa nélküli név), így nem "
                              "tudni, hová kerüljenek a fájljai: ") +
               database;
    // The server reads a relative path against its own folder, and "host:path" on another machine.
    if (!QDir::isAbsolutePath(database))
        return opening + QStringLiteral(" útvonala nem teljes helyi útvonal: ") + database;
    if (!QFileInfo(folder).isDir())
        return opening + QStringLiteral(" mappája nem található ezen a gépen: ") + folder;
    if (need == PlaceNeed::File && !QFileInfo(database).isFile())
        return opening + QStringLiteral(" fájlja nem található ezen a gépen: ") + database;
    return {};
}

void requireLocalPlace(const QString& database, PlaceNeed need, const QString& operation, const QString& role)
{
    if (const QString problem = localPlaceProblem(database, need, operation, role); !problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
}

} // namespace maintenance
