// The grid's core without a server: the rewrite of a query's ordering on a title click, the
// text of a value as the grid shows it, and the name of an export file.

#include "grid/FieldText.h"
#include "grid/GridExport.h"
#include "grid/TitleSort.h"
#include "platform/db/Value.h"
#include "platform/os/Clock.h"

#include <gtest/gtest.h>

#include <QDir>

using grid::sqlLinesText;
using grid::titleSortSql;

namespace {

/// One click as the grid makes it: the query's text read as lines, rewritten, stored back.
QString click(const QString& sql, const QString& field)
{
    // The line end that sqlLinesText adds is cut off along with the old ordering, so one click's
    // result can be fed straight into the next.
    return titleSortSql(sqlLinesText(sql), field);
}

} // namespace

// The text in front of "order by" keeps its blank, and the new clause brings one of its own, so
// the gap grows from one blank to two, three and four.
TEST(TitleSort, ThreeClicksOnTheLogKeepTheTextAndGrowTheGap)
{
    const QString start = QStringLiteral("Select * from logt order by logt_id desc");
    const QString one = click(start, QStringLiteral("logt_id"));
    EXPECT_EQ(one, QStringLiteral("Select * from logt  order by logt_id asc"));
    const QString two = click(one, QStringLiteral("logt_id"));
    EXPECT_EQ(two, QStringLiteral("Select * from logt   order by logt_id desc"));
    const QString three = click(two, QStringLiteral("logt_id"));
    EXPECT_EQ(three, QStringLiteral("Select * from logt    order by logt_id asc"));
}

TEST(TitleSort, RewritesByTheCases)
{
    struct Case
    {
        const char* name;
        QString text; // already read as lines
        QString field;
        QString expected;
    };
    const QString crlf = QStringLiteral("\r\n");
    // The rows agree on one rule: everything from the first lower-case "order by" on is replaced,
    // and the new direction is desc only if the text holds "order by", the field and "asc" in
    // exactly that spelling. With field a, "order by a ascending" contains it and turns to desc,
    // while "order by ab asc" does not and gives asc. Where no lower-case "order by" is found, the
    // clause goes after the final line end.
    const Case cases[] = {
        {"no ordering: appended after the line end", QStringLiteral("select * from logt") + crlf,
         QStringLiteral("logt_user"), QStringLiteral("select * from logt\r\n order by logt_user asc")},
        {"the second key of updf is lost",
         QStringLiteral("select * from updf order by updf_status, updf_filename") + crlf,
         QStringLiteral("updf_filename"), QStringLiteral("select * from updf  order by updf_filename asc")},
        {"another column than the one ordered by",
         QStringLiteral("Select * from slog order by slog_timestamp desc") + crlf,
         QStringLiteral("slog_module"), QStringLiteral("Select * from slog  order by slog_module asc")},
        {"descending turns ascending", QStringLiteral("select * from t order by a desc") + crlf,
         QStringLiteral("a"), QStringLiteral("select * from t  order by a asc")},
        {"ascending turns descending", QStringLiteral("select * from t order by a asc") + crlf,
         QStringLiteral("a"), QStringLiteral("select * from t  order by a desc")},
        {"ascending written in full passes the test for ascending",
         QStringLiteral("select * from t order by a ascending") + crlf, QStringLiteral("a"),
         QStringLiteral("select * from t  order by a desc")},
        {"the test runs over the whole text, not only the first clause",
         QStringLiteral("select * from t order by b, (select 1 from u order by a asc)") + crlf,
         QStringLiteral("a"), QStringLiteral("select * from t  order by a desc")},
        {"a field whose name begins another's: substring test",
         QStringLiteral("select * from t order by ab asc") + crlf, QStringLiteral("a"),
         QStringLiteral("select * from t  order by a asc")},
        {"the ordering in capitals is not found: a second one is appended",
         QStringLiteral("select * from t ORDER BY a") + crlf, QStringLiteral("a"),
         QStringLiteral("select * from t ORDER BY a\r\n order by a asc")},
        {"clauses after the ordering are dropped",
         QStringLiteral("select * from t order by a desc rows 10") + crlf, QStringLiteral("b"),
         QStringLiteral("select * from t  order by b asc")},
        {"only the first order by counts",
         QStringLiteral("select * from t order by a\r\norder by b asc") + crlf, QStringLiteral("b"),
         QStringLiteral("select * from t  order by b desc")},
        {"the field name is used exactly as written",
         QStringLiteral("select * from t order by LOGT_ID asc") + crlf, QStringLiteral("logt_id"),
         QStringLiteral("select * from t  order by logt_id asc")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titleSortSql(c.text, c.field), c.expected) << c.name;
}

TEST(TitleSort, ReadsTheTextAsLinesEachEndedByCrLf)
{
    // A lone \n, a lone \r and the pair \r\n each end one line. "a\rb\r\n\r\nc" is thus read as a,
    // b, an empty line and c, each then ended by \r\n. A text already ended gets no second line
    // end, and an empty text gets none.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("select 1"), QStringLiteral("select 1\r\n")},
        {QStringLiteral("select 1\r\n"), QStringLiteral("select 1\r\n")},
        {QStringLiteral("a\nb"), QStringLiteral("a\r\nb\r\n")},
        {QStringLiteral("a\rb\r\n\r\nc"), QStringLiteral("a\r\nb\r\n\r\nc\r\n")},
        {QString(), QString()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(sqlLinesText(in), out) << in.toStdString();
}

TEST(GridText, ValuesShowAsTheGridWritesThem)
{
    db::registerValueTypes();
    // Bytes are decoded as Windows-1250, where F5 is ő. Decimal{-123400, -4} is -123400 times 10
    // to the power -4 and keeps its trailing zeros. A TimeOfDay counts ten-thousandths of a
    // second: 08:05:12 is 29112 seconds, so 291129999 is that time plus 0.9999 s, and the fraction
    // is cut off, not rounded up to 13. Null and invalid values show as empty text.
    const std::pair<QVariant, QString> cases[] = {
        {QVariant(), QString()},
        {QVariant(QString()), QString()},
        {QVariant(QStringLiteral("Kőszegi; Ödön")), QStringLiteral("Kőszegi; Ödön")},
        {QVariant(QByteArray("\xF5z", 2)), QStringLiteral("őz")},
        {QVariant(qint64(-42)), QStringLiteral("-42")},
        {QVariant(12), QStringLiteral("12")},
        {QVariant(2.5), QStringLiteral("2.5")},
        {QVariant::fromValue(db::Decimal{-123400, -4}), QStringLiteral("-12.3400")},
        {QVariant(QDate(2026, 1, 5)), QStringLiteral("2026.01.05")},
        {QVariant(QDateTime(QDate(2026, 12, 20), QTime(8, 5, 12))), QStringLiteral("2026.12.20 08:05:12")},
        {QVariant(QTime(23, 59, 1)), QStringLiteral("23:59:01")},
        {QVariant(true), QStringLiteral("True")},
        {QVariant(QDate(987, 1, 2)), QStringLiteral("0987.01.02")},
        {QVariant(QDateTime(QDate(2026, 1, 2), QTime(0, 0))), QStringLiteral("2026.01.02 00:00:00")},
        {QVariant::fromValue(
             db::Timestamp{QDate(2026, 12, 20), db::TimeOfDay{(8 * 3600 + 5 * 60 + 12) * 10000u + 9999}}),
         QStringLiteral("2026.12.20 08:05:12")},
        {QVariant::fromValue(db::TimeOfDay{(23 * 3600 + 59 * 60 + 1) * 10000u}), QStringLiteral("23:59:01")},
        {QVariant(QDate()), QString()},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(grid::fieldText(value), text) << text.toStdString();
}

TEST(GridText, NumbersAreRightAlignedKinds)
{
    using db::ColumnType;
    for (ColumnType k : {ColumnType::SmallInt, ColumnType::Integer, ColumnType::BigInt, ColumnType::Float,
                         ColumnType::Double})
        EXPECT_TRUE(grid::isNumeric(k));
    // Boolean is in this group, so it is not aligned like a number.
    for (ColumnType k : {ColumnType::Char, ColumnType::VarChar, ColumnType::Date, ColumnType::Timestamp,
                         ColumnType::Boolean, ColumnType::TextBlob})
        EXPECT_FALSE(grid::isNumeric(k));
}

// csvText marks a cell whose first character is =, +, -, @, a tab or a carriage return, which also
// covers plain negative numbers passed in as text.
TEST(GridExportText, CellsASpreadsheetReadsAsFormulasBeginWithAnApostrophe)
{
    // "\r=1" gets two marks: the carriage return is itself the first character of a cell, and as a
    // line break it also begins a new cell with "=". A tab begins no new cell, so "\t=1" gets one.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("=HYPERLINK(\"http://x\",\"click\")"),
         QStringLiteral("'=HYPERLINK(\"http://x\",\"click\")")},
        {QStringLiteral("+1"), QStringLiteral("'+1")},
        {QStringLiteral("-1"), QStringLiteral("'-1")},
        {QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)")},
        {QStringLiteral("\t=1"), QStringLiteral("'\t=1")},
        {QStringLiteral("\r=1"), QStringLiteral("'\r'=1")},
        // A ";" or a line break inside the value begins a cell of its own in the spreadsheet.
        {QStringLiteral("a;=1;b"), QStringLiteral("a;'=1;b")},
        {QStringLiteral("a\r\n-1\n+1"), QStringLiteral("a\r\n'-1\n'+1")},
        {QStringLiteral(";;@x"), QStringLiteral(";;'@x")},
        // Only where a cell begins.
        {QStringLiteral("a = b - c @ d"), QStringLiteral("a = b - c @ d")},
        {QStringLiteral(" =1"), QStringLiteral(" =1")},
        {QStringLiteral("'=1"), QStringLiteral("'=1")},
        {QString(), QString()},
        {QStringLiteral("árvíztűrő"), QStringLiteral("árvíztűrő")},
    };
    // Compared as std::string so that GoogleTest prints readable text when a row fails.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(grid::csvText(text).toStdString(), expected.toStdString());
}

TEST(GridExportName, TempFolderAndTimeStamp)
{
    // The stamp in the name comes from the clock, so a fixed time makes it predictable: 2026-03-04
    // 05:06:07 becomes 20260304050607.
    os::Clock::setFixed(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    const QByteArray saved = qgetenv("TEMP");
    // Kept apart from the value, because qgetenv gives an empty array both for an unset variable
    // and for one set to nothing, and the two are restored differently.
    const bool had = qEnvironmentVariableIsSet("TEMP");

    qputenv("TEMP", "/var/tmp/kd");
    EXPECT_EQ(grid::exportFileName(QStringLiteral("csv")),
              QDir::toNativeSeparators(QStringLiteral("/var/tmp/kd/exp20260304050607.csv")));
    EXPECT_EQ(grid::exportFileName(QStringLiteral("xlsx")),
              QDir::toNativeSeparators(QStringLiteral("/var/tmp/kd/exp20260304050607.xlsx")));
    // Without TEMP the system's temporary folder, not the root of the drive.
    for (bool unset : {true, false}) {
        if (unset)
            qunsetenv("TEMP");
        else
            qputenv("TEMP", "");
        EXPECT_EQ(grid::exportFileName(QStringLiteral("csv")),
                  QDir::toNativeSeparators(
                      QDir(QDir::tempPath()).filePath(QStringLiteral("exp20260304050607.csv"))));
    }

    // The environment and the clock are shared by the whole process, so both are put back for the
    // tests that follow. The checks above are EXPECTs, so a failed one still gets here.
    if (had)
        qputenv("TEMP", saved);
    else
        qunsetenv("TEMP");
    os::Clock::setFixed(std::nullopt);
}
