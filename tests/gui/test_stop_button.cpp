// The stop buttons beside the progress bars and Esc, against the private server: at rest they
// do nothing; while a job of the page runs the page's button is the one enabled control, and
// it (or Esc) ends the job with a line in the memo and no further box.

#include "GuiSupport.h"

#include "app/FileNameEdit.h"
#include "app/uform100.h"
#include "data/udmDorvak.h"
#include "platform/os/Clock.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <functional>
#include <memory>

using ui::Answer;

namespace {

// Both loops in SetUpTestSuite run to this bound, so each created table, tab_0 to tab_39, also
// gets its rows: 40 times 2000, or 80,000 in all. Lowering it shortens the backup that the stop
// has to catch.
constexpr int kTables = 40;

// The large template database is built once for the suite and copied by the test that needs a slow
// backup. The small databases, program folder, data module and form are made anew for each test,
// so a stopped or finished job leaves nothing for the next one.
class StopButtonTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_templates = new testenv::TempDir;
        // Enough tables that a backup is still at work when the stop comes.
        s_many = s_templates->file(QStringLiteral("many.fdb"));
        testenv::createDatabase(s_many);
        QString sql;
        for (int i = 0; i < kTables; ++i)
            sql += QStringLiteral("create table tab_%1 (id integer, s varchar(100));\n").arg(i);
        // The tables are committed before the blocks that insert into them are compiled. The
        // terminator changes to ^ because the blocks contain semicolons, which would otherwise end
        // the statement early.
        sql += QStringLiteral("commit;\nset term ^;\n");
        for (int i = 0; i < kTables; ++i)
            sql += QStringLiteral("execute block as declare i integer = 0; begin while (i < 2000) do begin "
                                  "insert into tab_%1 values (:i, 'sor'); i = i + 1; end end^\n")
                       .arg(i);
        sql += QStringLiteral("set term ;^\ncommit;\n");
        testenv::isql(s_many, sql);
    }
    static void TearDownTestSuite()
    {
        // The database lies inside the temporary folder, so it is dropped before the folder object
        // is deleted.
        testenv::dropDatabase(s_many);
        delete s_templates;
    }
    // The order matters: the ini needs the paths of the databases, the data module is built on the
    // folder with that ini, and the global points at the module before the form is constructed.
    void SetUp() override
    {
        os::Clock::setFixed(QDateTime(QDate(2026, 12, 21), QTime(11, 0, 1)));
        m_dbs = std::make_unique<testenv::KovadorDatabases>();
        m_folder.writeIni(guitest::databaseIni(m_dbs->main, m_dbs->archive));
        m_dm = std::make_unique<TdmDorvak>(m_folder.path());
        dmDorvak = m_dm.get();
        m_form = std::make_unique<TformDorvak100>();
        ASSERT_TRUE(m_form->bConnection);
        // Must exist before show(), because the licence question comes up inside that call; the
        // count afterwards proves it was asked exactly once.
        guitest::LicenceAnswerer answerer(guitest::acceptLicence);
        m_form->show();
        ASSERT_EQ(answerer.seen(), 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
        m_form->showPage(TformDorvak100::pgBackup);
        // Forgets the boxes recorded during start-up, so a test can compare the whole list of
        // texts with its own.
        m_dialogs.clear();
    }
    // Takes things down in reverse: the form goes before the data module, and the databases go
    // last, once neither object is left to use them.
    void TearDown() override
    {
        os::Clock::setFixed(std::nullopt);
        m_form.reset();
        m_dm.reset();
        dmDorvak = nullptr;
        m_dbs.reset();
    }

    static inline testenv::TempDir* s_templates = nullptr;
    static inline QString s_many;
    std::unique_ptr<testenv::KovadorDatabases> m_dbs;
    guitest::ProgramFolder m_folder;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
    std::unique_ptr<TformDorvak100> m_form;
};

TEST_F(StopButtonTest, AtRestTheButtonsAreDisabledAndEscDoesNothing)
{
    for (QPushButton* b : {m_form->btnMegszakitas1, m_form->btnMegszakitas2}) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), QStringLiteral("Megszakítás"));
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    }
    // Beside the bars they belong to.
    EXPECT_EQ(m_form->btnMegszakitas1->parentWidget(), m_form->ProgressBar1->parentWidget());
    EXPECT_EQ(m_form->btnMegszakitas2->parentWidget(), m_form->ProgressBar2->parentWidget());
    // Drops any request left by earlier work, so the check below sees just what Esc did.
    os::StopRequest::clear();
    QTest::keyClick(m_form.get(), Qt::Key_Escape);
    EXPECT_FALSE(os::StopRequest::requested());
    EXPECT_TRUE(guitest::pageButtonsEnabled(*m_form));
}

TEST_F(StopButtonTest, TheButtonOrEscStopsThePagesBackup)
{
    struct Case
    {
        // Runs from the timer callback while the click that started the backup has not yet
        // returned.
        const char* what;
        std::function<void(TformDorvak100&)> stop;
    };
    const Case cases[] = {
        {"the button", [](TformDorvak100& f) { QTest::mouseClick(f.btnMegszakitas1, Qt::LeftButton); }},
        {"Esc", [](TformDorvak100& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round works on a fresh copy under the same name; the drop at the end of the loop
        // frees that name for the next round.
        const QString many = m_dbs->dir.file(QStringLiteral("many.gdb"));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_many, many));
        m_form->editDatabasename->setText(many);
        m_form->Memo1->clear();
        m_dialogs.clear();
        // Once the job shows its bar: what the window offers then, and the stop.
        bool sampled = false;
        // Each flag starts at the opposite of the value expected below, so a sample that was never
        // taken cannot pass for a good one.
        bool stopEnabled = false, otherStopEnabled = true, othersDisabled = false;
        // With an interval of zero it fires whenever the event loop turns, so it gets its chance
        // while the job is processing events inside the click.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Waits for the bar to appear, then acts a single time; later ticks must not sample
            // again or send a second stop.
            if (sampled || !m_form->ProgressBar1->isVisible())
                return;
            sampled = true;
            stopEnabled = m_form->btnMegszakitas1->isEnabled();
            otherStopEnabled = m_form->btnMegszakitas2->isEnabled();
            othersDisabled = guitest::pageButtonsDisabled(*m_form) && !m_form->Button5->isEnabled();
            c.stop(*m_form);
        });
        poll.start(0);
        // Queued before the click, since the question is asked and answered inside it.
        m_dialogs.setNextAnswer(Answer::Yes);
        QTest::mouseClick(m_form->Button5, Qt::LeftButton);
        poll.stop();
        // If the bar was never seen, no stop was sent and the checks below would mean nothing.
        ASSERT_TRUE(sampled);
        EXPECT_TRUE(stopEnabled);
        EXPECT_FALSE(otherStopEnabled);
        EXPECT_TRUE(othersDisabled);
        // Only the question: no success box.
        EXPECT_EQ(m_dialogs.texts(),
                  QStringList{QStringLiteral("Valóban szeretne adatbázis mentést készíteni?")});
        const QStringList memo = m_form->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(memo.isEmpty());
        EXPECT_EQ(memo.back(), QStringLiteral("A mentést megszakította a felhasználó."));
        EXPECT_EQ(m_form->editDatabasename->text(), many);
        EXPECT_FALSE(m_form->btnMegszakitas1->isEnabled());
        EXPECT_TRUE(guitest::pageButtonsEnabled(*m_form));
        // The request must be used up by the job it ended; left standing, it could stop the next
        // one.
        EXPECT_FALSE(os::StopRequest::requested());
        // No backup under any name beside the main database.
        EXPECT_TRUE(QDir(m_dbs->dir.path()).entryList({QStringLiteral("*.gbk*")}, QDir::Files).isEmpty())
            << QDir(m_dbs->dir.path()).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
        testenv::dropDatabase(many);
    }
}

TEST_F(StopButtonTest, TheRebuildsButtonWorksDuringItsBackupsAndRestsDuringItsRestores)
{
    // What the window offers as each of the server's lines arrives.
    QList<bool> atBackupLines, atRestoreLines;
    bool escStoppedARestore = false;
    // The slot runs during the memo's own change signal, so the last block is the line just added
    // and the button is read at that very moment of the job.
    QObject::connect(m_form->Memo1, &QPlainTextEdit::textChanged, [&] {
        const QString line = m_form->Memo1->document()->lastBlock().text();
        if (line.contains(QLatin1String("writing data for table"))) {
            atBackupLines << m_form->btnMegszakitas1->isEnabled();
        } else if (line.contains(QLatin1String("restoring data for table"))) {
            atRestoreLines << m_form->btnMegszakitas1->isEnabled();
            // Esc is pressed at every restore line seen here, and the restore must still run to
            // its end.
            QTest::keyClick(m_form.get(), Qt::Key_Escape);
            // The or keeps an earlier hit even if the request has been cleared by the time a later
            // line arrives.
            escStoppedARestore = escStoppedARestore || os::StopRequest::requested();
        }
    });
    // Three answers for five boxes: the opening question and one before each of the two restores.
    // The other two boxes only report completion.
    for (int i = 0; i < 3; ++i)
        m_dialogs.setNextAnswer(Answer::Yes);
    m_form->LookOutButton2Click();
    ASSERT_FALSE(atBackupLines.isEmpty());
    ASSERT_FALSE(atRestoreLines.isEmpty());
    // Compares with a list of the same length filled with one value, so a single differing sample
    // fails. The number of lines is left open; the asserts above only demand that there was at
    // least one.
    EXPECT_EQ(atBackupLines, QList<bool>(atBackupLines.size(), true));
    EXPECT_EQ(atRestoreLines, QList<bool>(atRestoreLines.size(), false));
    EXPECT_FALSE(escStoppedARestore);
    // Both databases went through to the end, and the button rests again.
    EXPECT_EQ(m_dialogs.texts(),
              (QStringList{QStringLiteral("Valóban szeretne adatbázis mentést és visszatöltést készíteni?"),
                           QStringLiteral("Kattintson az Igen gombra, ha indulhat a visszatöltés!"),
                           QStringLiteral("Az adatbázis mentés és visszatöltés elkészült!") + m_dbs->main,
                           QStringLiteral("Kattintson az Igen gombra, ha indulhat a visszatöltés!"),
                           QStringLiteral("Az archiv adatbázis mentés és visszatöltés elkészült!") +
                               m_dbs->archive}));
    EXPECT_FALSE(m_form->btnMegszakitas1->isEnabled());
    EXPECT_TRUE(guitest::pageButtonsEnabled(*m_form));
}

} // namespace
