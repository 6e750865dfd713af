#pragma once

// The text of SQL as the layer and its engines read it: the markers of a statement, where a
// quoted part or comment ends, a name written as an identifier. Nothing here talks to a server.

#include <QString>

#include <vector>

namespace db {

/// The markers of an SQL text: :name or ? outside quotes and comments, in order. The server
/// gets the text with ? in place of every :name; values are never spliced into it.
struct SqlMarkers
{
    QString serverSql;
    std::vector<QString> names; ///< upper-cased name of each marker, "" for ?
};
SqlMarkers parseSqlMarkers(const QString& sql);

/// Where the quoted text ('…'), quoted name ("…", with `brackets` also […]) or comment (-- to
/// the end of its line, /* … */) that starts at position `i` of `sql` ends: the position past
/// it, the end of `sql` when it is never closed; -1 when none starts there. ('' inside a text
/// reads as two texts in a row, which comes to the same.)
qsizetype sqlQuotedEnd(const QString& sql, qsizetype i, bool brackets = false);

/// The name as an SQL identifier: plain names as they stand, anything else quoted.
QString quoteIdentifier(const QString& name);

/// The text as an SQL text literal: in single quotes, each quote in it doubled.
QString quoteText(const QString& text);

} // namespace db
