#include "grid/TitleSort.h"

#include "platform/db/Query.h"

#include <QStringList>

namespace grid {

QString titleSortSql(const QString& sqlText, const QString& fieldName)
{
    static const QString kOrderBy = QStringLiteral("order by");
    const qsizetype p = sqlText.indexOf(kOrderBy);
    if (p < 0)
        return sqlText + QStringLiteral(" order by ") + fieldName + QStringLiteral(" asc");
    const QString before = sqlText.left(p);
    const QString clause = QStringLiteral("order by ") + fieldName;
    // Substring tests over the whole text, as the clicks have always been told apart.
    if (sqlText.contains(clause + QStringLiteral(" asc")))
        return before + QStringLiteral(" order by ") + fieldName + QStringLiteral(" desc");
    return before + QStringLiteral(" order by ") + fieldName + QStringLiteral(" asc");
}

QString sqlLinesText(const QString& sql)
{
    QString out;
    out.reserve(sql.size() + 2);
    qsizetype start = 0;
    const qsizetype n = sql.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && sql[end] != QLatin1Char('\r') && sql[end] != QLatin1Char('\n'))
            ++end;
        out += QStringView(sql).mid(start, end - start);
        out += QStringLiteral("\r\n");
        if (end < n && sql[end] == QLatin1Char('\r') && end + 1 < n && sql[end + 1] == QLatin1Char('\n'))
            ++end;
        start = end + 1;
    }
    return out;
}

namespace {

// Rows fetched between two questions whether to go on: a stop takes effect within a blink.
constexpr int kFetchRun = 256;

void reopenFetched(db::Query& query, const QString& sql, const FetchWatch& goOn)
{
    query.close();
    query.setSql(sql);
    query.open();
    // The whole result (unless stopped), then the top of it.
    if (goOn) {
        while (query.canFetchMore() && goOn(query.fetchedCount()))
            query.fetchMore(kFetchRun);
    } else {
        query.last();
    }
    query.first();
}

} // namespace

bool sortQuery(db::Query& query, const QString& fieldName, const FetchWatch& goOn)
{
    if (query.sql().isEmpty())
        return false;
    const QString old = query.sql();
    try {
        reopenFetched(query, titleSortSql(sqlLinesText(old), fieldName), goOn);
        return true;
    } catch (...) {
        // A text the server refuses (an ordering in capitals, say, got a second one appended):
        // the grid goes back to what it showed.
    }
    reopenFetched(query, old, goOn);
    return false;
}

} // namespace grid
