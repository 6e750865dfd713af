/*
 * Holds an SQL text with its parameters and hands both to the Dataset base to run. Setting the
 * text parses its markers and drops all earlier values, so parameters must be set after it; they
 * then stay bound for repeated runs until the next text.
 */
#include "platform/db/Query.h"

#include "platform/db/SqlText.h"

#include <algorithm>

namespace db {
void Query::setSql(const QString& sql)
{
    close();
    m_sql = sql;
    m_named.clear();
    m_positional.clear();
    SqlMarkers markers = parseSqlMarkers(sql);
    m_markers = std::move(markers.names);
    m_serverSql = std::move(markers.serverSql);
}

// With no markers, paramCount is 0 and both setParam overloads throw.
void Query::setRawSql(const QString& sql)
{
    close();
    m_sql = sql;
    m_named.clear();
    m_positional.clear();
    m_markers.clear();
    m_serverSql = sql;
}

void Query::setParam(const QString& name, const QVariant& value)
{
    const QString key = name.startsWith(QLatin1Char(':')) ? name.mid(1).toUpper() : name.toUpper();
    if (std::find(m_markers.begin(), m_markers.end(), key) == m_markers.end())
        throw DbError(QStringLiteral("Nincs ilyen paraméter: %1").arg(name));
    m_named[key] = value;
}

void Query::setParam(int index, const QVariant& value)
{
    if (index < 0 || index >= paramCount())
        throw DbError(QStringLiteral("Nincs ilyen paraméter: %1").arg(index));
    m_positional[index] = value;
}

// One value for each marker, in order. A value set by position wins over one set by name, and an
// unset one goes as an invalid QVariant, which is null. For a = :x or b = ? or c = :x the markers
// are X, empty, X, so setting x fills positions 0 and 2.
std::vector<QVariant> Query::boundValues() const
{
    std::vector<QVariant> values;
    values.reserve(m_markers.size());
    for (size_t i = 0; i < m_markers.size(); ++i) {
        if (m_positional.contains(int(i)))
            values.push_back(m_positional.value(int(i)));
        else if (!m_markers[i].isEmpty())
            values.push_back(m_named.value(m_markers[i]));
        else
            values.emplace_back();
    }
    return values;
}

void Query::open()
{
    if (m_sql.trimmed().isEmpty())
        throw DbError(QStringLiteral("A lekérdezés szövege üres."));
    openCursor(m_serverSql, boundValues());
}

long long Query::execute()
{
    close();
    if (m_sql.trimmed().isEmpty())
        throw DbError(QStringLiteral("Az utasítás szövege üres."));
    m_rowsAffected = executeStatement(m_serverSql, boundValues());
    return m_rowsAffected;
}

} // namespace db
