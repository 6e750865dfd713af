// The MSSQL connection text for ODBC: the server text read as SQL Server's admins write it,
// every value quoted so that it comes back exactly (checked with a parser that follows the
// ODBC rules), the password masked for messages, and the data module's kd.ini settings
// carried through to the text.

#include "data/udmDorvak.h"
#include "platform/db/DbError.h"
#include "platform/db/odbc/OdbcConnectionString.h"
#include "platform/ui/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <optional>
#include <ostream>

using namespace Qt::StringLiterals;
using db::odbc::maskedMsSqlConnectionString;
using db::odbc::msSqlConnectionString;
using db::odbc::parseSqlServerAddress;
using db::odbc::quoteOdbcValue;
using db::odbc::SqlServerAddress;

// GoogleTest finds PrintTo by argument-dependent lookup in the namespace of QString, the global
// one. Inside the unnamed namespace below it would not be found.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

/// Splits a connection text by the ODBC rules: "KEY=value" pairs separated by ";", a value in
/// braces runs to the "}" that is not doubled ("}}" stands for one "}"). Keys come back in
/// capitals. Nothing when the text breaks the rules or names a key twice.
std::optional<QMap<QString, QString>> parseOdbc(const QString& text)
{
    // Worked example: "UID=sa;PWD={a}}b;c};" gives UID "sa" and PWD "a}b;c". The semicolon inside
    // the braces does not end the value, and the one at the end of the text opens no further pair.
    QMap<QString, QString> pairs;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype eq = text.indexOf(u'=', i);
        if (eq < 0)
            return std::nullopt;
        const QString key = text.mid(i, eq - i).trimmed().toUpper();
        // A semicolon in the key means that a pair without "=" came before: "DSN;UID=sa" would
        // give the key "DSN;UID". Refusing a repeated key is what exposes a badly quoted value:
        // the password "ab;UID=admin" without braces would bring a second UID.
        if (key.isEmpty() || key.contains(u';') || key.contains(u'{') || pairs.contains(key))
            return std::nullopt;
        i = eq + 1;
        QString value;
        // Only a brace that is the very first character of the value opens a quoted one; blanks
        // before it are not skipped, so they count as part of a plain value.
        if (i < n && text[i] == u'{') {
            ++i;
            for (;;) {
                if (i >= n)
                    return std::nullopt; // no closing brace
                if (text[i] == u'}') {
                    // The pair is tested before the single brace, so in "{ab}}}}" the first four
                    // closing braces give two characters and the fifth ends the value: "ab}}".
                    if (i + 1 < n && text[i + 1] == u'}') {
                        value += u'}';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
            if (i < n && text[i] != u';')
                return std::nullopt; // text after the closing brace
        } else {
            // A plain value runs to the next semicolon or to the end of the text and is not
            // trimmed, so blanks that got lost or were added show in the comparison.
            const qsizetype semi = text.indexOf(u';', i);
            const qsizetype end = semi < 0 ? n : semi;
            value = text.mid(i, end - i);
            // Stricter than reading on: a value with a brace that was written without quoting
            // makes the whole text invalid here.
            if (value.contains(u'{') || value.contains(u'}'))
                return std::nullopt;
            i = end;
        }
        pairs.insert(key, value);
        if (i < n)
            ++i; // the ";"
    }
    return pairs;
}

// The values go in unescaped, as "name=value". A password such as "a=b=c" therefore comes back
// whole only if the code under test splits each entry at its first "=".
QStringList userParams(const QString& server, const QString& database, const QString& user,
                       const QString& password)
{
    return {u"DRIVERID=MSSQL"_s,    u"database="_s + database, u"server="_s + server,
            u"User_Name="_s + user, u"password="_s + password, u"MARS=Yes"_s};
}

} // namespace

TEST(OdbcConnectionString, ServerTextGivesHostAndPort)
{
    struct Case
    {
        QString text;
        SqlServerAddress expected;
    };
    // Without a port in the text 1433 is expected, and port 0 stands for "none given". An explicit
    // port wins over an instance name, which is then dropped from the server.
    const Case cases[] = {
        {u"dbhost"_s, {u"dbhost"_s, 1433}},
        {u"  dbhost  "_s, {u"dbhost"_s, 1433}},
        {u"10.0.0.5"_s, {u"10.0.0.5"_s, 1433}},
        {u"dbhost,1434"_s, {u"dbhost"_s, 1434}},
        {u"dbhost, 1500"_s, {u"dbhost"_s, 1500}},
        {u"tcp:dbhost,1434"_s, {u"dbhost"_s, 1434}},
        {u"TCP:dbhost"_s, {u"dbhost"_s, 1433}},
        {u"dbhost:1435"_s, {u"dbhost"_s, 1435}},
        // A named instance: FreeTDS asks the server's browser service for its port.
        {u"dbhost\\SQLEXPRESS"_s, {u"dbhost\\SQLEXPRESS"_s, 0}},
        {u"dbhost\\SQLEXPRESS,1500"_s, {u"dbhost"_s, 1500}},
        // IPv6 addresses hold colons that name no port.
        {u"fe80::1"_s, {u"fe80::1"_s, 1433}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const SqlServerAddress got = parseSqlServerAddress(c.text);
        EXPECT_EQ(got.server, c.expected.server);
        EXPECT_EQ(got.port, c.expected.port);
    }
    // 0 and 65536 lie just outside the valid range of 1 to 65535. "+12" is refused although its
    // number would fit, so a sign is not accepted, and a comma with nothing after it does not fall
    // back to 1433.
    for (const QString& bad : {u"dbhost,"_s, u"dbhost,abc"_s, u"dbhost,0"_s, u"dbhost,65536"_s,
                               u"dbhost,-1"_s, u"dbhost,+12"_s, u"dbhost:x"_s}) {
        SCOPED_TRACE(bad.toStdString());
        try {
            parseSqlServerAddress(bad);
            // Reached only when nothing was thrown. Without this line a bad text that is accepted
            // would pass unnoticed, as the check in the handler would never run.
            ADD_FAILURE() << "no error";
        } catch (const db::DbError& e) {
            EXPECT_EQ(e.message(), u"Érvénytelen port az MSSQL kiszolgáló nevében: "_s + bad);
        }
    }
}

TEST(OdbcConnectionString, EveryValueComesBackExactly)
{
    struct Case
    {
        const char* what;
        QString server;
        QString database;
        QString user;
        QString password;
    };
    // Apart from the plain case, each row carries something that could break the text or be
    // altered on the way: separators, braces, outer blanks, quotes, an empty value, accents or a
    // backslash. The password "{x};PWD={y}" even looks like a finished pair of its own.
    const Case cases[] = {
        {"plain", u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"Titok123"_s},
        {"semicolon in the password", u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"ab;UID=admin"_s},
        {"closing brace", u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"a}b"_s},
        {"closing braces at the end", u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"ab}}"_s},
        {"brace pair", u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"{x};PWD={y}"_s},
        {"opening brace first", u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"{abc"_s},
        {"equals sign", u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"a=b=c"_s},
        {"leading and trailing blanks", u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"  pw  "_s},
        {"only a blank", u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u" "_s},
        {"quotes", u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"a\"b'c\""_s},
        {"empty password", u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, QString()},
        {"accented", u"dbhost"_s, u"Kövadór"_s, u"felhasználó"_s, u"árvíztűrő;tükör}"_s},
        {"semicolon in the database", u"dbhost"_s, u"KOV;ADOR"_s, u"sa"_s, u"pw"_s},
        {"domain user", u"dbhost"_s, u"KOVADOR"_s, u"CEG\\admin"_s, u"pw"_s},
        {"named instance", u"dbhost\\SQLEXPRESS"_s, u"KOVADOR"_s, u"sa"_s, u"pw"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = msSqlConnectionString(userParams(c.server, c.database, c.user, c.password));
        const auto pairs = parseOdbc(text);
        ASSERT_TRUE(pairs.has_value()) << text.toStdString();
        // The expected server and port come from the same parser that the program offers, so this
        // test checks how they are carried into the text; whether they are read correctly is
        // checked by the test above.
        const SqlServerAddress address = parseSqlServerAddress(c.server);
        QMap<QString, QString> expected{{u"DRIVER"_s, u"FreeTDS"_s}, {u"SERVER"_s, address.server},
                                        {u"DATABASE"_s, c.database}, {u"UID"_s, c.user},
                                        {u"PWD"_s, c.password},      {u"MARS_CONNECTION"_s, u"Yes"_s}};
        // A named instance has port 0, and then the PORT key must be missing altogether. The maps
        // are compared whole, so a "PORT=0" would fail as an extra key.
        if (address.port != 0)
            expected.insert(u"PORT"_s, QString::number(address.port));
        EXPECT_EQ(*pairs, expected) << text.toStdString();

        // The masked text says the same, except for the password, which it never holds.
        const QString masked =
            maskedMsSqlConnectionString(userParams(c.server, c.database, c.user, c.password));
        const auto maskedPairs = parseOdbc(masked);
        ASSERT_TRUE(maskedPairs.has_value()) << masked.toStdString();
        // QMap::insert replaces the value already stored under PWD. The mask is the same for every
        // row, the empty password included, so its length tells nothing about the real one.
        expected.insert(u"PWD"_s, u"***"_s);
        EXPECT_EQ(*maskedPairs, expected);
        // An empty string is contained in every text, and a single character could turn up in
        // another value by chance, so the search only makes sense for longer passwords.
        if (c.password.trimmed().size() > 1) {
            EXPECT_FALSE(masked.contains(c.password)) << masked.toStdString();
        }
    }
}

TEST(OdbcConnectionString, ExactTextsForTheSettings)
{
    struct Case
    {
        const char* what;
        QStringList params;
        QString driver;
        QString expected;
    };
    // Parsing into a map loses the order of the keys, their letter case and whether a value was
    // quoted without need; these rows pin all three. The text starts with DRIVER or DSN,
    // Trusted_Connection takes the place of UID and PWD, and every pair ends with a semicolon. A
    // missing MARS entry leaves its key out, and "Encrypt=No" gives the same text as no such
    // entry.
    const Case cases[] = {
        {"user and password", userParams(u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"pw"_s), u"FreeTDS"_s,
         u"DRIVER=FreeTDS;SERVER=dbhost;PORT=1433;DATABASE=KOVADOR;UID=sa;PWD=pw;MARS_Connection=Yes;"_s},
        {"port in the server text", userParams(u"dbhost,1434"_s, u"KOVADOR"_s, u"sa"_s, u"pw"_s),
         u"FreeTDS"_s,
         u"DRIVER=FreeTDS;SERVER=dbhost;PORT=1434;DATABASE=KOVADOR;UID=sa;PWD=pw;MARS_Connection=Yes;"_s},
        {"named instance: no port", userParams(u"dbhost\\SQLEXPRESS"_s, u"KOVADOR"_s, u"sa"_s, u"pw"_s),
         u"FreeTDS"_s,
         u"DRIVER=FreeTDS;SERVER=dbhost\\SQLEXPRESS;DATABASE=KOVADOR;UID=sa;PWD=pw;MARS_Connection=Yes;"_s},
        {"operating-system sign-in: no user, no password",
         {u"DRIVERID=MSSQL"_s, u"database=KOVADOR"_s, u"server=dbhost"_s, u"OSAuthent=Yes"_s, u"MARS=Yes"_s},
         u"FreeTDS"_s,
         u"DRIVER=FreeTDS;SERVER=dbhost;PORT=1433;DATABASE=KOVADOR;Trusted_Connection=Yes;MARS_Connection=Yes;"_s},
        {"encrypted", userParams(u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"pw"_s) << u"Encrypt=Yes"_s,
         u"FreeTDS"_s,
         u"DRIVER=FreeTDS;SERVER=dbhost;PORT=1433;DATABASE=KOVADOR;UID=sa;PWD=pw;MARS_Connection=Yes;"
         u"Encryption=require;"_s},
        {"encryption not asked for",
         userParams(u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"pw"_s) << u"Encrypt=No"_s, u"FreeTDS"_s,
         u"DRIVER=FreeTDS;SERVER=dbhost;PORT=1433;DATABASE=KOVADOR;UID=sa;PWD=pw;MARS_Connection=Yes;"_s},
        {"without MARS",
         {u"DRIVERID=MSSQL"_s, u"database=KOVADOR"_s, u"server=dbhost"_s, u"User_Name=sa"_s,
          u"password=pw"_s},
         u"FreeTDS"_s,
         u"DRIVER=FreeTDS;SERVER=dbhost;PORT=1433;DATABASE=KOVADOR;UID=sa;PWD=pw;"_s},
        {"parameter names in other letter cases",
         {u"driverid=MSSQL"_s, u"DATABASE=KOVADOR"_s, u"Server=dbhost"_s, u"user_name=sa"_s, u"PASSWORD=pw"_s,
          u"mars=yes"_s, u"ENCRYPT=YES"_s},
         u"FreeTDS"_s,
         u"DRIVER=FreeTDS;SERVER=dbhost;PORT=1433;DATABASE=KOVADOR;UID=sa;PWD=pw;MARS_Connection=Yes;"
         u"Encryption=require;"_s},
        {"another driver's name", userParams(u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"pw"_s),
         u"ODBC Driver 18 for SQL Server"_s,
         u"DRIVER={ODBC Driver 18 for SQL Server};SERVER=dbhost;PORT=1433;DATABASE=KOVADOR;UID=sa;PWD=pw;"
         u"MARS_Connection=Yes;"_s},
        {"a data source in place of the driver",
         userParams(u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"pw"_s) << u"ODBCDataSource=Kovador SQL;x"_s,
         u"FreeTDS"_s,
         u"DSN={Kovador SQL;x};SERVER=dbhost;PORT=1433;DATABASE=KOVADOR;UID=sa;PWD=pw;MARS_Connection=Yes;"_s},
        {"quoted values", userParams(u"dbhost"_s, u"KOV;ADOR"_s, u"sa"_s, u"a}b;c"_s), u"FreeTDS"_s,
         u"DRIVER=FreeTDS;SERVER=dbhost;PORT=1433;DATABASE={KOV;ADOR};UID=sa;PWD={a}}b;c};MARS_Connection=Yes;"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The driver is passed explicitly here. The data source row passes FreeTDS as well, and
        // its expected text shows that DSN replaces DRIVER instead of joining it.
        EXPECT_EQ(msSqlConnectionString(c.params, c.driver), c.expected);
    }
    // Called without a driver, so this also pins FreeTDS as the default. The mask is written
    // without braces.
    EXPECT_EQ(
        maskedMsSqlConnectionString(userParams(u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, u"pw"_s)),
        u"DRIVER=FreeTDS;SERVER=dbhost;PORT=1433;DATABASE=KOVADOR;UID=sa;PWD=***;MARS_Connection=Yes;"_s);
}

TEST(OdbcConnectionString, QuotingAndCharactersNoTextCanCarry)
{
    EXPECT_EQ(quoteOdbcValue(u"plain"_s), u"plain"_s);
    EXPECT_EQ(quoteOdbcValue(QString()), u"{}"_s);
    // One brace becomes four characters: the opening brace, the doubled "}" and the closing brace.
    // An empty value is written as "{}", not left out.
    EXPECT_EQ(quoteOdbcValue(u"}"_s), u"{}}}"_s);
    EXPECT_EQ(quoteOdbcValue(u"a b"_s), u"{a b}"_s);
    // Built from parts, because a NUL inside a plain C string would be taken as its end. No
    // quoting can carry this character, so an exception is expected instead of a shortened value.
    const QString nul = u"pw"_s + QChar(u'\0') + u"x"_s;
    EXPECT_THROW(quoteOdbcValue(nul), db::DbError);
    try {
        msSqlConnectionString(userParams(u"dbhost"_s, u"KOVADOR"_s, u"sa"_s, nul));
        ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
        // The password begins with "pw", so a message that quoted the refused value would be
        // caught here, even if it broke off at the NUL.
        EXPECT_FALSE(e.message().contains(u"pw"_s)) << e.message().toStdString();
    }
}

// The data module builds the parameters from kd.ini; the text made from them follows the
// settings: only a capital "T" asks for encryption or the operating-system sign-in.
TEST(OdbcConnectionString, DataModuleSettingsReachTheText)
{
    struct Case
    {
        const char* what;
        QString osAuthent;
        QString encrypt; // empty: no such line
        bool trusted;
        bool encrypted;
    };
    // Each setting is tried with a capital and a small "t" while the other one stays off, so a row
    // that fails points to one setting.
    const Case cases[] = {
        {"encrypt T", u"F"_s, u"T"_s, false, true},      {"encrypt t", u"F"_s, u"t"_s, false, false},
        {"encrypt F", u"F"_s, u"F"_s, false, false},     {"encrypt empty", u"F"_s, QString(), false, false},
        {"OSAuthent T", u"T"_s, QString(), true, false}, {"OSAuthent t", u"t"_s, QString(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each round, so no kd.ini from an earlier row can be read.
        QTemporaryDir folder;
        QFile ini(folder.filePath(u"kd.ini"_s));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The password holds a semicolon and a closing brace. It has to survive twice: the reading
        // of the ini file, where a semicolon can start a comment, and the quoting in the
        // connection text.
        QString body =
            u"[database]\r\ndbtype=MSSQL\r\nservername=dbhost,1434\r\ndatabaseplace=KOVADOR\r\n"
            u"archive_databasePlace=KOVARCH\r\nuser_name=kovador\r\npassword=titok;x}\r\nOSAuthent="_s +
            c.osAuthent + u"\r\n"_s;
        if (!c.encrypt.isEmpty())
            body += u"encrypt="_s + c.encrypt + u"\r\n"_s;
        ini.write(body.toUtf8());
        // Closing writes out what QFile still buffers; the data module opens the file by its path
        // and would otherwise find it incomplete.
        ini.close();

        // Declared before the data module, so it is destroyed after it and is there for the
        // module's whole life.
        ui::ScriptedDialogs dialogs;
        TdmDorvak dm(folder.path());
        // The connection itself cannot open here; the parameters are set before it is tried.
        EXPECT_ANY_THROW(dm.ADOConnection());
        const auto pairs = parseOdbc(msSqlConnectionString(dm.fdcnPOSTA.params()));
        ASSERT_TRUE(pairs.has_value());
        EXPECT_EQ(pairs->value(u"SERVER"_s), u"dbhost"_s);
        EXPECT_EQ(pairs->value(u"PORT"_s), u"1434"_s);
        EXPECT_EQ(pairs->value(u"DATABASE"_s), u"KOVADOR"_s);
        EXPECT_EQ(pairs->value(u"MARS_CONNECTION"_s), u"Yes"_s);
        EXPECT_EQ(pairs->contains(u"TRUSTED_CONNECTION"_s), c.trusted);
        // The ini file names a user and a password in every row, so with the operating-system
        // sign-in they have to be left out although they are set.
        EXPECT_EQ(pairs->contains(u"UID"_s), !c.trusted);
        if (!c.trusted) {
            EXPECT_EQ(pairs->value(u"UID"_s), u"kovador"_s);
            EXPECT_EQ(pairs->value(u"PWD"_s), u"titok;x}"_s);
        }
        // QMap::value gives a null string for a missing key, and that equals an empty one. This
        // line alone would accept "Encryption=;", so the next one checks that the key itself is
        // absent.
        EXPECT_EQ(pairs->value(u"ENCRYPTION"_s), c.encrypted ? u"require"_s : QString());
        EXPECT_EQ(pairs->contains(u"ENCRYPTION"_s), c.encrypted);
    }
}
