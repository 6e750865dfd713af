// Stopping the rebuild and the Firebird 3.0 conversion at a chosen point, against the private
// server: what a step had begun is undone, every database lies under its own name with its
// rows, and no temporary file or backup is left beyond what the operation keeps.

#include "app/ErrorGuard.h"
#include "data/udmDorvak.h"
#include "maintenance/BackupRestore.h"
#include "maintenance/Firebird30.h"
#include "platform/os/Clock.h"
#include "platform/os/RecordingShell.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/ManyTables.h"
#include "support/TestEnv.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>
#include <memory>
#include <optional>

using ui::Answer;
using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;

namespace {

constexpr int kTables = testenv::kManyTables;

const QString kBackupStopped = QStringLiteral("A mentést megszakította a felhasználó.");
const QString kRestoreStopped = QStringLiteral("A visszatöltést megszakította a felhasználó.");
const QString kRebuildQuestion =
    QStringLiteral("Valóban szeretne adatbázis mentést és visszatöltést készíteni?");
const QString kRestoreQuestion = QStringLiteral("Kattintson az Igen gombra, ha indulhat a visszatöltés!");
const QString kMainDone = QStringLiteral("Az adatbázis mentés és visszatöltés elkészült!");
const QString kArchiveDone = QStringLiteral("Az archiv adatbázis mentés és visszatöltés elkészült!");
const QString kConversionQuestion = QStringLiteral("Valóban szeretne áttérni a Firebird 3.0-ra?");
const QString kConversionRestore =
    QStringLiteral("Visszaálljuk a korábbi adatbázisokat, kattintson az Ok gombra!");
const QString kConversionDone = QStringLiteral("A folyamat lefutott, indítsa el a programot!");

QString tableName(int i)
{
    return testenv::manyTableName(i);
}

QString rowCounts(const QString& database)
{
    return testenv::manyTableCounts(database);
}

/// Keeps every line; asks for a stop on the line `stopOn` picks, the way the button would
/// between two turns of the event loop, and notes whether the request was taken.
class StoppingMemo final : public ui::Memo
{
public:
    void clear() override { m_lines.clear(); }
    void append(const QString& line) override
    {
        m_lines << line;
        if (stopOn && stopOn(line)) {
            stopOn = {};
            os::StopRequest::request();
            taken = os::StopRequest::requested();
        }
    }
    QStringList lines() const override { return m_lines; }
    std::function<bool(const QString&)> stopOn;
    std::optional<bool> taken;

private:
    QStringList m_lines;
};

/// The line of the server's work on the table a third of the way through, in a backup or a
/// restore. A fed restore is stopped at its tables' definitions ("restoring table"), which
/// come before all their data: the stop then reaches the feed well before its end, also when
/// the window lags behind the server's lines.
std::function<bool(const QString&)> aThirdInto(const char* work)
{
    const QString text = QLatin1String(work) + QLatin1Char(' ') + tableName(kTables / 3);
    return [text](const QString& line) { return line.trimmed().endsWith(text); };
}

// Public: the tables of cases arm their stops through the fixture.
class StopRebuildTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        testenv::ensureApplication();
        s_templates = new testenv::TempDir;
        // Enough tables that the server is still at work when a third of them are done.
        s_template = s_templates->file(QStringLiteral("many.fdb"));
        testenv::createManyTablesDatabase(s_template);
        s_rows = rowCounts(s_template);
    }
    static void TearDownTestSuite()
    {
        testenv::dropDatabase(s_template);
        delete s_templates;
    }

    void SetUp() override { os::Clock::setFixed(m_now); }
    void TearDown() override
    {
        m_dm.reset();
        m_folder.reset();
        os::StopRequest::clear();
        os::Clock::setFixed(std::nullopt);
    }

    /// Fresh copies of the many tables as the main database and the archive, and a connected
    /// data module on them.
    void start()
    {
        m_dm.reset();
        m_dialogs.clear();
        m_dialogs.setOnBox({});
        m_memo.clear();
        m_memo.stopOn = {};
        m_memo.taken.reset();
        os::StopRequest::clear();
        m_folder = std::make_unique<testenv::TempDir>();
        ASSERT_TRUE(QDir(m_folder->path()).mkdir(QStringLiteral("arc")));
        m_main = m_folder->file(QStringLiteral("posta.gdb"));
        m_archive = m_folder->file(QStringLiteral("arc/archiv.gdb"));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_template, m_main));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_template, m_archive));
        testenv::writeKdIni(m_program.path(), m_main, m_archive);
        m_dm = std::make_unique<TdmDorvak>(m_program.path());
        ASSERT_TRUE(m_dm->ADOConnection());
        m_dm->Memo1Sink = &m_memo;
        m_dialogs.clear();
    }
    /// Every file (hidden ones too) of the folder and of its "arc" subfolder.
    QStringList files(const QString& sub = {}) const
    {
        return QDir(sub.isEmpty() ? m_folder->path() : m_folder->file(sub))
            .entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QString stamp() const { return TimeStamp(m_now); }
    /// The memo's last `n` lines.
    QStringList lastLines(int n) const { return m_memo.lines().mid(m_memo.lines().size() - n); }
    /// Arms the stop on `line` once a box whose text starts with `text` has been shown.
    void stopAfterBox(const QString& text, std::function<bool(const QString&)> line)
    {
        m_dialogs.setOnBox([this, text, line](const Box& b) {
            if (b.text.startsWith(text))
                m_memo.stopOn = line;
        });
    }
    /// Asks for a stop while the box with `text` is up (its `count`th time).
    void stopAtBox(const QString& text, int count)
    {
        auto seen = std::make_shared<int>(0);
        m_dialogs.setOnBox([text, count, seen](const Box& b) {
            if (b.text == text && ++*seen == count)
                os::StopRequest::request();
        });
    }

    static inline testenv::TempDir* s_templates = nullptr;
    static inline QString s_template;
    static inline QString s_rows;

    const QDateTime m_now{QDate(2026, 3, 14), QTime(9, 5, 7)};
    testenv::TempDir m_program;
    std::unique_ptr<testenv::TempDir> m_folder;
    QString m_main;
    QString m_archive;
    StoppingMemo m_memo;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
};

Box confirmation(const QString& text)
{
    return {BoxKind::Confirmation, text, Buttons::YesNo};
}
Box information(const QString& text)
{
    return {BoxKind::Information, text, Buttons::Ok};
}
Box question(const QString& text)
{
    return {BoxKind::Information, text, Buttons::YesNo};
}

TEST_F(StopRebuildTest, AStoppedRebuildUndoesTheStepItInterruptedAndEndsThere)
{
    const QString mainBackup = QStringLiteral("dorvak") + stamp() + QStringLiteral(".gbk");
    const QString mainOld = QStringLiteral("backup_posta") + stamp() + QStringLiteral("_old.gdb");
    struct Case
    {
        const char* what;
        std::function<void(StopRebuildTest&)> arm;
        bool mainRebuilt;       ///< the main database went through before the stop
        std::vector<Box> boxes; ///< after the first question
        QStringList memoEnd;    ///< the memo's last lines
        bool disconnected;
    };
    const Case cases[] = {
        {"during the main database's backup",
         [](StopRebuildTest& t) { t.m_memo.stopOn = aThirdInto("writing data for table"); },
         false,
         {},
         {kBackupStopped},
         false},
        {"as the main database's backup ends, before the stop reached it",
         [](StopRebuildTest& t) {
             t.m_memo.stopOn = [](const QString& l) { return l.contains(QLatin1String("closing file")); };
         },
         false,
         {},
         {kBackupStopped},
         false},
        {"between the main database's move and its restore",
         [](StopRebuildTest& t) { t.stopAtBox(kRestoreQuestion, 1); },
         false,
         {question(kRestoreQuestion)},
         {kRestoreStopped, QStringLiteral("A régi adatbázis visszakapta a nevét: <main>")},
         true},
        {"during the archive's backup",
         [](StopRebuildTest& t) { t.stopAfterBox(kMainDone, aThirdInto("writing data for table")); },
         true,
         {question(kRestoreQuestion), information(kMainDone + QStringLiteral("<main>"))},
         {kBackupStopped},
         true},
        {"between the archive's move and its restore",
         [](StopRebuildTest& t) { t.stopAtBox(kRestoreQuestion, 2); },
         true,
         {question(kRestoreQuestion), information(kMainDone + QStringLiteral("<main>")),
          question(kRestoreQuestion)},
         {kRestoreStopped, QStringLiteral("A régi adatbázis visszakapta a nevét: <archive>")},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        const auto named = [&](QString text) {
            return text.replace(QLatin1String("<main>"), m_main)
                .replace(QLatin1String("<archive>"), m_archive);
        };
        for (int i = 0; i < 3; ++i)
            m_dialogs.setNextAnswer(Answer::Yes);
        c.arm(*this);
        maintenance::DatabaseState state;
        EXPECT_FALSE(app::guarded([&] { maintenance::BackupAndRestore(*m_dm, state); }));

        std::vector<Box> expected{confirmation(kRebuildQuestion)};
        for (Box b : c.boxes) {
            b.text = named(b.text);
            expected.push_back(b);
        }
        EXPECT_EQ(m_dialogs.boxes(), expected) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        QStringList memoEnd;
        for (const QString& l : c.memoEnd)
            memoEnd << named(l);
        EXPECT_EQ(lastLines(memoEnd.size()), memoEnd);
        // Every database under its own name, so the window may reconnect as after a failure.
        EXPECT_EQ(state.disconnected, c.disconnected);
        EXPECT_TRUE(state.movedAway.isEmpty()) << state.movedAway.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(files(), c.mainRebuilt ? (QStringList{mainOld, mainBackup, QStringLiteral("posta.gdb")})
                                         : QStringList{QStringLiteral("posta.gdb")});
        EXPECT_EQ(files(QStringLiteral("arc")), QStringList{QStringLiteral("archiv.gdb")});
        EXPECT_EQ(rowCounts(m_main), s_rows);
        EXPECT_EQ(rowCounts(m_archive), s_rows);
        if (c.mainRebuilt) {
            EXPECT_EQ(rowCounts(m_folder->file(mainOld)), s_rows);
        }
        if (!c.disconnected) {
            EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
        }
    }
}

TEST_F(StopRebuildTest, TheRebuildsRestoreCannotBeStoppedWhileTheServerReadsItsFile)
{
    start();
    for (int i = 0; i < 3; ++i)
        m_dialogs.setNextAnswer(Answer::Yes);
    // The stop comes while the server restores the main database: it is refused there, and
    // it is not remembered for a later step either.
    stopAfterBox(kRestoreQuestion, aThirdInto("restoring data for table"));
    maintenance::DatabaseState state;
    EXPECT_TRUE(app::guarded([&] { maintenance::BackupAndRestore(*m_dm, state); }));
    ASSERT_TRUE(m_memo.taken.has_value()) << "no stop was asked for";
    EXPECT_FALSE(*m_memo.taken);
    EXPECT_TRUE(os::StopRequest::stoppable());
    EXPECT_EQ(m_dialogs.texts(), (QStringList{kRebuildQuestion, kRestoreQuestion, kMainDone + m_main,
                                              kRestoreQuestion, kArchiveDone + m_archive}));
    EXPECT_TRUE(state.reconnectable());
    EXPECT_EQ(files(), (QStringList{QStringLiteral("backup_posta") + stamp() + QStringLiteral("_old.gdb"),
                                    QStringLiteral("dorvak") + stamp() + QStringLiteral(".gbk"),
                                    QStringLiteral("posta.gdb")}));
    EXPECT_EQ(rowCounts(m_main), s_rows);
    EXPECT_EQ(rowCounts(m_archive), s_rows);
    // Once the restore has ended a stop is taken again.
    os::StopRequest::request();
    EXPECT_TRUE(os::StopRequest::requested());
}

TEST_F(StopRebuildTest, AStoppedConversionPutsEveryDatabaseNotRestoredBackUnderItsOwnName)
{
    os::RecordingShell shell; // no browser opens
    const QString mainBackup = QStringLiteral("dorvak_fb3_") + stamp() + QStringLiteral(".gbk");
    const QString archiveBackup = QStringLiteral("dorvak_fb3_arc_") + stamp() + QStringLiteral(".gbk");
    const std::vector<Box> guided{
        confirmation(kConversionQuestion),
        information(QStringLiteral("Kérjük távolítsa el a Firebird alkalmazást és "
                                   "törölje a Firebird könyvtárat is.\r\nKattintson "
                                   "az Ok gombra ha sikerült!")),
        information(QStringLiteral("Letöltjük a Firebird 3.0-ás verzióját.")),
        information(QStringLiteral("Kérjük telepítse a letöltött adatbázis kezelőt, "
                                   "ha végzett kattintson az Ok gombra!")),
        information(kConversionRestore)};
    struct Case
    {
        const char* what;
        std::function<void(StopRebuildTest&)> arm;
        bool guidedBoxes;    ///< the operator was guided through the new server's install
        bool mainRestored;   ///< the main database was restored before the stop
        bool backupsKept;    ///< the stop came once the databases were set aside
        QStringList memoEnd; ///< the memo's last lines
        bool disconnected;
    };
    const Case cases[] = {
        {"during the main database's backup",
         [](StopRebuildTest& t) { t.m_memo.stopOn = aThirdInto("writing data for table"); },
         false,
         false,
         false,
         {kBackupStopped},
         false},
        {"during the archive's backup",
         [](StopRebuildTest& t) {
             auto backups = std::make_shared<int>(0);
             t.m_memo.stopOn = [backups](const QString& l) {
                 if (l.contains(QLatin1String("closing file")))
                     ++*backups;
                 return *backups == 1 && aThirdInto("writing data for table")(l);
             };
         },
         false,
         false,
         false,
         {kBackupStopped},
         true},
        {"during the main database's restore",
         [](StopRebuildTest& t) { t.stopAfterBox(kConversionRestore, aThirdInto("restoring table")); },
         true,
         false,
         true,
         {kRestoreStopped, QStringLiteral("A régi adatbázis visszakapta a nevét: <main>"),
          QStringLiteral("A mentés megmaradt:<mainBackup>"),
          QStringLiteral("A régi adatbázis visszakapta a nevét: <archive>"),
          QStringLiteral("A mentés megmaradt:<archiveBackup>")},
         true},
        {"during the archive's restore",
         [](StopRebuildTest& t) {
             t.m_dialogs.setOnBox([&t](const Box& b) {
                 if (b.text != kConversionRestore)
                     return;
                 auto restores = std::make_shared<int>(0);
                 t.m_memo.stopOn = [restores](const QString& l) {
                     if (aThirdInto("restoring table")(l))
                         ++*restores;
                     return *restores == 2;
                 };
             });
         },
         true,
         true,
         true,
         {kRestoreStopped,
          QStringLiteral("Visszatöltve a saját nevén: <main>, a régi adatbázis: <main>_fb_old.gdb"),
          QStringLiteral("A mentés megmaradt:<mainBackup>"),
          QStringLiteral("A régi adatbázis visszakapta a nevét: <archive>"),
          QStringLiteral("A mentés megmaradt:<archiveBackup>")},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        m_dm->serverVersionStandIn = QStringLiteral("WI-V2.5.9.27139 Firebird 2.5");
        const auto named = [&](QString text) {
            return text.replace(QLatin1String("<mainBackup>"), m_folder->file(mainBackup))
                .replace(QLatin1String("<archiveBackup>"),
                         m_folder->file(QStringLiteral("arc/") + archiveBackup))
                .replace(QLatin1String("<main>"), m_main)
                .replace(QLatin1String("<archive>"), m_archive);
        };
        m_dialogs.setNextAnswer(Answer::Yes);
        c.arm(*this);
        maintenance::DatabaseState state;
        // It ends by the stop, not by returning.
        EXPECT_FALSE(app::guarded([&] { maintenance::Firebird30(*m_dm, state); }));

        EXPECT_EQ(m_dialogs.boxes(), c.guidedBoxes ? guided : std::vector<Box>{guided.front()})
            << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        QStringList memoEnd;
        for (const QString& l : c.memoEnd)
            memoEnd << named(l);
        EXPECT_EQ(lastLines(memoEnd.size()), memoEnd);
        EXPECT_EQ(state.disconnected, c.disconnected);
        EXPECT_TRUE(state.movedAway.isEmpty()) << state.movedAway.join(QLatin1Char(' ')).toStdString();
        QStringList mainFiles{QStringLiteral("posta.gdb")};
        if (c.mainRestored)
            mainFiles << QStringLiteral("posta.gdb_fb_old.gdb");
        if (c.backupsKept)
            mainFiles.prepend(mainBackup);
        EXPECT_EQ(files(), mainFiles);
        QStringList archiveFiles{QStringLiteral("archiv.gdb")};
        if (c.backupsKept)
            archiveFiles << archiveBackup;
        EXPECT_EQ(files(QStringLiteral("arc")), archiveFiles);
        EXPECT_EQ(rowCounts(m_main), s_rows);
        EXPECT_EQ(rowCounts(m_archive), s_rows);
        if (c.mainRestored) {
            EXPECT_EQ(rowCounts(maintenance::firebird3OldName(m_main)), s_rows);
        }
    }
}

} // namespace
