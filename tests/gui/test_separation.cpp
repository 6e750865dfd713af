// The window's separation ("Szétválasztás" of the navigation bar) against the private server:
// the page "Backup" first, Memo1 cleared and filled while the window stays live with its
// controls disabled, and the connections opened again once the databases are in place, with
// the header naming the new archive.

#include "GuiSupport.h"

#include "app/LookOutBar.h"
#include "app/uform100.h"
#include "data/udmDorvak.h"
#include "platform/db/Connection.h"
#include "platform/os/Clock.h"
#include "platform/os/FileOps.h"
#include "platform/ui/ScriptedDialogs.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTimer>

#include <memory>

using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;

namespace {

// Presses the separation button of a real main window and checks both outcomes: a finished run
// that ends connected to a new archive, and a run stopped because the main database is in use. One
// template database is built for the suite and copied for each test, so whatever a run does to its
// files stays in that test's folder. The data module is created first and published through the
// global pointer, then the window is built on top of it; teardown goes the other way. Dialogs are
// scripted, so the tests can look at the window at the moment a box would appear.
const QString kDone =
    QStringLiteral("A szétválasztás megtörtént. A kd.ini-ben az archiv adatbázis bejegyzésre került!");

class WindowSeparationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Building a database is done once here; each test works on a plain file copy of it.
        s_templates = new testenv::TempDir;
        s_mainTemplate = s_templates->file(QStringLiteral("main.fdb"));
        testenv::createMainDatabase(s_mainTemplate);
    }
    static void TearDownTestSuite()
    {
        // The database is dropped before its folder is deleted, because the template file lies
        // inside that folder.
        testenv::dropDatabase(s_mainTemplate);
        delete s_templates;
    }
    void SetUp() override
    {
        os::Clock::setFixed(QDateTime(QDate(2026, 6, 7), QTime(8, 9, 10)));
        m_main = m_files.file(QStringLiteral("posta.fdb"));
        ASSERT_TRUE(os::copyFileNoReplace(s_mainTemplate, m_main));
        // No archive of its own yet: the main database serves as both.
        m_folder.writeIni(guitest::databaseIni(m_main, QString()));
        m_dm = std::make_unique<TdmDorvak>(m_folder.path());
        dmDorvak = m_dm.get();
        m_form = std::make_unique<TformDorvak100>();
        ASSERT_TRUE(m_form->bConnection);
        ASSERT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    }
    void TearDown() override
    {
        // The window goes first, while the data module and the global pointer to it are still
        // there.
        m_form.reset();
        m_dm.reset();
        dmDorvak = nullptr;
        os::Clock::setFixed(std::nullopt);
    }
    void press(const char* name)
    {
        // A missing button ends only this helper, as fatal assertions return from the function
        // they stand in; the calling test goes on to its own checks.
        auto* b = m_form->findChild<LookOutButton*>(QString::fromUtf8(name));
        ASSERT_NE(b, nullptr) << name;
        m_form->JvLookOut1->setActiveGroup(m_form->JvLookOut1->groupOf(b));
        b->click();
    }
    bool controlsDisabled() const { return guitest::pageButtonsDisabled(*m_form); }
    bool controlsEnabled() const { return guitest::pageButtonsEnabled(*m_form); }
    QString archive() const { return m_files.file(QStringLiteral("kd_archive.gdb")); }
    QString firstMemoLine() const { return m_form->Memo1->document()->firstBlock().text(); }

    static inline testenv::TempDir* s_templates = nullptr;
    static inline QString s_mainTemplate;

    testenv::TempDir m_files;
    QString m_main;
    guitest::ProgramFolder m_folder;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
    std::unique_ptr<TformDorvak100> m_form;
};

TEST_F(WindowSeparationTest, RunsOnThePageBackupAndConnectsToTheNewArchiveAfterwards)
{
    // Starting on another page with an old line in the memo makes both the page change and the
    // clearing visible.
    m_form->showPage(TformDorvak100::pgStatisztika);
    m_form->Memo1->setPlainText(QStringLiteral("egy korábbi művelet sora"));
    EXPECT_EQ(m_form->lbelArchive_Databaseplace->text(), m_main);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // A timer with interval 0 fires on each turn of the event loop, so a count above zero at the
    // box shows that events were handled during the run.
    timer.start(0);
    struct Seen
    {
        int page;
        bool disabled;
        int memoLines;
        int ticks;
        QString firstLine;
    };
    std::vector<Seen> seen;
    // The state is captured while the box is up, because by the time the press returns the
    // controls are enabled again.
    m_dialogs.setOnBox([&](const Box&) {
        seen.push_back({m_form->currentPage(), controlsDisabled(),
                        int(m_form->Memo1->document()->blockCount()), ticks, firstMemoLine()});
    });
    press("LookOutButton6");
    // The callback holds references to locals of this test, while the dialogs object belongs to
    // the fixture and outlives them.
    m_dialogs.setOnBox({});
    timer.stop();

    // The whole list is compared, so an extra box or a different kind fails as well.
    EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Information, kDone, Buttons::Ok}}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].page, int(TformDorvak100::pgBackup));
    EXPECT_TRUE(seen[0].disabled);
    // Memo1 was cleared first; the copies, the backup and the restore were shown while the loop
    // turned.
    EXPECT_EQ(seen[0].firstLine, QStringLiteral("IKTS tábla ellenőrzése"));
    EXPECT_GT(seen[0].memoLines, 20);
    EXPECT_GT(seen[0].ticks, 0);
    EXPECT_FALSE(m_form->Memo1->toPlainText().contains(QStringLiteral("egy korábbi művelet sora")));

    // Everything is in place: the window is connected again, now with the new archive.
    EXPECT_TRUE(controlsEnabled());
    EXPECT_FALSE(m_form->isBusy());
    EXPECT_TRUE(m_form->bConnection);
    EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
    EXPECT_TRUE(m_dm->fdcnArchive.isOpen());
    EXPECT_EQ(m_dm->archive_databasePlace, archive());
    EXPECT_EQ(m_form->lbelArchive_Databaseplace->text(), archive());
    EXPECT_EQ(m_form->lbelDatabaseplace->text(), m_main);
}

TEST_F(WindowSeparationTest, AMainDatabaseHeldElsewhereStopsItAndTheWindowConnectsAgain)
{
    // A second open connection to the same file is what makes the separation refuse to copy it.
    db::Connection holder;
    holder.setParams(testenv::params(m_main));
    holder.open();
    press("LookOutButton6");
    EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    const QString memo = m_form->Memo1->toPlainText();
    // Only the end of the memo is compared, so lines logged before the refusal are allowed; the
    // message must close with the path of the held database.
    EXPECT_TRUE(
        memo.endsWith(QStringLiteral("Az adatbázist még nyitva tartja egy kapcsolat, ezért nem készült "
                                     "másolat: ") +
                      m_main))
        << memo.toStdString();
    // The main database is the only file left in the folder: neither a copy nor an archive was
    // produced.
    EXPECT_EQ(QDir(m_files.path()).entryList(QDir::Files), QStringList{QStringLiteral("posta.fdb")});
    // Nothing runs between this close and the checks below, so they see the reconnection made
    // during the press, while the other connection was still open.
    holder.close();
    EXPECT_TRUE(controlsEnabled());
    EXPECT_TRUE(m_form->bConnection);
    EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
    // The archive label still shows the main database, since the ini names no separate archive.
    EXPECT_EQ(m_form->lbelArchive_Databaseplace->text(), m_main);
}

} // namespace
