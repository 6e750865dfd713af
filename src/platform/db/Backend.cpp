#include "platform/db/Backend.h"

#include "platform/db/Connection.h"
#include "platform/db/fb/FbBackend.h"
#include "platform/db/odbc/OdbcBackend.h"

namespace db {

QString connectionParam(const QStringList& params, const QString& name)
{
    for (const QString& p : params)
        if (p.section(QLatin1Char('='), 0, 0).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return p.section(QLatin1Char('='), 1);
    return {};
}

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
    const QString id = driverId.trimmed().isEmpty() ? QStringLiteral("FB") : driverId.trimmed().toUpper();
    for (const Backend* b : backends())
        if (b->driverId() == id)
            return *b;
    throw DbError(QStringLiteral("Ismeretlen adatbázis meghajtó: %1").arg(driverId.trimmed()));
}

namespace {

/// The engines that may have given `e`: its own, or every one when the tag was lost on the way.
template <typename F> bool anyBackend(const DbError& e, F&& f)
{
    for (const Backend* b : backends())
        if ((e.driverId().isEmpty() || b->driverId() == e.driverId()) && f(*b))
            return true;
    return false;
}

} // namespace

bool isLockConflict(const DbError& e)
{
    if (e.sqlState() == QLatin1String("40001"))
        return true;
    return e.code() != 0 && anyBackend(e, [&](const Backend& b) { return b.isLockConflict(e); });
}

bool isConnectionLost(const DbError& e)
{
    // Connection does not exist, connection failure. Not all of class 08: an I/O error on a
    // file (08001) can come from a statement too, the connection still being there.
    if (e.sqlState() == QLatin1String("08003") || e.sqlState() == QLatin1String("08006"))
        return true;
    return e.code() != 0 && anyBackend(e, [&](const Backend& b) { return b.isConnectionLost(e); });
}

} // namespace db
