#pragma once

// Package points: the postal service's XML list of package points turned into one insert
// statement per point for Kovador's table csomagpont, and the script's saving.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

class TdmDorvak;

namespace ui {
class Memo;
}

namespace loading {

/// The engine a script is written for: it decides how a character that must not stand raw in
/// a literal is joined in (Firebird: `' || ASCII_CHAR(n) || '`, SQL Server: `' + CHAR(n) + '`).
enum class PostaPontSql { Firebird, MsSql };

/// The largest package-point file that is read. The postal service's list is a few MB (about
/// 2 KB a point with everything it carries); 256 MiB still takes a list of 100,000 points with
/// opening hours, services and coordinates (some 200 MB), while a bigger file is refused
/// before a byte of it is read: the whole file and its document would be held in memory.
constexpr qint64 kPostaPontMaxFileBytes = qint64(256) * 1024 * 1024;

/// A package-point file that cannot be used: unreadable, not well-formed, or holding what
/// this program will not guess at. The text names the file and, where there is one, the byte
/// offset and the point.
class PostaPontError : public std::runtime_error
{
public:
    explicit PostaPontError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

/// The insert lines for the package-point file `xmlPath`: one line per node from the first
/// "post" child of the root "postInfo" through every sibling after it (comments and elements
/// of other names too), in file order. Each line is one statement ended by a semicolon with
/// the nine values as string literals, taken as they stand (nothing trimmed or converted);
/// a value that is missing is empty. `std::nullopt` when the root is not "postInfo".
/// Throws PostaPontError for a file that is unreadable, larger than kPostaPontMaxFileBytes,
/// holds a NUL (named with its byte offset) or is not well-formed (with the parser's message
/// and the byte offset), for a DOCTYPE that declares entities (they would not be
/// expanded), and for entity references this program does not know. Nothing of the document
/// is kept once the lines are made.
std::optional<QStringList> postaPontInsertLines(const QString& xmlPath,
                                                PostaPontSql sql = PostaPontSql::Firebird);

/// `value` as an SQL string literal that stays on one line: in apostrophes, an apostrophe
/// doubled, and every control character but the tab (line breaks above all) joined in by the
/// engine's own character function, so the statement still gives the value back exactly.
QString postaPontLiteral(QStringView value, PostaPontSql sql = PostaPontSql::Firebird);

/// The values of an insert line as postaPontInsertLines makes them (for either engine), read
/// back; nothing for a line of another shape (one the operator typed, say).
std::optional<QStringList> postaPontLineValues(QStringView line);

/// "Load" of the data module: asks for the XML file (filter "XML állományok|*.xml"; cancel:
/// nothing at all), calls `showPage` to show the page "PostaPont", makes the lines and puts
/// them into `memo` in place of what it held; the file is read and parsed on a worker while the
/// window stays live. The literals are written for the configured engine (MSSQL mode: SQL
/// Server's). For another root the memo keeps its content. Errors of the file, a value holding
/// a character the memo would break its line at, and a memo that does not hold exactly the
/// lines made leave as PostaPontError with the memo's former content.
void XMLToPosta(TdmDorvak& dm, ui::Memo& memo, const std::function<void()>& showPage);

/// Writes `lines` into "csomagpont.sql" in `folder` in Windows-1250 with CR LF, replacing the
/// file. Refuses (PostaPontError naming the line and its point, file untouched) when a line
/// holds a character Windows-1250 cannot hold; a file that cannot be written leaves as an
/// exception with its path. Returns the file's path.
QString savePostaPontScript(const QString& folder, const QStringList& lines);

/// "Mentés" of the page: asks for a folder (cancel: nothing), saves `lines` there and shows
/// "A mentés megtörtént". Returns the file's path, empty when cancelled.
QString SavePostaPont(const QStringList& lines);

} // namespace loading
