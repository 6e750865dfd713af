// Texts of the ODBC backend that need no server: passwords kept out of what a driver gives back
// (it may echo the connection text or the password as a quoted value) while every other
// character of the text stays, and the statement and type texts SQL Server's own description of
// parameters uses.

#include "platform/db/Row.h"
#include "platform/db/odbc/OdbcDiagnostics.h"
#include "platform/db/odbc/OdbcStatement.h"
#include "platform/db/odbc/OdbcTypes.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

namespace {

// Puts a password full of delimiters through the forms a driver may echo: a keyed value, bare or
// in braces, and a whole value in braces, brackets or either kind of quotes. The last case holds
// the word password without a keyed value and must come back unchanged.
TEST(OdbcTexts, APasswordIsScrubbedInEveryFormADriverMayEcho)
{
    // Each delimiter tests another rule: the semicolon would end a bare value too early, and the
    // brace and both quotes are doubled inside their own kind of quoting.
    const QString secret = QStringLiteral("se;cr}et'\"x");
    struct Case
    {
        QString text;
        QString expected;
    };
    // In PWD={se;cr}}et'"x} the doubled brace belongs to the value, which ends at the single one
    // before ;MARS. In the bare form the match must run past the password's own semicolon, or
    // cr}et'"x would stay in the text. The values plain and other are not the password at all, yet
    // go because of their key.
    const Case cases[] = {
        {QStringLiteral("DRIVER=FreeTDS;UID=sa;PWD={se;cr}}et'\"x};MARS_Connection=Yes;"),
         QStringLiteral("DRIVER=FreeTDS;UID=sa;PWD=***;MARS_Connection=Yes;")},
        {QStringLiteral("bad login: Password = plain;Server=x"),
         QStringLiteral("bad login: Password = ***;Server=x")},
        {QStringLiteral("pwd=other;"), QStringLiteral("pwd=***;")},
        {QStringLiteral("PWD=se;cr}et'\"x;UID=sa"), QStringLiteral("PWD=***;UID=sa")},
        {QStringLiteral("quoted {se;cr}}et'\"x} here"), QStringLiteral("quoted *** here")},
        {QStringLiteral("login failed for \"se;cr}et'\"\"x\" at host"),
         QStringLiteral("login failed for *** at host")},
        {QStringLiteral("login failed for 'se;cr}et''\"x' at host"),
         QStringLiteral("login failed for *** at host")},
        {QStringLiteral("login failed for [se;cr}et'\"x] at host"),
         QStringLiteral("login failed for *** at host")},
        {QStringLiteral("password authentication failed for user \"kovador\""),
         QStringLiteral("password authentication failed for user \"kovador\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString got = db::odbc::scrubSecret(c.text, secret);
        EXPECT_EQ(got.toStdString(), c.expected.toStdString());
        // Holds for the case that never had the password too, and catches a remainder left behind
        // the password's semicolon.
        EXPECT_FALSE(got.contains(QStringLiteral("cr}et")));
    }
}

// The opposite danger: a short or common password must not wipe out parts of the message the
// operator needs. A bare occurrence stays, even as a whole word, and it is the key or the quotes
// around it that mark it as a password.
TEST(OdbcTexts, OnlyThePasswordsOwnPlacesAreScrubbedNeverAWordThatHappensToHoldIt)
{
    struct Case
    {
        QString secret;
        QString text;
        QString expected;
    };
    const QString refused = QStringLiteral("FATAL: password authentication failed for user \"kovador\"");
    // In PWD=eagle;UID=e the keyed value goes although the password is e, while the bare e after
    // UID stays. In 'it''s' the doubled apostrophe does not end the value. With an empty password
    // the keyed value is still replaced, but the empty pair of quotes is not taken for the
    // password.
    const Case cases[] = {
        // A password that is a letter of most words, or a word of the message itself.
        {QStringLiteral("e"), refused, refused},
        {QStringLiteral("e"), QStringLiteral("Nem sikerült kapcsolódni"),
         QStringLiteral("Nem sikerült kapcsolódni")},
        {QStringLiteral("kovador_main"), QStringLiteral("database kovador_main does not exist"),
         QStringLiteral("database kovador_main does not exist")},
        {QStringLiteral("failed"), refused, refused},
        // Its places: a keyed pair, whatever its value, and the password as a whole quoted value.
        {QStringLiteral("e"), QStringLiteral("Password=e;Server=x"), QStringLiteral("Password=***;Server=x")},
        {QStringLiteral("e"), QStringLiteral("PWD=eagle;UID=e"), QStringLiteral("PWD=***;UID=e")},
        {QStringLiteral("e"), QStringLiteral("user \"e\" or 'e' or [e] or {e}, not \"ee\""),
         QStringLiteral("user *** or *** or *** or ***, not \"ee\"")},
        {QStringLiteral("kovador_main"), QStringLiteral("database \"kovador_main\" does not exist"),
         QStringLiteral("database *** does not exist")},
        {QStringLiteral("a b;c"), QStringLiteral("PWD=a b;c;UID=sa"), QStringLiteral("PWD=***;UID=sa")},
        {QStringLiteral("ab"), QStringLiteral("pwd = 'it''s';x"), QStringLiteral("pwd = ***;x")},
        {QString(), QStringLiteral("PWD=;UID=sa \"\""), QStringLiteral("PWD=***;UID=sa \"\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secret.toStdString() + " in " + c.text.toStdString());
        EXPECT_EQ(db::odbc::scrubSecret(c.text, c.secret).toStdString(), c.expected.toStdString());
    }
}

// Numbers follow the replaced markers in order. A question mark inside a literal, a quoted name or
// a comment is left alone and uses up no number.
TEST(OdbcTexts, MarkersAreNamedOnlyOutsideQuotesBracketsAndComments)
{
    // In the second statement the three quoted marks are passed over, so c gets @P1. The line
    // comment ends at the line break, so d gets @P2. An unclosed quote runs to the end of the text
    // and its mark stays.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("insert into t (a, b) values (?, ?)"),
         QStringLiteral("insert into t (a, b) values (@P1, @P2)")},
        {QStringLiteral("select '?', \"a?\", [b?] from t where c = ? -- ?\nand d = ? /* ? */"),
         QStringLiteral("select '?', \"a?\", [b?] from t where c = @P1 -- ?\nand d = @P2 /* ? */")},
        {QStringLiteral("select 'it''s ?' where x = ?"), QStringLiteral("select 'it''s ?' where x = @P1")},
        {QStringLiteral("select ? where 'open ?"), QStringLiteral("select @P1 where 'open ?")},
    };
    for (const auto& [sql, named] : cases)
        EXPECT_EQ(db::odbc::namedMarkers(sql), named) << sql.toStdString();
}

// A size in parentheses is carried for decimal, nvarchar and varbinary, and max switches to the
// long types with size 0. For datetime2(7) and time(7) the digits are not carried.
TEST(OdbcTexts, TypeNamesBecomeOdbcTypes)
{
    struct Case
    {
        const char* name;
        short type;
        quint64 size;
        short digits;
    };
    // SQL Server's tinyint runs from 0 to 255, which SQL_SMALLINT holds without a question of
    // sign. The uniqueidentifier goes as wide text of 4000.
    const Case cases[] = {
        {"int", SQL_INTEGER, 0, 0},
        {"bigint", SQL_BIGINT, 0, 0},
        {"tinyint", SQL_SMALLINT, 0, 0},
        {"bit", SQL_BIT, 0, 0},
        {"decimal(18,4)", SQL_DECIMAL, 18, 4},
        {"money", SQL_DECIMAL, 19, 0},
        {"datetime2(7)", SQL_TYPE_TIMESTAMP, 0, 0},
        {"date", SQL_TYPE_DATE, 0, 0},
        {"time(7)", SQL_TYPE_TIME, 0, 0},
        {"nvarchar(50)", SQL_WVARCHAR, 50, 0},
        {"nvarchar(max)", SQL_WLONGVARCHAR, 0, 0},
        {"ntext", SQL_WLONGVARCHAR, 0, 0},
        {"varbinary(max)", SQL_LONGVARBINARY, 0, 0},
        {"varbinary(16)", SQL_VARBINARY, 16, 0},
        {"image", SQL_LONGVARBINARY, 0, 0},
        {"uniqueidentifier", SQL_WVARCHAR, 4000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const db::odbc::ParamType t = db::odbc::sqlServerType(QString::fromLatin1(c.name));
        EXPECT_EQ(t.type, c.type);
        EXPECT_EQ(t.size, c.size);
        EXPECT_EQ(t.digits, c.digits);
    }
}

// A driver's date becomes the row's day number as the calendar counts it: every day of years
// 1 to 9999, and a date that does not exist or stands outside them as QDate takes it.
TEST(OdbcTexts, DriverDatesBecomeTheCalendarsDayNumbers)
{
    // QDate::daysTo gives 0 when a date is invalid, so 2023-02-29, month 13 and year 0 are all
    // expected as day number 0.
    const auto expected = [](int y, int m, int d) { return qint32(db::kRowEpoch.daysTo(QDate(y, m, d))); };
    // About 3.65 million days, so they are compared plainly and the first wrong one ends the test
    // with its date.
    for (QDate day(1, 1, 1); day <= QDate(9999, 12, 31); day = day.addDays(1)) {
        if (db::odbc::rowDays(day.year(), day.month(), day.day()) !=
            expected(day.year(), day.month(), day.day()))
            FAIL() << day.toString(Qt::ISODate).toStdString();
    }
    // 1900 is no leap year and 2000 is one. Year 0 does not exist for QDate, while year -1 does
    // and gives a real, negative distance. 32767 is the largest year ODBC's 16-bit field can hold.
    const int odd[][3] = {{1858, 11, 17}, {1858, 11, 16}, {2023, 2, 29}, {2024, 2, 30},  {1900, 2, 29},
                          {2000, 2, 29},  {2026, 4, 31},  {2026, 13, 1}, {2026, 0, 1},   {2026, 1, 0},
                          {0, 1, 1},      {-1, 12, 31},   {10000, 1, 1}, {32767, 12, 31}};
    for (const auto& d : odd) {
        SCOPED_TRACE(QStringLiteral("%1-%2-%3").arg(d[0]).arg(d[1]).arg(d[2]).toStdString());
        EXPECT_EQ(db::odbc::rowDays(d[0], d[1], d[2]), expected(d[0], d[1], d[2]));
    }
}

} // namespace
