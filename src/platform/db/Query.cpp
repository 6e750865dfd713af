#include "platform/db/Query.h"

#include "platform/db/Connection.h"

namespace db {
namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

} // namespace

void Query::setSql(const QString& sql)
{
    close();
    m_sql = sql;
    m_named.clear();
    m_positional.clear();
    m_markers.clear();
    // Markers outside quotes and comments become "?"; the text itself is never filled in.
    QString out;
    out.reserve(sql.size());
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype end = sql.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? sql.size() : end + 1;
            out += sql.mid(i, stop - i);
            i = stop - 1;
        } else if (c == QLatin1Char('-') && sql.mid(i, 2) == QLatin1String("--")) {
            const qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
            const qsizetype stop = end < 0 ? sql.size() : end;
            out += sql.mid(i, stop - i);
            i = stop - 1;
        } else if (c == QLatin1Char('/') && sql.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? sql.size() : end + 2;
            out += sql.mid(i, stop - i);
            i = stop - 1;
        } else if (c == QLatin1Char('?')) {
            m_markers.emplace_back();
            out += c;
        } else if (c == QLatin1Char(':') && i + 1 < sql.size() && isNameChar(sql.at(i + 1)) &&
                   !sql.at(i + 1).isDigit()) {
            qsizetype j = i + 1;
            while (j < sql.size() && isNameChar(sql.at(j)))
                ++j;
            m_markers.push_back(sql.mid(i + 1, j - i - 1).toUpper());
            out += QLatin1Char('?');
            i = j - 1;
        } else {
            out += c;
        }
    }
    m_serverSql = out;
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
