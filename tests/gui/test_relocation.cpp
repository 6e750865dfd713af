// The page "Athelyezes" and its button against the private server: the page's texts, the move
// of the main database's attachments into the archive with the status label and the window
// live, the rebuild's lines in memoAthelyezes, and the program's own connections afterwards.

#include "GuiSupport.h"

#include "app/FileNameEdit.h"
#include "app/LookOutBar.h"
#include "app/uform100.h"
#include "data/udmDorvak.h"
#include "maintenance/Relocation.h"
#include "platform/os/FileOps.h"
#include "platform/ui/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <memory>

using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;

namespace {

// Runs the relocation through the window's own buttons and judges it from three sides: the
// scripted boxes, the page's widgets and a separate isql session on the databases. The fixture
// builds a fresh pair of databases for each test, then the data module, then the form, and takes
// them down in the opposite order. The button's click returns only when the run has ended, so
// whatever must be observed during it is sampled by zero-interval timers or by a callback at the
// box. Later checks rely on this: first the boxes, then the tables and files, then the program's
// own connections.
const QString kDone = QStringLiteral("Az átemelés lefutott!");

// Sums up the state of the IKTS table in one line: the next key held in ids, then whether the
// table still exists. The list format prints name and value pairs and simplified() folds the
// padding, so an untouched sample reads "IDS_NEXTID 3 COUNT 1" and a moved one ends in "COUNT 0".
QString ids(const QString& database)
{
    return testenv::isql(database,
                         QStringLiteral("set list on;\nselect ids_nextid from ids where ids_tablename = "
                                        "'IKTS';\nselect count(*) from rdb$relations where "
                                        "rdb$relation_name = 'IKTS';\n"))
        .simplified();
}

// Owns a private main and archive database for each test, since the move drops tables and replaces
// the main file, which a shared pair would not survive.
class RelocationPageTest : public ::testing::Test
{
protected:
    // The databases and the ini must be in place before the module and the form are built, because
    // the form is expected to be connected as soon as its constructor returns. A failure here is
    // fatal, so no test runs against a half-made setup.
    void SetUp() override
    {
        ASSERT_TRUE(QDir(m_files.path()).mkdir(QStringLiteral("arc")));
        m_main = m_files.file(QStringLiteral("posta.gdb"));
        m_archive = m_files.file(QStringLiteral("arc/archiv.gdb"));
        testenv::createMainDatabase(m_main);
        testenv::createArchiveDatabase(m_archive);
        m_folder.writeIni(guitest::databaseIni(m_main, m_archive));
        m_dm = std::make_unique<TdmDorvak>(m_folder.path());
        // The form's constructor is handed no module, so the global has to point at this one
        // first.
        dmDorvak = m_dm.get();
        m_form = std::make_unique<TformDorvak100>();
        ASSERT_TRUE(m_form->bConnection);
        ASSERT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    }
    // The form goes before the module and both go before the databases are dropped, so the
    // program's connections do not outlive the files they use. The renamed original is there only
    // after a completed rename, so the last drop is also called for a path where nothing exists.
    void TearDown() override
    {
        m_form.reset();
        m_dm.reset();
        dmDorvak = nullptr;
        testenv::dropDatabase(m_main);
        testenv::dropDatabase(m_archive);
        testenv::dropDatabase(maintenance::relocationOldFile(m_main));
    }
    // Opens the button's group in the bar before clicking, as a user would have to. A failed
    // ASSERT leaves only this helper, so the calling test would still go on after it.
    void openPage()
    {
        auto* b = m_form->findChild<LookOutButton*>(QStringLiteral("LookOutButton17"));
        ASSERT_NE(b, nullptr);
        m_form->JvLookOut1->setActiveGroup(m_form->JvLookOut1->groupOf(b));
        b->click();
        ASSERT_EQ(m_form->currentPage(), int(TformDorvak100::pgAthelyezes));
    }
    // True only if the bar, the main database's field and every push button in the notebook are
    // disabled at once; a single enabled button on any page turns it false.
    bool controlsDisabled() const
    {
        bool none = !m_form->JvLookOut1->isEnabled() && !m_form->database->isEnabled();
        for (QPushButton* b : m_form->Notebook1->findChildren<QPushButton*>())
            none = none && !b->isEnabled();
        return none;
    }
    // Shared end check for successful, failed and stopped runs: the connection is open on the
    // original path, which the label also shows, and the controls work again.
    void checkReconnected()
    {
        EXPECT_TRUE(m_form->bConnection);
        EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
        EXPECT_EQ(m_form->lbelDatabaseplace->text(), m_main);
        EXPECT_FALSE(m_form->isBusy());
        EXPECT_TRUE(m_form->BitBtn15->isEnabled());
        EXPECT_TRUE(m_form->JvLookOut1->isEnabled());
    }

    testenv::TempDir m_files;
    QString m_main;
    QString m_archive;
    guitest::ProgramFolder m_folder;
    // Members are destroyed in reverse order, so the scripted dialogs and the program folder
    // outlive the module and the form even without TearDown.
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
    std::unique_ptr<TformDorvak100> m_form;
};

TEST_F(RelocationPageTest, ThePageDescribesTheMoveAndAsksForBothDatabases)
{
    auto* nav = m_form->findChild<LookOutButton*>(QStringLiteral("LookOutButton17"));
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->toolTip(), QStringLiteral("Mellékletek áthelyezése egy másik adatbázisba"));
    openPage();
    EXPECT_EQ(m_form->Notebook1->currentWidget()->objectName(), QStringLiteral("Athelyezes"));
    EXPECT_EQ(m_form->Memo4->toPlainText().split(QLatin1Char('\n')),
              (QStringList{QStringLiteral("A funkció segítségével az aktív adatbázisból áthelyezhetőek a "),
                           QStringLiteral("mellékletek a melléklet adatbázisba. Az áthelyezés után az "),
                           QStringLiteral("áthelyezett táblák törlésre kerülnek az aktív adatbázisból. "),
                           QStringLiteral("Végezetül egy mentés-visszatöltéssel az aktív adatbázis mérete "),
                           QStringLiteral("csökkentésre kerül.")}));
    EXPECT_FALSE(m_form->Memo4->isEnabled());
    EXPECT_TRUE(m_form->Memo4->isReadOnly());
    EXPECT_EQ(m_form->Label13->text(), QStringLiteral("Aktív adatbázis:"));
    EXPECT_EQ(m_form->Label14->text(), QStringLiteral("Melléklet adatbázis:"));
    EXPECT_TRUE(m_form->database->text().isEmpty());
    EXPECT_TRUE(m_form->archive_database->text().isEmpty());
    EXPECT_EQ(m_form->lbelAllapot->text(), QStringLiteral("Állapot"));
    EXPECT_EQ(m_form->BitBtn15->text(), QStringLiteral("Mellékletek áthelyezése"));

    // Pressed with a database missing: at once and without a question, the one box.
    m_form->database->setText(m_main);
    // Only the archive is missing at this point, so one filled field must not be enough to start
    // the move.
    m_form->BitBtn15->click();
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{{BoxKind::Information, QStringLiteral("Valamelyik adatbázis nincs megadva!"),
                                 Buttons::Ok}}));
    // The same values as in a fresh sample: the refusal came before the table or its key counter
    // was touched.
    EXPECT_EQ(ids(m_main), QStringLiteral("IDS_NEXTID 3 COUNT 1"));
    EXPECT_TRUE(m_form->BitBtn15->isEnabled());
}

TEST_F(RelocationPageTest, TheMainDatabasesAttachmentsMoveIntoTheArchiveWithTheWindowLive)
{
    openPage();
    m_form->database->setText(m_main);
    m_form->archive_database->setText(m_archive);
    // What the label showed whenever the event loop turned during the run.
    QSet<QString> shown;
    // With an interval of 0 the timer fires whenever the event loop turns. The click below blocks
    // until the run is over, so labels are collected only if the run itself lets events through.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { shown << m_form->lbelAllapot->text(); });
    timer.start(0);
    bool disabledAtTheBox = false;
    QString memoAtTheBox;
    // Takes its samples while the closing box is up, the last moment before the controls come
    // back. The lambda holds references to local variables, which is why it is removed again right
    // after the run.
    m_dialogs.setOnBox([&](const Box&) {
        disabledAtTheBox = controlsDisabled();
        memoAtTheBox = m_form->memoAthelyezes->toPlainText();
    });
    m_form->BitBtn15->click();
    timer.stop();
    m_dialogs.setOnBox({});

    // Every table with its rows: the sample has two of IKTS and one of KEZBBLOB.
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{{BoxKind::Information,
                                 kDone + QStringLiteral("\nÁthelyezett tábla: IKTS (2 sor)"
                                                        "\nÁthelyezett tábla: KEZBBLOB (1 sor)"
                                                        "\nÁthelyezett tábla: ATVPDF (0 sor)"
                                                        "\nÁthelyezett tábla: CEGK_BLOB (0 sor)"
                                                        "\nÁthelyezett tábla: MPLCSBLOB (0 sor)"
                                                        "\nÁthelyezett tábla: MPLNYOMK (0 sor)"),
                                 Buttons::Ok}}))
        << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(disabledAtTheBox);
    // The sample's last table with rows is KEZBBLOB (one row); the label keeps it.
    EXPECT_EQ(m_form->lbelAllapot->text(), QStringLiteral("KEZBBLOB:1/1"));
    // The label reads table, number of rows, rows done: "IKTS:2/1" is the moment after the first
    // of two rows. It is gone by the end, so only the timer can have seen it.
    EXPECT_TRUE(shown.contains(QStringLiteral("IKTS:2/1")))
        << QStringList(shown.values()).join(QLatin1Char(' ')).toStdString();
    // The restore cleared the backup's lines.
    EXPECT_TRUE(memoAtTheBox.contains(QStringLiteral("restoring"))) << memoAtTheBox.toStdString();
    EXPECT_FALSE(memoAtTheBox.contains(QStringLiteral("writing"))) << memoAtTheBox.toStdString();

    // The archive's three rows, then the main database's two under keys 4 and 5.
    EXPECT_EQ(
        testenv::isql(m_archive, QStringLiteral("set list on;\nselect cast(list(ikts_id || '=' || "
                                                "ikts_iktatoszam, ' ') as varchar(200)) l from (select * "
                                                "from ikts order by ikts_id);\n"))
            .simplified()
            .toStdString(),
        "L 1=ARC-1 2=ARC-2 3=ARC-3 4=IKT-1 5=IKT-2");
    // The two moved rows took keys 4 and 5 in the archive, so the next free key is 6, and the
    // count of 0 shows that IKTS was dropped from the main database.
    EXPECT_EQ(ids(m_main), QStringLiteral("IDS_NEXTID 6 COUNT 0"));
    // Both the renamed original and the backup remain on disk after a successful rebuild.
    EXPECT_TRUE(QFile::exists(maintenance::relocationOldFile(m_main)));
    EXPECT_TRUE(QFile::exists(maintenance::relocationBackupFile(m_main)));
    // The program's own connections, closed for the rename, are open again.
    checkReconnected();
}

TEST_F(RelocationPageTest, ARefusedRenameIsReportedAndTheProgramConnectsAgain)
{
    {
        // An empty file under the name the original would be given makes the rename fail. The
        // block closes it before the run starts.
        QFile old(maintenance::relocationOldFile(m_main));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    }
    openPage();
    m_form->database->setText(m_main);
    m_form->archive_database->setText(m_archive);
    m_form->BitBtn15->click();

    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    const Box box = m_dialogs.boxes().front();
    EXPECT_EQ(box.kind, BoxKind::Error);
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("Az aktív adatbázis nem nevezhető át (") + m_main))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(
        QStringLiteral("A táblák áthelyezése megtörtént, de az aktív adatbázis nem lett újraépítve.")));
    // The move is finished before the rename is tried, so the tables are gone and the counter
    // stands at 6 although the rebuild did not happen.
    EXPECT_EQ(ids(m_main), QStringLiteral("IDS_NEXTID 6 COUNT 0"));
    // Clears the placeholder, which is no database, before TearDown tries to drop one under that
    // name.
    QFile::remove(maintenance::relocationOldFile(m_main));
    checkReconnected();
}

TEST_F(RelocationPageTest, TheStopButtonEndsTheMoveAndIsDisabledDuringTheRestore)
{
    openPage();
    m_form->database->setText(m_main);
    m_form->archive_database->setText(m_archive);
    // Stopped after the first of the two IKTS rows, from the page's button.
    bool enabledInTheMove = false;
    QTimer poll;
    // The flag is both the result and the latch: once the button was found enabled and pressed,
    // later ticks return at once although the label may still read "IKTS:2/1". The connection is
    // kept so that it can be cut before the second run.
    const QMetaObject::Connection stopper = QObject::connect(&poll, &QTimer::timeout, [&] {
        if (m_form->lbelAllapot->text() != QStringLiteral("IKTS:2/1") || enabledInTheMove)
            return;
        enabledInTheMove = m_form->btnMegszakitas2->isEnabled();
        QTest::mouseClick(m_form->btnMegszakitas2, Qt::LeftButton);
    });
    poll.start(0);
    m_form->BitBtn15->click();
    poll.stop();
    EXPECT_TRUE(enabledInTheMove);
    // These five tables come after IKTS and were not started. IKTS itself has its own line in the
    // box, because it was begun and then undone.
    QString notReached;
    for (const char* t : {"KEZBBLOB", "ATVPDF", "CEGK_BLOB", "MPLCSBLOB", "MPLNYOMK"})
        notReached += QStringLiteral("\nNem áthelyezett tábla: %1 (az áthelyezés nem jutott el hozzá)")
                          .arg(QLatin1String(t));
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{
                  {BoxKind::Information,
                   kDone +
                       QStringLiteral("\nA futást megszakította a felhasználó.\nAz aktív adatbázis nem "
                                      "lett újraépítve: ") +
                       m_main +
                       QStringLiteral("\nNem áthelyezett tábla: IKTS (a futás megszakítása miatt mindkét "
                                      "adatbázisban változatlan)") +
                       notReached,
                   Buttons::Ok}}))
        << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_form->memoAthelyezes->toPlainText().split(QLatin1Char('\n')).last(),
              QStringLiteral("A futást megszakította a felhasználó."));
    // One row had already been copied, yet the counter is back at 3 and the table is still there,
    // so the stop leaves no half-moved table.
    EXPECT_EQ(ids(m_main), QStringLiteral("IDS_NEXTID 3 COUNT 1"));
    // No backup and no renamed file may exist: a stopped move must end before the rebuild begins.
    EXPECT_FALSE(QFile::exists(maintenance::relocationOldFile(m_main)));
    EXPECT_FALSE(QFile::exists(maintenance::relocationBackupFile(m_main)));
    EXPECT_FALSE(m_form->btnMegszakitas2->isEnabled());
    checkReconnected();

    // Run again to its end: the button works during the move, not during the server's restore.
    m_dialogs.clear();
    bool sampledMove = false, sampledRestore = false;
    // Starts as true, the wrong answer, so the check below can pass only through a real sample
    // taken during the restore.
    bool enabledInTheRestore = true;
    enabledInTheMove = false;
    // Without this the first handler would press the button again at "IKTS:2/1", since its latch
    // has just been reset to false.
    QObject::disconnect(stopper);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The label keeps this text after the move as well, so only the first sighting is used as
        // the sample of the move.
        if (!sampledMove && m_form->lbelAllapot->text() == QStringLiteral("KEZBBLOB:1/1")) {
            sampledMove = true;
            enabledInTheMove = m_form->btnMegszakitas2->isEnabled();
        }
        if (!sampledRestore && m_form->memoAthelyezes->toPlainText().contains(QStringLiteral("restoring"))) {
            sampledRestore = true;
            enabledInTheRestore = m_form->btnMegszakitas2->isEnabled();
            // Neither the button nor Esc stops it.
            QTest::keyClick(m_form.get(), Qt::Key_Escape);
        }
    });
    poll.start(0);
    m_form->BitBtn15->click();
    poll.stop();
    // The button's states mean nothing unless both phases were really seen, so a missed phase ends
    // the test here.
    ASSERT_TRUE(sampledMove);
    ASSERT_TRUE(sampledRestore);
    EXPECT_TRUE(enabledInTheMove);
    EXPECT_FALSE(enabledInTheRestore);
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    EXPECT_TRUE(m_dialogs.boxes().front().text.startsWith(
        kDone + QStringLiteral("\nÁthelyezett tábla: IKTS (2 sor)")))
        << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    // The same end state as in an uninterrupted run, reached on the databases the stopped run had
    // used: that run left nothing behind to shift the keys.
    EXPECT_EQ(ids(m_main), QStringLiteral("IDS_NEXTID 6 COUNT 0"));
    EXPECT_TRUE(QFile::exists(maintenance::relocationOldFile(m_main)));
    EXPECT_FALSE(m_form->btnMegszakitas2->isEnabled());
    checkReconnected();
}

} // namespace
