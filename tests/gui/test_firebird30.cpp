// The window's paths of the Firebird 3.0 conversion, the page "Szerviz" and the XML validator's
// button, against the private server: the page first, the controls disabled while it runs, the
// server's lines in Memo1 with the window live, and what the window does afterwards.

#include "GuiSupport.h"

#include "app/LookOutBar.h"
#include "app/uform100.h"
#include "data/udmDorvak.h"
#include "maintenance/Firebird30.h"
#include "platform/os/Clock.h"
#include "platform/os/FileOps.h"
#include "platform/os/RecordingShell.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tools/XmlValidator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <memory>

using ui::Answer;
using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;
using Request = os::RecordingShell::Request;

namespace {

const QString kQuestion = QStringLiteral("Valóban szeretne áttérni a Firebird 3.0-ra?");
const QString kRemove = QStringLiteral("Kérjük távolítsa el a Firebird alkalmazást és törölje a Firebird "
                                       "könyvtárat is.\r\nKattintson az Ok gombra ha sikerült!");
const QString kDone = QStringLiteral("A folyamat lefutott, indítsa el a programot!");

// Counts the rows of csop and cspa with isql, apart from the window's own connections. With "set
// list on" each column comes out as a name and a value, and simplified() folds padding and line
// breaks into single blanks, so the result is one line such as "CSOP 2 CSPA 2". rdb$database holds
// exactly one row, so the outer select gives one result.
QString groupRows(const QString& database)
{
    return testenv::isql(database, QStringLiteral("set list on;\nselect (select count(*) from csop) as csop, "
                                                  "(select count(*) from cspa) as cspa from rdb$database;\n"))
        .simplified();
}

// Two template databases are built once for the suite, and each test works on fresh copies in its
// own folder, so a test may move, convert or empty them without touching the next one. SetUp
// leaves a connected window with no box recorded; the tests rely on both.
class WindowOperationsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_templates = new testenv::TempDir;
        s_mainTemplate = s_templates->file(QStringLiteral("main.fdb"));
        s_archiveTemplate = s_templates->file(QStringLiteral("archive.fdb"));
        testenv::createMainDatabase(s_mainTemplate);
        testenv::createArchiveDatabase(s_archiveTemplate);
    }
    // The databases are dropped before the folder object that holds their files is deleted.
    static void TearDownTestSuite()
    {
        testenv::dropDatabase(s_mainTemplate);
        testenv::dropDatabase(s_archiveTemplate);
        delete s_templates;
    }
    void SetUp() override
    {
        // The fixed time is global state that would outlast the test, so TearDown takes it back
        // with nullopt.
        os::Clock::setFixed(QDateTime(QDate(2026, 5, 2), QTime(14, 3, 9)));
        m_main = m_files.file(QStringLiteral("posta.fdb"));
        // The archive lies in a subfolder, so that a listing of the files in each folder shows one
        // database alone. The tests use this to see that no stray file was left beside it.
        ASSERT_TRUE(QDir(m_files.path()).mkdir(QStringLiteral("arc")));
        m_archive = m_files.file(QStringLiteral("arc/archiv.fdb"));
        ASSERT_TRUE(os::copyFileNoReplace(s_mainTemplate, m_main));
        ASSERT_TRUE(os::copyFileNoReplace(s_archiveTemplate, m_archive));
        // The ini file must stand before the data module is made, since that gets nothing but the
        // folder's path to find its databases.
        m_folder.writeIni(guitest::databaseIni(m_main, m_archive));
        m_dm = std::make_unique<TdmDorvak>(m_folder.path());
        // The global pointer is set before the form is built and cleared after both objects are
        // gone, so it covers the form's whole life.
        dmDorvak = m_dm.get();
        // The conversion's steps are for a server older than the one at hand.
        m_dm->serverVersionStandIn = QStringLiteral("WI-V2.5.9.27139 Firebird 2.5");
        m_form = std::make_unique<TformDorvak100>();
        // The tests count boxes from zero and read them by index; a message at start-up would
        // shift them all, so SetUp stops here if there was one.
        ASSERT_TRUE(m_form->bConnection);
        ASSERT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    }
    // The form goes before the data module whose datasets it shows.
    void TearDown() override
    {
        m_form.reset();
        m_dm.reset();
        dmDorvak = nullptr;
        os::Clock::setFixed(std::nullopt);
    }
    template <class W> W* child(const char* name) const
    {
        // EXPECT and not ASSERT, because the ASSERT macros can leave only a function returning
        // void. A missing widget is reported by name and the caller gets null.
        W* w = m_form->findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    /// Presses a navigation button as the operator does: its group opened first.
    void press(const char* name)
    {
        auto* b = child<LookOutButton>(name);
        m_form->JvLookOut1->setActiveGroup(m_form->JvLookOut1->groupOf(b));
        b->click();
    }
    bool controlsDisabled() const { return guitest::pageButtonsDisabled(*m_form); }
    bool controlsEnabled() const { return guitest::pageButtonsEnabled(*m_form); }

    static inline testenv::TempDir* s_templates = nullptr;
    static inline QString s_mainTemplate;
    static inline QString s_archiveTemplate;

    testenv::TempDir m_files;
    QString m_main;
    QString m_archive;
    guitest::ProgramFolder m_folder;
    // Members are destroyed in reverse order, so the dialogs and the shell declared here outlive
    // the data module and the form, even where TearDown did not get to them.
    ui::ScriptedDialogs m_dialogs;
    os::RecordingShell m_shell;
    std::unique_ptr<TdmDorvak> m_dm;
    std::unique_ptr<TformDorvak100> m_form;
};

TEST_F(WindowOperationsTest, Firebird30RunsOnThePageBackupWithTheWindowLive)
{
    m_form->showPage(TformDorvak100::pgStatisztika);
    // Turns of the event loop while the service calls run.
    int ticks = 0;
    // A timer with interval 0 fires whenever the event loop comes round, so the counter grows only
    // if the loop turns while the conversion works.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(0);
    struct Seen
    {
        int page;
        bool disabled;
        int memoLines;
        int ticks;
    };
    std::vector<Seen> seen;
    // Each box takes a snapshot of the window at the moment it is shown; afterwards the controls
    // are enabled again and the state could no longer be seen.
    m_dialogs.setOnBox([&](const Box&) {
        seen.push_back(
            {m_form->currentPage(), controlsDisabled(), int(m_form->Memo1->document()->blockCount()), ticks});
    });
    // The answer is set before the press, because the whole conversion with its boxes runs inside
    // that call.
    m_dialogs.setNextAnswer(Answer::Yes);
    press("LookOutButton15");
    // The callback holds references to this test's locals, so it is taken out before they go.
    m_dialogs.setOnBox({});
    timer.stop();

    // Six boxes: number 0 is the question, number 1 the request to remove the server, number 5 the
    // end. The ones between are checked only through their snapshots.
    ASSERT_EQ(m_dialogs.boxes().size(), 6u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_dialogs.boxes().front(), (Box{BoxKind::Confirmation, kQuestion, Buttons::YesNo}));
    EXPECT_EQ(m_dialogs.boxes()[1].text, kRemove);
    EXPECT_EQ(m_dialogs.boxes().back(), (Box{BoxKind::Information, kDone, Buttons::Ok}));
    ASSERT_EQ(seen.size(), 6u);
    // This includes the first snapshot, so the page was changed and the controls disabled even
    // before the question was answered.
    for (const Seen& s : seen) {
        EXPECT_EQ(s.page, int(TformDorvak100::pgBackup));
        EXPECT_TRUE(s.disabled);
    }
    // The backups' lines were in Memo1 before the operator was asked to remove the server, the
    // restores' lines before the end; the loop turned meanwhile.
    EXPECT_EQ(seen[0].memoLines, 1);
    // An empty text document still has one block, which is why the count at the question is 1 and
    // not 0. More than 20 here means that real output came in between.
    EXPECT_GT(seen[1].memoLines, 20);
    // The restores run between the fifth box and the sixth, so their lines are the difference
    // between these two snapshots.
    EXPECT_GT(seen[5].memoLines, seen[4].memoLines + 20);
    EXPECT_GT(seen[1].ticks, seen[0].ticks);
    EXPECT_GT(seen[5].ticks, seen[4].ticks);
    EXPECT_TRUE(m_form->Memo1->toPlainText().contains(QStringLiteral("gbak:")));
    // The whole list is compared: the installer's address was opened once and nothing else was
    // asked of the shell.
    EXPECT_EQ(
        m_shell.requests(),
        (std::vector<Request>{{Request::Kind::OpenAddress, maintenance::firebird3InstallerAddress(), {}}}));

    // The operator starts the program again: the window opens nothing meanwhile.
    EXPECT_FALSE(m_dm->fdcnPOSTA.isOpen());
    EXPECT_FALSE(m_dm->adocKD.isOpen());
    EXPECT_TRUE(controlsEnabled());
    EXPECT_FALSE(m_form->isBusy());
    // Both originals stand under their old names, while the rows below are read from the main
    // database's usual path, so that one was restored there.
    EXPECT_TRUE(QFile::exists(maintenance::firebird3OldName(m_main)));
    EXPECT_TRUE(QFile::exists(maintenance::firebird3OldName(m_archive)));
    EXPECT_EQ(groupRows(m_main), QStringLiteral("CSOP 2 CSPA 2"));
}

TEST_F(WindowOperationsTest, Firebird30StoppedBeforeAnythingMovedConnectsAgain)
{
    // The archive's new name is taken: the conversion stops after both backups.
    {
        // An empty file is enough to take the name. Its size is still 0 at the end, which shows
        // that the conversion did not write over it.
        QFile f(maintenance::firebird3OldName(m_archive));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    m_dialogs.setNextAnswer(Answer::Yes);
    press("LookOutButton15");

    // Only the question and the error: the operator was not asked to remove the server, which
    // would be wrong with the databases still in place.
    ASSERT_EQ(m_dialogs.boxes().size(), 2u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_dialogs.boxes()[1].kind, BoxKind::Error);
    // The beginning and the end of the message are compared apart; what stands between them is
    // left open.
    EXPECT_TRUE(m_dialogs.boxes()[1].text.startsWith(
        QStringLiteral("Nem sikerült az archiv adatbázis áthelyezése:") + m_archive + QStringLiteral("\r\n")))
        << m_dialogs.boxes()[1].text.toStdString();
    EXPECT_TRUE(m_dialogs.boxes()[1].text.endsWith(
        QStringLiteral("Az átállás leállt, ne távolítsa el a Firebird alkalmazást!")));
    EXPECT_TRUE(m_shell.requests().empty());
    EXPECT_EQ(m_form->currentPage(), int(TformDorvak100::pgBackup));
    // Everything is in place, so the window connects again, as at start-up.
    EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
    EXPECT_TRUE(m_dm->adocKD.isOpen());
    EXPECT_TRUE(m_form->bConnection);
    EXPECT_EQ(child<QLabel>("lbelDatabaseplace")->text(), m_main);
    EXPECT_TRUE(controlsEnabled());
    // The main database was not renamed either, so the failure at the archive left no half-done
    // move.
    EXPECT_FALSE(QFile::exists(maintenance::firebird3OldName(m_main)));
    EXPECT_EQ(QFileInfo(maintenance::firebird3OldName(m_archive)).size(), 0);
}

TEST_F(WindowOperationsTest, Firebird30AnsweredNoLeavesEverythingAsItWas)
{
    m_dialogs.setNextAnswer(Answer::No);
    press("LookOutButton15");
    EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Confirmation, kQuestion, Buttons::YesNo}}));
    EXPECT_EQ(m_form->currentPage(), int(TformDorvak100::pgBackup));
    EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
    // QDir::Files leaves the folder "arc" out, so the list holds the main database alone and no
    // backup file beside it.
    EXPECT_EQ(QDir(m_files.path()).entryList(QDir::Files), QStringList{QStringLiteral("posta.fdb")});
    EXPECT_TRUE(m_form->Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(controlsEnabled());
}

TEST_F(WindowOperationsTest, Firebird30OnAFirebird3ServerSaysSoAndTouchesNothing)
{
    m_dm->serverVersionStandIn.clear(); // the server at hand is asked
    const QString version = m_dm->ServerVersion();
    // The test means something only on a 3.0 server, so it ends here on another one. The version
    // is also part of the text expected below.
    ASSERT_TRUE(version.endsWith(QStringLiteral(" Firebird 3.0"))) << version.toStdString();
    m_form->showPage(TformDorvak100::pgStatisztika);
    // The value -1 stays if no box is shown at all, and the comparison with the page then fails.
    int pageAtBox = -1;
    m_dialogs.setOnBox([&](const Box&) { pageAtBox = m_form->currentPage(); });
    press("LookOutButton15");
    m_dialogs.setOnBox({});

    // The page first, then the box; no question, no backup, nothing moved or closed.
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{{BoxKind::Information,
                                 QStringLiteral("A szerver már Firebird 3.0 vagy újabb (") + version +
                                     QStringLiteral("): az átállás nem szükséges."),
                                 Buttons::Ok}}));
    EXPECT_EQ(pageAtBox, int(TformDorvak100::pgBackup));
    EXPECT_EQ(QDir(m_files.path()).entryList(QDir::Files), QStringList{QStringLiteral("posta.fdb")});
    EXPECT_EQ(QDir(m_files.file(QStringLiteral("arc"))).entryList(QDir::Files),
              QStringList{QStringLiteral("archiv.fdb")});
    EXPECT_TRUE(m_shell.requests().empty());
    EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
    EXPECT_TRUE(m_dm->adocKD.isOpen());
    EXPECT_TRUE(m_form->Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(controlsEnabled());
}

TEST_F(WindowOperationsTest, SzervizRunsTheCheckedActionOnly)
{
    press("LookOutButton16");
    EXPECT_EQ(m_form->currentPage(), int(TformDorvak100::pgSzerviz));
    QListWidget* list = m_form->chklSzerviz;
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Csoportok törlése"));
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(list->item(0)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(m_form->BitBtn14->text(), QStringLiteral("Végrehajt"));

    // With nothing checked the button must do nothing: no box, and both tables keep their two
    // rows.
    m_form->BitBtn14->click();
    EXPECT_TRUE(m_dialogs.boxes().empty());
    EXPECT_EQ(groupRows(m_main), QStringLiteral("CSOP 2 CSPA 2"));

    list->item(0)->setCheckState(Qt::Checked);
    bool disabled = false;
    m_dialogs.setOnBox([&](const Box&) { disabled = controlsDisabled(); });
    m_form->BitBtn14->click();
    m_dialogs.setOnBox({});
    // The earlier click left no box, so the whole list is this one message and no question came
    // before the deletion.
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{{BoxKind::Message, QStringLiteral("A csoportokat töröltük!"), Buttons::Ok}}));
    EXPECT_TRUE(disabled);
    EXPECT_EQ(groupRows(m_main), QStringLiteral("CSOP 0 CSPA 0"));
    // The mark stays for the next run.
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    EXPECT_TRUE(controlsEnabled());
}

TEST_F(WindowOperationsTest, XmlRegistrationButtonAndItsCommand)
{
    auto* button = child<LookOutButton>("LookOutButton10");
    if (tools::xmlValidatorAvailable()) {
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), QStringLiteral("XML Validator regisztrálása"));
    } else {
        // No command prompt here: the button is shown, disabled, and says why.
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->toolTip(),
                  QStringLiteral("XML Validator regisztrálása (csak Windows alatt érhető el)"));
        press("LookOutButton10");
        EXPECT_TRUE(m_shell.requests().empty());
        EXPECT_TRUE(m_dialogs.boxes().empty());
        // It stays disabled after an operation gave the controls back.
        press("LookOutButton16");
        EXPECT_FALSE(button->isEnabled());
    }
    EXPECT_EQ(button->text(), QStringLiteral("XML regisztrálása"));

    // The handler itself, wherever it runs: the command through the shell port, the page kept.
    struct Case
    {
        bool starts;
        const char* text;
    };
    // The first field is what the recording shell reports for the start, and the text is the box
    // that must follow from it.
    const Case cases[] = {
        {true, "A regisztrálás sikeres!"},
        {false, "A regisztrálás nem sikerült. A regisztráláshoz rendszergazdai belépés szükséges!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both recorders are emptied because each round compares their whole lists; otherwise the
        // second case would also find the first one's command and box.
        m_shell.clear();
        m_dialogs.clear();
        m_shell.setStarts(c.starts);
        m_form->showPage(TformDorvak100::pgUpdate);
        // Called directly and not through the button, which may be disabled on this platform, so
        // the handler is tested everywhere.
        m_form->LookOutButton10Click();
        const tools::ShellCommand command = tools::xmlValidatorCommand();
        EXPECT_EQ(m_shell.requests(),
                  (std::vector<Request>{{Request::Kind::StartCommand, command.program, command.parameters}}));
        EXPECT_EQ(m_dialogs.boxes(),
                  (std::vector<Box>{{BoxKind::Information, QString::fromUtf8(c.text), Buttons::Ok}}));
        EXPECT_EQ(m_form->currentPage(), int(TformDorvak100::pgUpdate));
    }
}

} // namespace
