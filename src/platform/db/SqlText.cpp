/*
 * Finds the parameter markers of an SQL text and quotes names and literals for use in one.
 * parseSqlMarkers walks the text once, asks sqlQuotedEnd at each step whether a stretch begins
 * that must not be searched, and rewrites each :name to ?. The nth ? outside quotes and comments
 * belongs to the nth entry of names, on which binding by position relies.
 */
#include "platform/db/SqlText.h"

#include <QRegularExpression>

namespace db {
namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

} // namespace

// Gives the index just past the literal, quoted name or comment that begins at i, or -1 when none
// does. An unclosed one runs to the end. A doubled quote needs no case of its own: 'it''s' reads
// as two literals side by side.
qsizetype sqlQuotedEnd(const QString& sql, qsizetype i, bool brackets)
{
    const QChar c = sql.at(i);
    if (c == QLatin1Char('\'') || c == QLatin1Char('"') || (brackets && c == QLatin1Char('['))) {
        const qsizetype end = sql.indexOf(c == QLatin1Char('[') ? QLatin1Char(']') : c, i + 1);
        return end < 0 ? sql.size() : end + 1;
    }
    const QStringView two = QStringView(sql).mid(i, 2);
    if (two == u"--") {
        const qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
        return end < 0 ? sql.size() : end;
    }
    if (two == u"/*") {
        const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
        return end < 0 ? sql.size() : end + 2;
    }
    return -1;
}

SqlMarkers parseSqlMarkers(const QString& sql)
{
    SqlMarkers m;
    QString& out = m.serverSql;
    out.reserve(sql.size());
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (const qsizetype stop = sqlQuotedEnd(sql, i); stop >= 0) { // copied as it stands
            out += QStringView(sql).mid(i, stop - i);
            // The loop's own ++i then lands on stop.
            i = stop - 1;
        } else if (c == QLatin1Char(':') && i + 1 < sql.size() && sql.at(i + 1) == QLatin1Char(':')) {
            // PostgreSQL's cast (value::integer), not a marker.
            out += QLatin1String("::");
            ++i;
        } else if (c == QLatin1Char('?')) {
            m.names.emplace_back();
            out += c;
        } else if (c == QLatin1Char(':') && i + 1 < sql.size() && isNameChar(sql.at(i + 1)) &&
                   !sql.at(i + 1).isDigit()) {
            // a = :id1 gives the name ID1 and the text a = ?; a digit right after the colon makes
            // no marker, so :1 stays as it is.
            qsizetype j = i + 1;
            while (j < sql.size() && isNameChar(sql.at(j)))
                ++j;
            m.names.push_back(sql.mid(i + 1, j - i - 1).toUpper());
            out += QLatin1Char('?');
            i = j - 1;
        } else {
            out += c;
        }
    }
    return m;
}

QString quoteIdentifier(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]*$"));
    // A plain name goes unquoted, since quotes would make its case count.
    if (plain.match(name).hasMatch())
        return name;
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString quoteText(const QString& text)
{
    QString q = text;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

} // namespace db
