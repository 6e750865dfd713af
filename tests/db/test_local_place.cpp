// Every operation that makes file names in a database's folder against the private server,
// given a database the server knows by an alias (or a place that is not this machine's file):
// it stops with its box before the server is asked to write anything, here or at the root.

#include "app/ErrorGuard.h"
#include "data/udmDorvak.h"
#include "maintenance/BackupRestore.h"
#include "maintenance/Firebird30.h"
#include "maintenance/Relocation.h"
#include "maintenance/Separation.h"
#include "platform/os/Clock.h"
#include "platform/os/RecordingShell.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/ServerAlias.h"
#include "support/TestEnv.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <functional>
#include <memory>

using ui::Answer;
using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;

namespace {

// Runs backup, restore, rebuild, separation, relocation and conversion on places given by alias,
// and checks that each ends in an error box and leaves no trace. One pair of databases and one
// finished backup serve the whole suite. The test records the folder's files, the names at the
// root and the rows of ikts before its loop. Each case then gets a new data module from
// dataModule(), fresh answers and emptied records, runs under app::guarded, and is compared with
// what was recorded.
const char* const kBackup = "Valóban szeretne adatbázis mentést készíteni?";
const char* const kRestore = "Valóban szeretne adatbázis visszatöltést készíteni?";
const char* const kRebuild = "Valóban szeretne adatbázis mentést és visszatöltést készíteni?";
const char* const kConvert = "Valóban szeretne áttérni a Firebird 3.0-ra?";

using testenv::ServerAlias;

// The static members are made once and shared, which works only while no case changes them. The
// clock, the memo, the dialogs and the shell belong to the single test.
class LocalPlaceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        testenv::ensureApplication();
        s_dir = new testenv::TempDir;
        s_main = s_dir->file(QStringLiteral("posta.gdb"));
        s_archive = s_dir->file(QStringLiteral("archiv.gdb"));
        testenv::createMainDatabase(s_main);
        testenv::createArchiveDatabase(s_archive);
        s_backup = s_dir->file(QStringLiteral("kesz.gbk"));
        // Makes a real backup, so the restore case has an existing file to work from and cannot
        // fail merely because its source is absent.
        TdmDorvak dm(s_dir->path());
        dm.port = testenv::port();
        dm.password = testenv::password();
        dm.BackupDatabase(s_main, s_backup, nullptr);
    }
    static void TearDownTestSuite()
    {
        // The databases are dropped while their folder object still exists; s_dir is a plain
        // pointer owned by the suite and is deleted last.
        testenv::dropDatabase(s_main);
        testenv::dropDatabase(s_archive);
        delete s_dir;
    }
    // With the clock fixed, the stamps in the names an operation would make are the same as those
    // rootNames() works out from m_now. TearDown gives the real time back, since the setting is
    // static and would reach later tests.
    void SetUp() override { os::Clock::setFixed(m_now); }
    void TearDown() override { os::Clock::setFixed(std::nullopt); }

    /// A data module that has not connected, on the given places.
    std::unique_ptr<TdmDorvak> dataModule(const QString& main, const QString& archive)
    {
        // The program folder is a directory apart from the databases' folder, so what lands there
        // does not disturb the file listing compared after each case.
        auto dm = std::make_unique<TdmDorvak>(m_program.path());
        dm->dbtype = QStringLiteral("FB");
        dm->servername = testenv::host();
        dm->port = testenv::port();
        dm->user_name = testenv::user();
        dm->password = testenv::password();
        dm->databaseplace = main;
        dm->archive_databasePlace = archive;
        // Both sinks lead to the same memo, so one check for emptiness covers whatever either of
        // them receives.
        dm->Memo1Sink = &m_memo;
        dm->memoAthelyezesSink = &m_memo;
        return dm;
    }

    /// The names the operations would make at the root from a name without a folder.
    QStringList rootNames() const
    {
        const QString t = TimeStamp(m_now);
        const QString d = DateStamp(m_now);
        QStringList names;
        // Most names carry the stamp of m_now and are thus peculiar to this test, but the last
        // three are fixed and may already exist at the root.
        for (const QString& n :
             {QStringLiteral("dorvak") + t + QStringLiteral(".gbk"), QStringLiteral("posta") + d + ".gdb",
              QStringLiteral("dorvak_arc") + t + ".gbk", QStringLiteral("backup_posta") + t + "_old.gdb",
              QStringLiteral("div_kd_mentes") + t + ".gdb", QStringLiteral("div_dorvak") + t + ".gbk",
              QStringLiteral("dorvak_fb3_") + t + ".gbk", QStringLiteral("dorvak_fb3_arc_") + t + ".gbk",
              QStringLiteral("kd_archive.gdb"), QStringLiteral("kd_temp.gbk"),
              QStringLiteral("posta_old.gdb")})
            names << QStringLiteral("/") + n;
        return names;
    }

    static inline testenv::TempDir* s_dir = nullptr;
    static inline QString s_main;
    static inline QString s_archive;
    static inline QString s_backup;

    // A time of its own, so no other run's file at the root could be taken for one of these.
    const QDateTime m_now{QDate(2031, 7, 19), QTime(3, 17, 43)};
    testenv::TempDir m_program;
    ui::StringMemo m_memo;
    ui::ScriptedDialogs m_dialogs;
    os::RecordingShell m_shell;
};

TEST_F(LocalPlaceTest, ADatabaseNamedByAnAliasStopsEveryOperationBeforeTheServerWrites)
{
    // The process id keeps the alias apart from that of another run at the same time.
    const QString alias = QStringLiteral("probealias_%1").arg(QCoreApplication::applicationPid());
    // The alias leads to a database that really exists, so a refusal cannot be blamed on a name
    // the server does not know. The object has to live until the last case has run.
    ServerAlias known(alias, s_main);
    using Run = std::function<void(TdmDorvak&, maintenance::DatabaseState&)>;
    struct Case
    {
        const char* what;
        QString main;
        QString archive;
        const char* question; ///< the confirmation that comes first, if any
        Run run;
        QString refusal;
    };
    // The common end of every refusal. Each case puts its own beginning before it, naming the
    // operation and the database at fault, and the alias closes the message.
    const QString noFolder = QStringLiteral(" neve nem tartalmaz mappát (álnév vagy mappa nélküli név), így "
                                            "nem tudni, hová kerüljenek a fájljai: ") +
                             alias;
    // Where only the archive is an alias, the main database has a proper path. The operation must
    // then check both places before it begins, or the main one would already have been worked on
    // when the archive is refused.
    const Case cases[] = {
        {"page backup", alias, alias, kBackup,
         [](TdmDorvak& dm, maintenance::DatabaseState& state) {
             QString box;
             maintenance::backupFromPage(dm, box, state);
         },
         QStringLiteral("A mentés nem indult el, mert a fő adatbázis") + noFolder},
        {"page restore", alias, alias, kRestore,
         [](TdmDorvak& dm, maintenance::DatabaseState&) { maintenance::restoreFromPage(dm, s_backup); },
         QStringLiteral("A visszatöltés nem indult el, mert a fő adatbázis") + noFolder},
        {"rebuild of the main database", alias, alias, kRebuild,
         [](TdmDorvak& dm, maintenance::DatabaseState& state) { maintenance::BackupAndRestore(dm, state); },
         QStringLiteral("A mentés és visszatöltés nem indult el, mert az adatbázis") + noFolder},
        {"rebuild with the archive", s_main, alias, kRebuild,
         [](TdmDorvak& dm, maintenance::DatabaseState& state) { maintenance::BackupAndRestore(dm, state); },
         QStringLiteral("A mentés és visszatöltés nem indult el, mert az archiv adatbázis") + noFolder},
        {"separation", alias, alias, nullptr,
         [this](TdmDorvak& dm, maintenance::DatabaseState& state) {
             maintenance::Szetvalasztas(dm, m_memo, state, std::chrono::milliseconds(100));
         },
         QStringLiteral("A szétválasztás nem indult el, mert a fő adatbázis") + noFolder},
        {"relocation", s_main, s_main, nullptr,
         [alias](TdmDorvak& dm, maintenance::DatabaseState& state) {
             // Relocation takes the new places as arguments, so here the alias is the active
             // database passed in, while the data module itself holds a real path.
             maintenance::Athelyezes(dm, alias, s_archive, state);
         },
         QStringLiteral("Az áthelyezés nem indult el, mert az aktív adatbázis") + noFolder},
        {"conversion of the main database", alias, alias, kConvert,
         [](TdmDorvak& dm, maintenance::DatabaseState& state) {
             // The conversion's steps are for a server older than the one at hand.
             dm.serverVersionStandIn = QStringLiteral("WI-V2.5.9.27139 Firebird 2.5");
             maintenance::Firebird30(dm, state, std::chrono::milliseconds(100));
         },
         QStringLiteral("Az átállás nem indult el, mert az adatbázis") + noFolder},
        {"conversion with the archive", s_main, alias, kConvert,
         [](TdmDorvak& dm, maintenance::DatabaseState& state) {
             // The conversion's steps are for a server older than the one at hand.
             dm.serverVersionStandIn = QStringLiteral("WI-V2.5.9.27139 Firebird 2.5");
             maintenance::Firebird30(dm, state, std::chrono::milliseconds(100));
         },
         QStringLiteral("Az átállás nem indult el, mert az archiv adatbázis") + noFolder},
    };
    // Sorted by name, so the two listings can be compared as they are.
    const QStringList files = QDir(s_dir->path()).entryList(QDir::Files, QDir::Name);
    // Names with a fixed part only are looked at where nothing of the kind lay before.
    QStringList there;
    for (const QString& atRoot : rootNames())
        if (QFile::exists(atRoot))
            there << atRoot;
    // The rows as isql prints them, one field to a line. Comparing this text at the end shows a
    // change in the data that a list of file names would not.
    const QString mainRows = testenv::isql(s_main, QStringLiteral("set list on;\nselect * from ikts;\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_dialogs.clear();
        m_memo.clear();
        m_shell.clear();
        // More answers than the one question a case may ask. An operation that failed to stop
        // would get its Yes and go on, and the extra boxes would give it away.
        for (int i = 0; i < 4; ++i)
            m_dialogs.setNextAnswer(Answer::Yes);
        // A new data module for each case, so the server version set by a conversion case does not
        // carry over to the next.
        const std::unique_ptr<TdmDorvak> dm = dataModule(c.main, c.archive);
        maintenance::DatabaseState state;

        EXPECT_FALSE(app::guarded([&] { c.run(*dm, state); }));

        // The whole list is compared, with kind, text, buttons and order. Where there is a
        // question, it comes first and the refusal follows the Yes; separation and relocation show
        // the refusal alone.
        std::vector<Box> expected;
        if (c.question)
            expected.push_back({BoxKind::Confirmation, QString::fromUtf8(c.question), Buttons::YesNo});
        expected.push_back({BoxKind::Error, c.refusal, Buttons::Ok});
        EXPECT_EQ(m_dialogs.boxes(), expected) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        // Nothing asked of the server: no line came, no connection was closed, no file was made.
        EXPECT_TRUE(m_memo.lines().isEmpty()) << m_memo.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(state.disconnected);
        EXPECT_TRUE(state.movedAway.isEmpty());
        EXPECT_TRUE(m_shell.requests().empty());
        EXPECT_EQ(QDir(s_dir->path()).entryList(QDir::Files, QDir::Name), files);
        for (const QString& atRoot : rootNames()) {
            // A file that was there before the loop says nothing about this case, and it must not
            // be deleted below.
            if (there.contains(atRoot))
                continue;
            EXPECT_FALSE(QFile::exists(atRoot)) << atRoot.toStdString();
            // Takes away a file a case has made, so that the failure is reported for that case
            // only and not again for each one after it.
            QFile::remove(atRoot);
        }
    }
    EXPECT_EQ(testenv::isql(s_main, QStringLiteral("set list on;\nselect * from ikts;\n")), mainRows);
}

} // namespace
