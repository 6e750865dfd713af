// A configured database whose file is not there: when it counts as missing, which of the files
// beside it is the one it was last set aside as, and what the operator is told.

#include "data/MissingDatabase.h"
#include "data/udmDorvak.h"
#include "maintenance/Firebird30.h"
#include "platform/db/DbError.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <stdexcept>

namespace {

/// Firebird's code for a file the server could not open.
constexpr long kIoError = 335544344;

// A fixed time that file times are counted from in whole minutes, so the order of the files by age
// does not depend on when or in what order a test writes them.
const QDateTime kBase(QDate(2026, 3, 1), QTime(12, 0, 0));

// Makes a one-byte file whose last change lies the given minutes after kBase. A failed ASSERT here
// returns from this helper alone and the calling test goes on, so look at the first failure
// reported.
void makeFile(const QString& path, int minutesAfterBase)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
    f.flush(); // a write left for the close would change the time again
    // The time is set through the open file, so this has to stand before f goes out of scope.
    ASSERT_TRUE(f.setFileTime(kBase.addSecs(60 * minutesAfterBase), QFileDevice::FileModificationTime));
}

// The last change decides first, then the stamp in the name, and names that belong to another
// database or role do not count. The database file itself is not created, since the search needs
// just its path and role.
TEST(MissingDatabase, TheNewestFileOfTheNamesItIsSetAsideUnderIsNamed)
{
    struct File
    {
        const char* name;
        int minutes; ///< its last change after the base time
    };
    struct Case
    {
        const char* what;
        DatabaseRole role;
        std::vector<File> files;
        const char* expected; ///< empty: none
    };
    // The separation's file carries the earlier stamp, 11:00 against 12:00, but was changed five
    // minutes later and wins, so the stamp matters at equal times alone. In the look-alike and
    // archive cases the wrong names are at minute 9 and the right one at minute 1: accepting any
    // wrong name would change the answer.
    const Case cases[] = {
        {"nothing beside it", DatabaseRole::Main, {}, ""},
        {"the rebuild's",
         DatabaseRole::Main,
         {{"backup_posta20260301120000_old.gdb", 0}},
         "backup_posta20260301120000_old.gdb"},
        {"the separation's, newer than the rebuild's",
         DatabaseRole::Main,
         {{"backup_posta20260301120000_old.gdb", 0}, {"div_posta20260301110000_old.gdb", 5}},
         "div_posta20260301110000_old.gdb"},
        {"the relocation's",
         DatabaseRole::Main,
         {{"posta_old.gdb", 9}, {"backup_posta20260301120000_old.gdb", 3}},
         "posta_old.gdb"},
        {"the conversion's",
         DatabaseRole::Main,
         {{"posta.fdb_fb_old.gdb", 2}, {"div_posta20260301110000_old.gdb", 1}},
         "posta.fdb_fb_old.gdb"},
        {"the same time: the later stamp",
         DatabaseRole::Main,
         {{"backup_posta20260301120000_old.gdb", 4}, {"backup_posta20260301120500_old.gdb", 4}},
         "backup_posta20260301120500_old.gdb"},
        {"names that only look alike",
         DatabaseRole::Main,
         {{"backup_posta2026_old.gdb", 9},
          {"backup_posta20260301120000_old.gdb.bak", 9},
          {"xbackup_posta20260301120000_old.gdb", 9},
          {"masik.fdb_fb_old.gdb", 9},
          {"backup_posta_arc20260301120000_old.gdb", 9},
          {"div_posta20260301120000_old.gdb", 1}},
         "div_posta20260301120000_old.gdb"},
        {"the archive's own names",
         DatabaseRole::Archive,
         {{"backup_posta20260301120000_old.gdb", 9},
          {"div_posta20260301120000_old.gdb", 9},
          {"posta_old.gdb", 9},
          {"backup_posta_arc20260301120000_old.gdb", 1}},
         "backup_posta_arc20260301120000_old.gdb"},
        {"the archive's conversion",
         DatabaseRole::Archive,
         {{"archiv.fdb_fb_old.gdb", 2}, {"backup_posta_arc20260301120000_old.gdb", 1}},
         "archiv.fdb_fb_old.gdb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so files of an earlier case cannot be found by a later one.
        testenv::TempDir dir;
        // The path's own file name matters to the conversion's copies, which are named after it:
        // posta.fdb gives posta.fdb_fb_old.gdb, archiv.fdb gives archiv.fdb_fb_old.gdb.
        const QString database = dir.file(c.role == DatabaseRole::Main ? QStringLiteral("posta.fdb")
                                                                       : QStringLiteral("archiv.fdb"));
        for (const File& f : c.files)
            makeFile(dir.file(QString::fromUtf8(f.name)), f.minutes);
        const QString expected = *c.expected ? dir.file(QString::fromUtf8(c.expected)) : QString();
        EXPECT_EQ(newestSetAside(database, c.role), expected);
    }
}

TEST(MissingDatabase, FoldersAndLinksUnderSuchNamesAreNoDatabase)
{
    testenv::TempDir dir;
    const QString database = dir.file(QStringLiteral("posta.fdb"));
    makeFile(dir.file(QStringLiteral("backup_posta20260301120000_old.gdb")), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("div_posta20260301130000_old.gdb")));
    // The link's target is nine minutes newer than the rebuild's file, so following the link would
    // make posta_old.gdb the answer.
    makeFile(dir.file(QStringLiteral("elsewhere.fdb")), 9);
    ASSERT_TRUE(
        QFile::link(dir.file(QStringLiteral("elsewhere.fdb")), dir.file(QStringLiteral("posta_old.gdb"))));
    EXPECT_EQ(newestSetAside(database, DatabaseRole::Main),
              dir.file(QStringLiteral("backup_posta20260301120000_old.gdb")));
    // The name the conversion itself makes is one of them.
    makeFile(maintenance::firebird3OldName(database), 5);
    // At minute 5 this file is newer than the rebuild's at minute 0. The name comes from the
    // conversion's own function, so a change of its naming that the search does not know fails
    // here.
    EXPECT_EQ(newestSetAside(database, DatabaseRole::Main), maintenance::firebird3OldName(database));
}

// Missing means that the path can be judged on this machine and nothing at all stands under it.
// Paths the server resolves itself, and empty ones, must not be reported as missing.
TEST(MissingDatabase, OnlyAFullLocalPathUnderWhichNothingStandsIsMissing)
{
    testenv::TempDir dir;
    makeFile(dir.file(QStringLiteral("posta.fdb")), 0);
    // The link's target does not exist. QFile::exists follows links and would say no for it, yet
    // the name is taken, so it must not count as missing.
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("nowhere.fdb")), dir.file(QStringLiteral("link.fdb"))));
    const std::pair<QString, bool> cases[] = {
        {dir.file(QStringLiteral("posta.fdb")), false},
        {dir.file(QStringLiteral("nincs.fdb")), true},
        {dir.file(QStringLiteral("nincs/posta.fdb")), true},
        {dir.file(QStringLiteral("link.fdb")), false}, // something stands there
        {QStringLiteral("posta"), false},              // an alias: the server's to resolve
        {QStringLiteral("adat/posta.fdb"), false},     // relative: the server's folder
        {QString(), false},
        {QStringLiteral("  "), false},
    };
    for (const auto& [path, missing] : cases)
        EXPECT_EQ(databaseFileMissing(path), missing) << path.toStdString();
}

// The label puts everything in one line with parentheses, while the text puts the set-aside file
// on a second line after CR LF. Both are checked before and after such a file appears.
TEST(MissingDatabase, TheOperatorIsToldWhichDatabaseIsMissingAndWhereItWasSetAside)
{
    testenv::TempDir dir;
    const QString main = dir.file(QStringLiteral("posta.fdb"));
    const QString archive = dir.file(QStringLiteral("archiv.fdb"));
    EXPECT_EQ(missingDatabaseLabel(main, DatabaseRole::Main), main + QStringLiteral(" (nem található)"));
    EXPECT_EQ(missingDatabaseText(main, DatabaseRole::Main),
              QStringLiteral("Az adatbázis nem található:") + main);
    EXPECT_EQ(missingDatabaseText(archive, DatabaseRole::Archive),
              QStringLiteral("Az archiv adatbázis nem található:") + archive);
    // Made halfway through: the expectations above rely on nothing standing beside the database
    // yet.
    const QString aside = dir.file(QStringLiteral("backup_posta20260301120000_old.gdb"));
    makeFile(aside, 0);
    EXPECT_EQ(missingDatabaseLabel(main, DatabaseRole::Main),
              main + QStringLiteral(" (nem található; utoljára félretett példánya: ") + aside +
                  QLatin1Char(')'));
    EXPECT_EQ(missingDatabaseText(main, DatabaseRole::Main),
              QStringLiteral("Az adatbázis nem található:") + main +
                  QStringLiteral("\r\nUtoljára félretett példánya:") + aside);
    // The file now beside it has the main database's naming, so the archive's text stays without a
    // second line.
    EXPECT_EQ(missingDatabaseText(archive, DatabaseRole::Archive),
              QStringLiteral("Az archiv adatbázis nem található:") + archive);
}

// The replacement text needs three things together: Firebird's file error code, the Firebird
// driver and a configured path whose file is missing. If one of them is absent, the original error
// text comes back unchanged.
TEST(MissingDatabase, OnlyTheServersFileErrorIsTakenForTheMissingDatabase)
{
    testenv::TempDir program;
    testenv::TempDir dir;
    TdmDorvak dm(program.path());
    const QString here = dir.file(QStringLiteral("van.fdb"));
    makeFile(here, 0);
    const QString gone = dir.file(QStringLiteral("posta.fdb"));
    const QString goneArchive = dir.file(QStringLiteral("archiv.fdb"));
    // Nothing set aside lies in the folder, so the expected texts have no second line.
    const QString mainText = QStringLiteral("Az adatbázis nem található:") + gone;
    const QString archiveText = QStringLiteral("Az archiv adatbázis nem található:") + goneArchive;
    const QString server = QStringLiteral("I/O error during \"open\" operation for file");
    struct Case
    {
        const char* what;
        QString main;
        QString archive;
        long code;
        QString driver;
        QString expected;
    };
    // In the first case both fields hold the same missing path and one text is expected, so a
    // shared path is not reported twice. With two different missing paths both texts come, the
    // main database's first.
    const Case cases[] = {
        {"the main database gone", gone, gone, kIoError, QStringLiteral("FB"), mainText},
        {"the archive gone", here, goneArchive, kIoError, QStringLiteral("FB"), archiveText},
        {"both gone", gone, goneArchive, kIoError, QStringLiteral("FB"),
         mainText + QStringLiteral("\r\n") + archiveText},
        {"both there", here, here, kIoError, QStringLiteral("FB"), server},
        {"another error", gone, gone, 335544580, QStringLiteral("FB"), server},
        {"another engine's code", gone, gone, kIoError, QStringLiteral("MSSQL"), server},
        {"an alias", QStringLiteral("posta"), QStringLiteral("posta"), kIoError, QStringLiteral("FB"),
         server},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The data module is shared by the cases, so both paths are set anew each time.
        dm.databaseplace = c.main;
        dm.archive_databasePlace = c.archive;
        EXPECT_EQ(databaseErrorText(dm, db::DbError(server, c.code, QStringLiteral("08001"), c.driver)),
                  c.expected);
    }
    // Not a database error at all.
    dm.databaseplace = gone;
    // The configured database is missing here too, so it is the exception's type alone that keeps
    // its own text.
    EXPECT_EQ(databaseErrorText(dm, std::runtime_error("valami más")), QStringLiteral("valami más"));
}

} // namespace
