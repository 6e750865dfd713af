// The progress bars under Memo1 and memoAthelyezes, against the private server: hidden at rest,
// shown and filling while a backup or restore of the window runs (the page's, the rebuild's,
// the conversion's), hidden afterwards and under every box (also after an error), and the
// rebuild's closing check lines in Memo1.

#include "GuiSupport.h"

#include "app/FileNameEdit.h"
#include "app/uform100.h"
#include "data/udmDorvak.h"
#include "platform/os/Clock.h"
#include "platform/os/RecordingShell.h"
#include "platform/ui/ProgressDisplay.h"
#include "platform/ui/ScriptedDialogs.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <memory>

using ui::Answer;
using ui::BoxKind;

namespace {

/// What the bar and its status line looked like, sampled at every turn of the event loop.
class BarWatcher final
{
public:
    // An interval of 0 fires whenever the event loop has nothing else to do, so samples are taken
    // only while the running operation lets events through. The pointers are not owned: a watcher
    // must go before the form, which holds in the tests because it is a local and the form is
    // reset in TearDown.
    BarWatcher(QProgressBar* bar, QLabel* status) : m_bar(bar), m_status(status)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        m_timer.start(0);
    }
    void sample()
    {
        // Turns with a hidden bar leave no trace, so `shownSamples` above 0 proves that the bar
        // was really on screen at some moment.
        if (!m_bar->isVisible())
            return;
        ++shownSamples;
        values << m_bar->value();
        maximum = std::max(maximum, m_bar->maximum());
        // Only a change of text is kept: samples "a", "a", "b", "a" leave "a", "b", "a". `values`,
        // in contrast, gets an entry at every sample, repeated ones included.
        if (statuses.isEmpty() || statuses.back() != m_status->text())
            statuses << m_status->text();
    }
    int shownSamples = 0;
    QList<int> values;
    int maximum = 0;
    QStringList statuses;

private:
    QProgressBar* m_bar;
    QLabel* m_status;
    QTimer m_timer;
};

// Each test gets fresh databases, a data module and a main window that is connected, past its
// warning and on the backup page. The boxes are scripted through `m_dialogs`, so no test waits for
// a person.
class BackupProgressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dbs = std::make_unique<testenv::KovadorDatabases>();
        // kd.ini has to name the new databases before the data module and the form are built,
        // because the connection is already expected once the form's constructor returns.
        m_folder.writeIni(guitest::databaseIni(m_dbs->main, m_dbs->archive));
        m_dm = std::make_unique<TdmDorvak>(m_folder.path());
        dmDorvak = m_dm.get();
        m_form = std::make_unique<TformDorvak100>();
        ASSERT_TRUE(m_form->bConnection);
        // Must exist before show(), which does not return until the modal warning is closed. It is
        // a local of SetUp, so no window that appears during the test itself is answered.
        guitest::LicenceAnswerer answerer(guitest::acceptLicence);
        m_form->show();
        ASSERT_EQ(answerer.seen(), 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
        m_form->showPage(TformDorvak100::pgBackup);
        // Drops whatever boxes start-up recorded, so that the counts and text lists in the tests
        // cover their own operation alone.
        m_dialogs.clear();
    }
    void TearDown() override
    {
        // The fixed time is global state that would otherwise leak into the next test. After it
        // the teardown follows dependencies: first the form, then the data module, and the
        // databases last, when nothing of the window is connected to them.
        os::Clock::setFixed(std::nullopt);
        m_form.reset();
        m_dm.reset();
        dmDorvak = nullptr;
        m_dbs.reset();
    }
    bool barHidden() const
    {
        return !m_form->ProgressBar1->isVisible() && !m_form->lbelProgress1->isVisible();
    }

    std::unique_ptr<testenv::KovadorDatabases> m_dbs;
    guitest::ProgramFolder m_folder;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
    std::unique_ptr<TformDorvak100> m_form;
};

// Drives both bars directly through their ports, without any backup, so the layout and the show
// and hide behaviour are checked with known numbers.
TEST_F(BackupProgressTest, BarsStandUnderTheirMemosAndAreHiddenAtRest)
{
    struct Case
    {
        const char* what;
        int page;
        QPlainTextEdit* memo;
        QProgressBar* bar;
        QLabel* status;
        ui::ProgressDisplay* port;
        QWidget* below; ///< what comes under the status line, if anything
    };
    const Case cases[] = {
        {"Backup", TformDorvak100::pgBackup, m_form->Memo1, m_form->ProgressBar1, m_form->lbelProgress1,
         m_dm->Memo1ProgressSink, m_form->editDatabasename},
        {"Athelyezes", TformDorvak100::pgAthelyezes, m_form->memoAthelyezes, m_form->ProgressBar2,
         m_form->lbelProgress2, m_dm->memoAthelyezesProgressSink, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.port, nullptr);
        m_form->showPage(c.page);
        EXPECT_EQ(c.bar->parentWidget(), m_form->Notebook1->widget(c.page));
        EXPECT_EQ(c.status->parentWidget(), m_form->Notebook1->widget(c.page));
        EXPECT_FALSE(c.bar->isVisible());
        EXPECT_FALSE(c.status->isVisible());
        // Measured while the bar is hidden. The memo must be lower than this when the bar shows
        // and return to exactly this height afterwards, so no gap stays behind on the page.
        const int memoHeight = c.memo->height();

        c.port->showProgress(2, 5, QStringLiteral("Mentés: 2/5 tábla kész – NAPLO: 60000 rekord"));
        QApplication::processEvents();
        EXPECT_TRUE(c.bar->isVisible());
        EXPECT_TRUE(c.status->isVisible());
        EXPECT_EQ(c.bar->value(), 2);
        EXPECT_EQ(c.bar->maximum(), 5);
        EXPECT_EQ(c.status->text(), QStringLiteral("Mentés: 2/5 tábla kész – NAPLO: 60000 rekord"));
        // Under the memo, which gives up the room, and above the page's row of controls.
        EXPECT_GE(c.bar->geometry().top(), c.memo->geometry().bottom());
        EXPECT_GE(c.status->geometry().top(), c.bar->geometry().bottom());
        if (c.below) {
            EXPECT_GE(c.below->geometry().top(), c.status->geometry().bottom());
        }
        EXPECT_LT(c.memo->height(), memoHeight);
        // Before the tables are known: an empty bar, not a busy one.
        c.port->showProgress(0, 0, QStringLiteral("Mentés folyamatban…"));
        // QProgressBar draws a busy indicator when its range is 0 to 0, so the port has to turn a
        // total of 0 into a maximum of 1 with the value at 0.
        EXPECT_EQ(c.bar->maximum(), 1);
        EXPECT_EQ(c.bar->value(), 0);

        c.port->hideProgress();
        QApplication::processEvents();
        EXPECT_FALSE(c.bar->isVisible());
        EXPECT_FALSE(c.status->isVisible());
        EXPECT_EQ(c.memo->height(), memoHeight);
    }
}

TEST_F(BackupProgressTest, BackupFromThePageFillsTheBarAndHidesItAtTheEnd)
{
    // Fixes the name of the backup file: 11:00:01 gives the ending 110001.gbk, which the last line
    // of the test needs in order to remove it.
    os::Clock::setFixed(QDateTime(QDate(2026, 12, 21), QTime(11, 0, 1)));
    BarWatcher watcher(m_form->ProgressBar1, m_form->lbelProgress1);
    bool hiddenAtTheBox = false;
    // The bar is looked at from inside the box's callback, at the moment the box appears. A check
    // after the click alone could not tell whether the bar was hidden before the closing box or
    // only after it.
    m_dialogs.setOnBox([&](const ui::ScriptedDialogs::Box& b) {
        if (b.text == QStringLiteral("A mentés lefutott!"))
            hiddenAtTheBox = barHidden();
    });
    m_dialogs.setNextAnswer(Answer::Yes);
    // The click returns only when the backup and its closing box are done, so the answer has to be
    // queued beforehand and the results can be read straight after it.
    QTest::mouseClick(m_form->Button5, Qt::LeftButton);
    // The callback refers to a local of this test, while `m_dialogs` outlives the test body, so it
    // is taken out as soon as the run is over.
    m_dialogs.setOnBox({});
    EXPECT_EQ(m_dialogs.texts(), (QStringList{QStringLiteral("Valóban szeretne adatbázis mentést készíteni?"),
                                              QStringLiteral("A mentés lefutott!")}));
    EXPECT_TRUE(hiddenAtTheBox);
    EXPECT_TRUE(barHidden());

    EXPECT_GT(watcher.shownSamples, 0);
    EXPECT_GT(watcher.maximum, 5);
    ASSERT_FALSE(watcher.values.isEmpty());
    // The value may stand still but not go back: 0, 0, 1, 3 passes and 0, 2, 1 does not.
    EXPECT_TRUE(std::is_sorted(watcher.values.begin(), watcher.values.end()));
    for (const QString& s : watcher.statuses)
        EXPECT_TRUE(s.startsWith(QStringLiteral("Mentés"))) << s.toStdString();
    // The memo keeps the server's lines only.
    for (const QString& line : m_form->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith(QStringLiteral("gbak:"))) << line.toStdString();
    QFile::remove(m_dbs->dir.file(QStringLiteral("dorvak20261221110001.gbk")));
}

TEST_F(BackupProgressTest, RebuildShowsEachJobAndClosesEachCycleWithItsCheck)
{
    BarWatcher watcher(m_form->ProgressBar1, m_form->lbelProgress1);
    QList<bool> hiddenAtBoxes;
    // Collects one entry per box, so the list compared below proves both the number of boxes and
    // that the bar was hidden under each of them.
    m_dialogs.setOnBox([&](const ui::ScriptedDialogs::Box&) { hiddenAtBoxes << barHidden(); });
    for (int i = 0; i < 3; ++i)
        m_dialogs.setNextAnswer(Answer::Yes);
    m_form->LookOutButton2Click();
    m_dialogs.setOnBox({});
    ASSERT_EQ(m_dialogs.boxes().size(), 5u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    for (const auto& b : m_dialogs.boxes())
        EXPECT_NE(b.kind, BoxKind::Error) << b.text.toStdString();
    // No box stands over a shown bar.
    EXPECT_EQ(hiddenAtBoxes, QList<bool>(5, true));
    EXPECT_TRUE(barHidden());
    EXPECT_TRUE(watcher.statuses.filter(QStringLiteral("Mentés:")).size() > 0);
    EXPECT_TRUE(watcher.statuses.filter(QStringLiteral("Visszatöltés:")).size() > 0);

    // The memo also holds the server's own lines, so only those with the check's word are kept.
    // One is expected per database, the main one first and the archive second.
    const QStringList checks =
        m_form->Memo1->toPlainText().split(QLatin1Char('\n')).filter(QStringLiteral("ellenőrizve"));
    ASSERT_EQ(checks.size(), 2) << checks.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(checks[0].endsWith(QStringLiteral(" rekord ellenőrizve: ") + m_dbs->main))
        << checks[0].toStdString();
    EXPECT_TRUE(checks[1].endsWith(QStringLiteral(" rekord ellenőrizve: ") + m_dbs->archive))
        << checks[1].toStdString();
    EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen()); // reconnected: both databases are back
}

TEST_F(BackupProgressTest, ConversionShowsTheProgressOfItsBackupsAndRestores)
{
    os::RecordingShell shell; // no browser opens
    // The conversion's steps are for a server older than the one at hand.
    m_dm->serverVersionStandIn = QStringLiteral("WI-V2.5.9.27139 Firebird 2.5");
    // One watcher spans the whole conversion, so its statuses mix backups and restores. That is
    // why both kinds are searched for, and the values are not expected to rise throughout.
    BarWatcher watcher(m_form->ProgressBar1, m_form->lbelProgress1);
    QList<bool> hiddenAtBoxes;
    m_dialogs.setOnBox([&](const ui::ScriptedDialogs::Box&) { hiddenAtBoxes << barHidden(); });
    m_dialogs.setNextAnswer(Answer::Yes);
    m_form->LookOutButton15Click();
    m_dialogs.setOnBox({});
    ASSERT_EQ(m_dialogs.boxes().size(), 6u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_dialogs.boxes().back().text, QStringLiteral("A folyamat lefutott, indítsa el a programot!"));
    EXPECT_EQ(hiddenAtBoxes, QList<bool>(6, true));
    EXPECT_TRUE(barHidden());
    EXPECT_GT(watcher.maximum, 5);
    EXPECT_TRUE(watcher.statuses.filter(QStringLiteral("Mentés:")).size() > 0);
    EXPECT_TRUE(watcher.statuses.filter(QStringLiteral("Visszatöltés:")).size() > 0);
}

// Makes a real backup first, damages that file and then restores from it, so the error comes from
// the server in the middle of a job and not from a missing file.
TEST_F(BackupProgressTest, FailedRestoreHidesTheBarBeforeTheErrorBox)
{
    os::Clock::setFixed(QDateTime(QDate(2026, 12, 21), QTime(11, 0, 2)));
    m_dialogs.setNextAnswer(Answer::Yes);
    m_form->Button5Click();
    // The page leaves the new backup's path in this field. The assertion on its ending makes sure
    // that the file cut in half is the one just written.
    const QString backup = m_form->editDatabasename->text();
    ASSERT_TRUE(backup.endsWith(QStringLiteral("dorvak20261221110002.gbk"))) << backup.toStdString();
    // Half a backup, as a copy cut short leaves it.
    QFile f(backup);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() / 2));
    f.close();

    BarWatcher watcher(m_form->ProgressBar1, m_form->lbelProgress1);
    // Forgets the boxes of the preparing backup. The two counted below are then the restore's
    // question and its error.
    m_dialogs.clear();
    bool hiddenAtTheError = false;
    m_dialogs.setOnBox([&](const ui::ScriptedDialogs::Box& b) {
        if (b.kind == BoxKind::Error)
            hiddenAtTheError = barHidden();
    });
    m_dialogs.setNextAnswer(Answer::Yes);
    QTest::mouseClick(m_form->Button4, Qt::LeftButton);
    m_dialogs.setOnBox({});
    ASSERT_EQ(m_dialogs.boxes().size(), 2u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_dialogs.boxes()[1].kind, BoxKind::Error);
    EXPECT_TRUE(hiddenAtTheError);
    EXPECT_TRUE(barHidden());
    EXPECT_GT(watcher.shownSamples, 0);
    for (const QString& s : watcher.statuses)
        EXPECT_TRUE(s.startsWith(QStringLiteral("Visszatöltés"))) << s.toStdString();
    // The bar never filled: the restore did not get through its tables.
    for (int v : watcher.values)
        EXPECT_LT(v, watcher.maximum);
    QFile::remove(backup);
    // Uses the clock while it is still fixed, so the stamp comes from the same time the run saw.
    // This has to stay ahead of TearDown, which gives the real time back.
    QFile::remove(
        m_dbs->dir.file(QStringLiteral("posta") + DateStamp(os::Clock::now()) + QStringLiteral(".gdb")));
}

} // namespace
