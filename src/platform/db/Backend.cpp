/*
 * Finds the engine for a driver id by scanning a list of engine pointers, built on first use and
 * not owned here.
 */
#include "platform/db/Backend.h"

#include "platform/db/fb/FbBackend.h"
#include "platform/db/odbc/OdbcBackend.h"

namespace db {

const std::vector<const Backend*>& backends()
{
    // One line per engine.
    static const std::vector<const Backend*> all{
        &firebirdBackend(),
        &odbcBackend(),
    };
    return all;
}

const Backend& backendFor(const QString& driverId)
{
    // The comparison below is exact, so " fb " must first become "FB".
    const QString id = driverId.trimmed().isEmpty() ? QStringLiteral("FB") : driverId.trimmed().toUpper();
    for (const Backend* b : backends())
        if (b->driverId() == id)
            return *b;
    throw DbError(QStringLiteral("Ismeretlen adatbázis meghajtó: %1").arg(driverId.trimmed()));
}

} // namespace db
