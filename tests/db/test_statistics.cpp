// The statistics report against the private server: the lines for known data, the pair of
// connections it configures, the engine setting, errors midway, and the saved file.

#include "data/udmDorvak.h"
#include "platform/db/Query.h"
#include "platform/os/Clock.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "tools/Statistics.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <memory>

namespace {

/// Lines compared as one text, so a failure shows them readably.
std::string text(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')).toStdString();
}

// Every table of the fixture schema, in the order the server lists them.
const QStringList kTables{
    QStringLiteral("PART"),       QStringLiteral("PSKV"),    QStringLiteral("PSKT"),
    QStringLiteral("INTF"),       QStringLiteral("IDS"),     QStringLiteral("CSOP"),
    QStringLiteral("CSPA"),       QStringLiteral("LOGT"),    QStringLiteral("SLOG"),
    QStringLiteral("CSOMAGPONT"), QStringLiteral("TARIFA"),  QStringLiteral("IKTS"),
    QStringLiteral("KEZBBLOB"),   QStringLiteral("ATVPDF"),  QStringLiteral("CEGK_BLOB"),
    QStringLiteral("MPLCSBLOB"),  QStringLiteral("MPLNYOMK")};

using Counts = QMap<QString, int>;

// Tables without rows are left out and count as 0 in tableLines. CSOMAGPONT, for one, is in
// kTables but not here, so its expected line ends in "0 db".
const Counts kMainRows{
    {QStringLiteral("PART"), 7},   {QStringLiteral("PSKV"), 2}, {QStringLiteral("PSKT"), 3},
    {QStringLiteral("INTF"), 4},   {QStringLiteral("IDS"), 6},  {QStringLiteral("CSOP"), 2},
    {QStringLiteral("CSPA"), 2},   {QStringLiteral("LOGT"), 3}, {QStringLiteral("SLOG"), 3},
    {QStringLiteral("TARIFA"), 2}, {QStringLiteral("IKTS"), 2}, {QStringLiteral("KEZBBLOB"), 1}};
// IKTS and SLOG have other counts here than in the main database (3 and 4 against 2 and 3), so a
// report that mixed up the two connections would fail.
const Counts kArchiveRows{{QStringLiteral("IKTS"), 3}, {QStringLiteral("SLOG"), 4}};

/// The nine count lines for the given counts in the order of the report.
QStringList countLines(const QList<int>& n)
{
    // The last label has no blank after its colon, unlike the other eight, so its line reads
    // "...:1 db". The comparison is exact, so the difference has to stay.
    const QStringList labels{QStringLiteral("Feladójegyzékek száma: "),
                             QStringLiteral("    Ebből törölt: "),
                             QStringLiteral("Feladójegyzék tételeinek száma: "),
                             QStringLiteral("Címzettek/Partnerek száma: "),
                             QStringLiteral("    Ebből törölt: "),
                             QStringLiteral("    INTF tábla darabszáma: "),
                             QStringLiteral("    Ebből feldolgozásra vár: "),
                             QStringLiteral("    Ebből teszt adat: "),
                             QStringLiteral("    Ebből hiányzó partneradat:")};
    QStringList out;
    for (int i = 0; i < labels.size(); ++i)
        out << labels[i] + QString::number(n.value(i)) + QStringLiteral(" db");
    return out;
}

// `tables` decides the order and which lines appear; `rows` is just looked up, with 0 for a
// missing name. A name found in `rows` alone gives no line.
QStringList tableLines(const QStringList& tables, const Counts& rows)
{
    QStringList out;
    for (const QString& t : tables)
        out << QStringLiteral("Tábla (%1) rekordszám: %2 db").arg(t).arg(rows.value(t));
    return out;
}

// In the order of the labels in countLines. The totals 2, 3, 7 and 4 agree with the rows of PSKV,
// PSKT, PART and INTF in kMainRows; the others count parts of them.
const QList<int> kFixtureCounts{2, 1, 3, 7, 1, 4, 1, 1, 1};

/// One pair of Kovador databases for the suite; a test makes any other database it needs.
class StatisticsTest : public ::testing::Test
{
protected:
    // Built once and shared by the tests of the suite, which must therefore leave it unchanged. A
    // test that alters tables does so in a database from extraDatabase.
    static void SetUpTestSuite() { s_db = new testenv::KovadorDatabases; }
    static void TearDownTestSuite()
    {
        delete s_db;
        s_db = nullptr;
    }
    void TearDown() override
    {
        // The fixed time set by the saving test would otherwise stay for the tests that follow.
        os::Clock::setFixed(std::nullopt);
        // The module goes before the databases are dropped, because its open connection would
        // stand in the way of the drop.
        m_dm.reset();
        for (const QString& db : m_extra)
            testenv::dropDatabase(db);
    }

    /// A data module connected with `dbtype` to `main` and `archive`.
    TdmDorvak& connect(const QString& main, const QString& archive,
                       const QString& dbtype = QStringLiteral("FB"))
    {
        // WriteOnly truncates, so a second connect() in the same test replaces the settings
        // completely.
        QFile ini(m_folder.file(QStringLiteral("kd.ini")));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        // The five values go in with one arg() call, which replaces all markers in a single pass:
        // a path or password holding "%1" is not filled in again.
        ini.write(QStringLiteral(
                      "[database]\r\ndbtype=%1\r\nservername=127.0.0.1\r\nport=%2\r\nuser_name=SYSDBA\r\n"
                      "password=%3\r\ndatabaseplace=%4\r\narchive_databasePlace=%5\r\n")
                      .arg(dbtype, testenv::port(), testenv::password(), main, archive)
                      .toUtf8());
        // Closing writes out the buffered text before the module reads the file.
        ini.close();
        // Replaces any earlier module, so a reference returned by a previous connect() in the same
        // test is dangling from here on.
        m_dm = std::make_unique<TdmDorvak>(m_folder.path());
        // Only the capital spellings build the second pair's strings: "fb" ends without them.
        EXPECT_EQ(m_dm->ADOConnection(), dbtype == QLatin1String("FB"))
            << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        // The main connection is up even for "fb", where ADOConnection() returns false; the report
        // can then still do its counts.
        EXPECT_TRUE(m_dm->bConnection);
        // Drops the boxes shown while connecting, so a test sees those of the report alone.
        m_dialogs.clear();
        return *m_dm;
    }
    // The path goes into m_extra and TearDown drops the database. Fixtures are given with the
    // schema first, since the data needs its tables.
    QString extraDatabase(const QString& name, const QStringList& fixtures)
    {
        const QString path = m_folder.file(name);
        testenv::createDatabase(path, fixtures);
        m_extra << path;
        return path;
    }
    // Puts together the whole expected memo. With the seventeen tables of kTables on both sides
    // that is 9 counts, 2 headings, 34 table lines and the closing line: 46 in all.
    QStringList fullReport(const QString& main, const Counts& mainRows, const QString& archive,
                           const QStringList& archiveTables, const Counts& archiveRows,
                           const QList<int>& counts = kFixtureCounts,
                           const QStringList& mainTables = kTables) const
    {
        return countLines(counts) + QStringList{QStringLiteral("--Fő adatbázis %1 táblák").arg(main)} +
               tableLines(mainTables, mainRows) +
               QStringList{QStringLiteral("--Melléklet adatbázis %1 táblák").arg(archive)} +
               tableLines(archiveTables, archiveRows) + QStringList{QStringLiteral("Statisztika vége.")};
    }

    static inline testenv::KovadorDatabases* s_db = nullptr;
    testenv::TempDir m_folder;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
    QStringList m_extra;
};

TEST_F(StatisticsTest, ReportCountsTheFixturesOnBothDatabases)
{
    // The server listens on a port of its own, not 3050: the pair reaches it only by the port
    // of kd.ini.
    ASSERT_NE(testenv::port(), QStringLiteral("3050"));
    TdmDorvak& dm = connect(s_db->main, s_db->archive);
    // The memo starts with an old line that is absent from the expected text, so the report has to
    // empty the memo first.
    ui::StringMemo memo({QStringLiteral("régi sor")});
    tools::StatisticsReport(dm, memo);
    EXPECT_EQ(text(memo.lines()),
              text(fullReport(s_db->main, kMainRows, s_db->archive, kTables, kArchiveRows)));
    // The pair is the report's own: closed when it ends, so it holds no database file.
    EXPECT_FALSE(dm.fdcnKD.isOpen());
    EXPECT_FALSE(dm.fdcnMELLEKLET.isOpen());
    // The parameters can still be read after closing, which shows which file each connection was
    // given.
    EXPECT_EQ(dm.fdcnKD.param(QStringLiteral("Database")), s_db->main);
    EXPECT_EQ(dm.fdcnMELLEKLET.param(QStringLiteral("Database")), s_db->archive);

    // A second run holds only the second report.
    tools::StatisticsReport(dm, memo);
    EXPECT_EQ(text(memo.lines()),
              text(fullReport(s_db->main, kMainRows, s_db->archive, kTables, kArchiveRows)));
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

TEST_F(StatisticsTest, AStopComesBetweenTwoCountsAndKeepsTheLinesSoFar)
{
    TdmDorvak& dm = connect(s_db->main, s_db->archive);
    const QStringList full = fullReport(s_db->main, kMainRows, s_db->archive, kTables, kArchiveRows);
    ui::StringMemo memo({QStringLiteral("régi sor")});
    // The request is global state: one left over from elsewhere would stop this report too early,
    // and this one, if not cleared below, could stop a later test.
    os::StopRequest::clear();
    int calls = 0;
    // The two openings, then three counts; the stop is asked for during the third.
    EXPECT_THROW(tools::StatisticsReport(dm, memo,
                                         [&](const std::function<void()>& f) {
                                             // The call is finished before the stop is requested,
                                             // so the third count still gets its line. The report
                                             // notices the request before a sixth call, which is
                                             // why `calls` stays 5.
                                             f();
                                             if (++calls == 5)
                                                 os::StopRequest::request();
                                         }),
                 os::StoppedByUser);
    os::StopRequest::clear();
    EXPECT_EQ(calls, 5);
    // Two of the five calls were openings and add no line, so three count lines remain, followed
    // by the message about the stop.
    QStringList expected = full.mid(0, 3);
    expected << QStringLiteral("A statisztika készítését megszakította a felhasználó.");
    EXPECT_EQ(text(memo.lines()), text(expected));
    EXPECT_FALSE(dm.fdcnKD.isOpen());
    EXPECT_FALSE(dm.fdcnMELLEKLET.isOpen());
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

TEST_F(StatisticsTest, EmptyMainDatabaseCountsZeroEverywhere)
{
    // Only the schema is loaded, so the tables exist but have no rows: the counts must come out as
    // 0 and the tables must still be listed.
    const QString empty = extraDatabase(QStringLiteral("ures.fdb"), {QStringLiteral("kovador_schema.sql")});
    TdmDorvak& dm = connect(empty, s_db->archive);
    ui::StringMemo memo;
    tools::StatisticsReport(dm, memo);
    EXPECT_EQ(text(memo.lines()),
              text(fullReport(empty, {}, s_db->archive, kTables, kArchiveRows, QList<int>(9, 0))));
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(memo.lines()[i].endsWith(QStringLiteral(": 0 db")) ||
                    memo.lines()[i].endsWith(QStringLiteral(":0 db")))
            << memo.lines()[i].toStdString();
}

TEST_F(StatisticsTest, EmptyArchivePlaceListsTheMainTablesTwice)
{
    TdmDorvak& dm = connect(s_db->main, QString());
    ui::StringMemo memo;
    tools::StatisticsReport(dm, memo);
    EXPECT_EQ(text(memo.lines()), text(fullReport(s_db->main, kMainRows, s_db->main, kTables, kMainRows)));
    // With no archive place set, the second connection falls back to the main database, so the
    // second heading and its counts repeat those of the main one.
    EXPECT_EQ(dm.fdcnMELLEKLET.param(QStringLiteral("Database")), s_db->main);
}

TEST_F(StatisticsTest, ANameWithQuotesBlanksAndMarkersIsCountedAsItStands)
{
    const QString main =
        extraDatabase(QStringLiteral("nevek.fdb"),
                      {QStringLiteral("kovador_schema.sql"), QStringLiteral("kovador_main_data.sql")});
    // The name holds what could upset a statement built from it: quotes, a blank, a parameter
    // marker in either style and the start of a comment. The report must print it unquoted, as
    // written here.
    const QString odd = QStringLiteral("Ügy \"x\" :tábla? --");
    // Inside an SQL identifier each quote is doubled. The first commit is needed because Firebird
    // cannot use a new table before its creation is committed.
    testenv::isql(main, QStringLiteral("create table \"Ügy \"\"x\"\" :tábla? --\" (i integer);\ncommit;\n"
                                       "insert into \"Ügy \"\"x\"\" :tábla? --\" values (1);\n"
                                       "insert into \"Ügy \"\"x\"\" :tábla? --\" values (2);\ncommit;\n"));
    TdmDorvak& dm = connect(main, s_db->archive);
    ui::StringMemo memo;
    tools::StatisticsReport(dm, memo);
    Counts rows = kMainRows;
    rows.insert(odd, 2);
    // The new table is expected last, after those of the schema.
    EXPECT_EQ(text(memo.lines()), text(fullReport(main, rows, s_db->archive, kTables, kArchiveRows,
                                                  kFixtureCounts, kTables + QStringList{odd})));
}

TEST_F(StatisticsTest, OnlyTheExactEngineNamesListTheTables)
{
    // "fb" opens the pair all the same, but the listing belongs to "FB" and "MSSQL" only.
    TdmDorvak& dm = connect(s_db->main, s_db->archive, QStringLiteral("fb"));
    ui::StringMemo memo;
    tools::StatisticsReport(dm, memo);
    // Without a listing the archive heading is missing as well: nine counts, the main heading and
    // the closing line, eleven lines in all.
    const QStringList expected =
        countLines(kFixtureCounts) + QStringList{QStringLiteral("--Fő adatbázis %1 táblák").arg(s_db->main),
                                                 QStringLiteral("Statisztika vége.")};
    EXPECT_EQ(text(memo.lines()), text(expected));
}

TEST_F(StatisticsTest, WithoutConnectionNothingHappens)
{
    // No kd.ini has been written to the folder, so the module stays unconnected.
    m_dm = std::make_unique<TdmDorvak>(m_folder.path());
    ASSERT_FALSE(m_dm->bConnection);
    ui::StringMemo memo({QStringLiteral("marad")});
    int calls = 0;
    tools::StatisticsReport(*m_dm, memo, [&](const std::function<void()>& call) {
        ++calls;
        call();
    });
    // The old line is still there: the report returns before it empties the memo, and before it
    // makes any call through the runner.
    EXPECT_EQ(text(memo.lines()), text(QStringList{QStringLiteral("marad")}));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(m_dm->fdcnKD.isOpen());
}

TEST_F(StatisticsTest, EachLineFollowsItsOwnCallThroughTheRunner)
{
    TdmDorvak& dm = connect(s_db->main, s_db->archive);
    ui::StringMemo memo;
    QList<int> linesAtCall;
    tools::StatisticsReport(dm, memo, [&](const std::function<void()>& call) {
        // Noted before the call runs, so each number tells how many lines were already shown when
        // that step began. A report that gathered its lines and showed them at the end would give
        // 0 throughout.
        linesAtCall << int(memo.lines().size());
        call();
    });
    // Two opens, nine counts, then per database a listing and a count per table.
    QList<int> expected{0, 0};
    // The first count starts with an empty memo and the ninth with eight lines, giving 0 to 8.
    for (int i = 0; i < 9; ++i)
        expected << i;
    int shown = 10; // the counts and the "--Fő adatbázis" line
    // The listing itself adds no line, so the first table count starts at the same number: 10
    // appears twice. After seventeen tables `shown` is 27, and the archive heading makes it 28.
    expected << shown;
    for (int i = 0; i < kTables.size(); ++i)
        expected << shown++;
    ++shown; // "--Melléklet adatbázis"
    expected << shown;
    for (int i = 0; i < kTables.size(); ++i)
        expected << shown++;
    EXPECT_EQ(linesAtCall, expected);
    // After the archive's tables `shown` is 45, and the closing line, which needs no call, makes
    // 46.
    EXPECT_EQ(memo.lines().size(), shown + 1);
}

TEST_F(StatisticsTest, AFailingCountStopsTheReportWithTheServersText)
{
    const QString main =
        extraDatabase(QStringLiteral("hianyos.fdb"),
                      {QStringLiteral("kovador_schema.sql"), QStringLiteral("kovador_main_data.sql")});
    // INTF is first needed by the sixth count line. The five before it are finished and must stay
    // in the memo, hence mid(0, 5) below.
    testenv::isql(main, QStringLiteral("drop table intf;\ncommit;\n"));
    TdmDorvak& dm = connect(main, s_db->archive);
    ui::StringMemo memo;
    try {
        tools::StatisticsReport(dm, memo);
        ADD_FAILURE() << "the report ran to its end";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("INTF"))) << e.message().toStdString();
        // 42S02 is the SQLSTATE for a table that does not exist; the error passes through the
        // report with the server's code and text.
        EXPECT_EQ(e.sqlState(), QStringLiteral("42S02"));
    }
    EXPECT_EQ(text(memo.lines()), text(countLines(kFixtureCounts).mid(0, 5)));

    // An archive that cannot be opened stops it before any count.
    TdmDorvak& again = connect(s_db->main, s_db->archive);
    // Changed after connect(), so the module itself is connected and it is the report's own second
    // connection that fails to open.
    again.archive_databasePlace = m_folder.file(QStringLiteral("nincs.fdb"));
    memo.append(QStringLiteral("régi"));
    EXPECT_THROW(tools::StatisticsReport(again, memo), db::DbError);
    // The memo is emptied before the connections are opened, so even the old line is gone although
    // no count was made.
    EXPECT_TRUE(memo.lines().isEmpty());
}

TEST_F(StatisticsTest, ThePairIsConfiguredFromTheSettings)
{
    TdmDorvak& dm = connect(s_db->main, s_db->archive);
    const QString user = QStringLiteral("User_Name=SYSDBA");
    const QString pass = QStringLiteral("password=") + testenv::password();
    const QString server = QStringLiteral("server=127.0.0.1");
    const QString port = QStringLiteral("Port=") + testenv::port();
    // `expected` is compared as a list, so the order and spelling of the entries count, including
    // "User_Name" beside "password".
    struct Case
    {
        const char* what;
        QString dbtype;
        QString osAuthent;
        QStringList expected;
    };
    const QString db = QStringLiteral("Database=x.fdb");
    const Case cases[] = {
        {"Firebird with user and password",
         QStringLiteral("FB"),
         QStringLiteral("F"),
         {QStringLiteral("DriverID=FB"), db, user, pass, server, port}},
        {"only a capital T signs in by the system",
         QStringLiteral("FB"),
         QStringLiteral("t"),
         {QStringLiteral("DriverID=FB"), db, user, pass, server, port}},
        {"operating-system sign-in",
         QStringLiteral("FB"),
         QStringLiteral("T"),
         {QStringLiteral("DriverID=FB"), db, QStringLiteral("OSAuthent=Yes"), server, port}},
        {"MSSQL takes no Firebird port",
         QStringLiteral("MSSQL"),
         QStringLiteral("T"),
         {QStringLiteral("DriverID=MSSQL"), db, QStringLiteral("OSAuthent=Yes"), server}},
        {"the engine as written",
         QStringLiteral("fb"),
         QStringLiteral("F"),
         {QStringLiteral("DriverID=fb"), db, user, pass, server, port}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The settings are changed on the connected module without reconnecting: the function
        // reads them at each call. It builds text only, so x.fdb need not exist.
        dm.dbtype = c.dbtype;
        dm.OSAuthent = c.osAuthent;
        EXPECT_EQ(tools::statisticsConnectionParams(dm, QStringLiteral("x.fdb")), c.expected);
    }

    // The report itself puts them on the pair: with the system's sign-in the server refuses.
    dm.dbtype = QStringLiteral("FB");
    dm.OSAuthent = QStringLiteral("T");
    ui::StringMemo memo;
    EXPECT_THROW(tools::StatisticsReport(dm, memo), db::DbError);
    // The parameters were set before opening failed and can still be compared; the connection must
    // be left closed.
    EXPECT_EQ(dm.fdcnKD.params(), tools::statisticsConnectionParams(dm, s_db->main));
    EXPECT_FALSE(dm.fdcnKD.isOpen());
}

TEST(StatisticsNames, QuotedIdentifierDoublesQuotes)
{
    EXPECT_EQ(tools::quotedIdentifier(QStringLiteral("PART")), QStringLiteral("\"PART\""));
    EXPECT_EQ(tools::quotedIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
    // The leading quote is doubled and the whole is wrapped in quotes, so the result starts with
    // three. The server reads it as one long name, and the semicolon and the dashes end nothing.
    EXPECT_EQ(tools::quotedIdentifier(QStringLiteral("\"; drop table part; --")),
              QStringLiteral("\"\"\"; drop table part; --\""));
}

TEST_F(StatisticsTest, SaveWritesTheMemoUnderTheEngineAndTheTime)
{
    // Single-digit parts are padded with zeros: 9:05:07 becomes 090507 in the file names below.
    os::Clock::setFixed(QDateTime(QDate(2026, 12, 20), QTime(9, 5, 7)));
    m_dm = std::make_unique<TdmDorvak>(m_folder.path());
    const QString out = m_folder.file(QStringLiteral("ki"));
    ASSERT_TRUE(QDir().mkpath(out));
    // The letter Ő is one byte in windows-1250 and two in UTF-8, so the byte comparison below
    // shows which encoding was written.
    const QStringList lines{QStringLiteral("Feladójegyzékek száma: 2 db"),
                            QStringLiteral("Tábla (ŐRZŐ) rekordszám: 1 db"),
                            QStringLiteral("Statisztika vége.")};
    struct Case
    {
        QString dbtype;
        QStringList lines;
        QString name;
    };
    // The engine setting goes into the name in its own spelling, "FB" or "fb". The last case saves
    // an empty list, which still makes a file and reports success.
    const Case cases[] = {
        {QStringLiteral("FB"), lines, QStringLiteral("kd_stat_FB_20261220090507.txt")},
        {QStringLiteral("fb"), lines, QStringLiteral("kd_stat_fb_20261220090507.txt")},
        {QStringLiteral("MSSQL"), {}, QStringLiteral("kd_stat_MSSQL_20261220090507.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        m_dialogs.clear();
        m_dm->dbtype = c.dbtype;
        m_dialogs.setNextFolder(out);
        const QString path = tools::SaveStatistics(*m_dm, c.lines);
        EXPECT_EQ(path, out + QDir::separator() + c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Every line ends with CR LF, the last one too, while an empty list gives an empty file
        // and not a single line end. The file is read without text mode, so the line ends are
        // compared as stored.
        const QString crlf =
            c.lines.isEmpty() ? QString() : c.lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        EXPECT_EQ(f.readAll(), QByteArray(QStringEncoder("windows-1250").encode(crlf)));
        EXPECT_EQ(m_dialogs.boxes(),
                  (std::vector<ui::ScriptedDialogs::Box>{
                      {ui::BoxKind::Information, QStringLiteral("A mentés megtörtént!"), ui::Buttons::Ok}}));
    }

    // Cancelled: nothing written, nothing shown.
    m_dialogs.clear();
    // A cancelled folder choice is told to the caller by an empty path, not by an exception.
    m_dialogs.setNextFolderCancel();
    EXPECT_EQ(tools::SaveStatistics(*m_dm, lines), QString());
    EXPECT_TRUE(m_dialogs.boxes().empty());

    // A folder that cannot be written, or an engine setting no file name can carry: an error
    // naming the file or the setting, and no success box.
    struct Bad
    {
        QString folder;
        QString dbtype;
        QString mentions;
    };
    // The first case fails on a folder that does not exist, so the error names the file. In the
    // other two "/" and ":" come from the engine setting, and the error has to quote that setting.
    const Bad bads[] = {
        {m_folder.file(QStringLiteral("nincs/ilyen")), QStringLiteral("FB"), QStringLiteral("kd_stat_FB_")},
        {out, QStringLiteral("../FB"), QStringLiteral("../FB")},
        {out, QStringLiteral("F:B"), QStringLiteral("F:B")},
    };
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.dbtype.toStdString());
        m_dialogs.clear();
        m_dm->dbtype = b.dbtype;
        m_dialogs.setNextFolder(b.folder);
        try {
            tools::SaveStatistics(*m_dm, lines);
            ADD_FAILURE() << "saved";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(b.mentions)) << e.what();
        }
        EXPECT_TRUE(m_dialogs.boxes().empty());
    }
    // The three files are those of the successful cases; neither the cancelled save nor the failed
    // ones left a file in the folder, not even an empty one.
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);
}

} // namespace
