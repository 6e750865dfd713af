#pragma once

#include <QString>

#include <functional>

namespace db {
class Query;
}

namespace grid {

/// The SQL text after a title click on the column of `fieldName`. `sqlText` is the query's
/// lines joined, each followed by CR LF. Everything from the first "order by" (exact case) on
/// is replaced by " order by <field> desc" when the text already orders by the field
/// ascending, else by " order by <field> asc"; a text without "order by" gets the ascending
/// clause appended.
QString titleSortSql(const QString& sqlText, const QString& fieldName);

/// The query's text as the title sort reads it: its lines (ended by CR LF, LF or CR) joined,
/// each followed by CR LF.
QString sqlLinesText(const QString& sql);

/// Asked between two runs of rows while a sort fetches its result, with the rows fetched so
/// far: false stops the fetch there.
using FetchWatch = std::function<bool(int fetched)>;

/// Sorts `query` by `fieldName` on the server: rewrites its text (titleSortSql), reopens it and
/// fetches the whole result, standing on the first row. When the rewritten text fails, the old
/// text is put back and the query reopened and fetched; an error of that second opening is
/// thrown. A query with an empty text is left alone. True when the new ordering took.
/// When `goOn` says stop, the query keeps the rows fetched so far in the order it was reopened
/// with, stands on the first, and fetches the rest on demand as after any opening.
bool sortQuery(db::Query& query, const QString& fieldName, const FetchWatch& goOn = {});

} // namespace grid
