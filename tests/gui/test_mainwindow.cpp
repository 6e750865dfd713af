// The main window against the private server: creation and the header, the warning at the
// first show, the navigation table, one operation at a time, and closing.

#include "GuiSupport.h"

#include "app/FileNameEdit.h"
#include "app/LookOutBar.h"
#include "app/Termination.h"
#include "app/uform100.h"
#include "app/uformLicence.h"
#include "data/MissingDatabase.h"
#include "data/udmDorvak.h"
#include "grid/gui/DBSelGrid_un.h"
#include "platform/os/Clock.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tools/XmlValidator.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <memory>
#include <optional>

using ui::BoxKind;
using ui::Buttons;

namespace {

// Fixture for the main window tests. The suite shares one pair of databases through s_db, while
// each test gets its own program folder, scripted dialogs, data module and window. A test calls
// create() first, then usually showAccepted(), and then either clicks real buttons or calls the
// window's click handlers directly. The boxes that appear are recorded in m_dialogs and compared
// afterwards.
class MainWindowTest : public ::testing::Test
{
protected:
    // The databases are made once for the suite, so what one test changes in them stays for the
    // next. Backup files written beside them have to be removed by the test that made them, and a
    // test that moves or remakes the databases brings its own pair.
    static void SetUpTestSuite() { s_db = new testenv::KovadorDatabases; }
    static void TearDownTestSuite()
    {
        delete s_db;
        s_db = nullptr;
    }
    void SetUp() override
    {
        // The termination state is global to the process, so it is cleared before each test. The
        // hook replaces a real program end with a counter that tests compare with 0 or 1.
        app::resetTermination();
        app::setTerminationHook([this] { ++m_terminations; });
    }
    void TearDown() override
    {
        // The window goes before the data module it works on. The hook is taken out afterwards
        // because it captures this fixture, which is destroyed soon after; a later termination
        // request would otherwise call into a dead object.
        m_form.reset();
        m_dm.reset();
        app::setTerminationHook({});
        app::resetTermination();
    }

    /// Data module and main window over `ini` (no kd.ini at all when empty), as start-up makes them.
    void create(const QString& ini)
    {
        // An empty string writes nothing, and it does not remove a kd.ini left by an earlier
        // create() in the same test. The folder lives as long as the test, so a test that wants no
        // kd.ini on a later round must delete the file itself.
        if (!ini.isEmpty())
            m_folder.writeIni(ini);
        // The tariff load reads its script from the program folder too.
        QFile::copy(testenv::fixture(QStringLiteral("demo_tarifa.sql")),
                    m_folder.file(QStringLiteral("tarifa.sql")));
        // A test that calls create() more than once resets m_form and then m_dm beforehand. The
        // assignment here would otherwise destroy the old data module while the old window still
        // exists.
        m_dm = std::make_unique<TdmDorvak>(m_folder.path());
        // The window's constructor takes no argument, so the global pointer has to name the new
        // data module before the window is made.
        dmDorvak = m_dm.get();
        m_form = std::make_unique<TformDorvak100>();
    }
    QString goodIni() const { return guitest::databaseIni(s_db->main, s_db->archive); }
    // Names a file that does not exist in the suite's folder and leaves the archive place empty.
    // An empty archive place takes over the main one, so both databases count as missing with this
    // ini.
    QString unreachableIni() const
    {
        return guitest::databaseIni(s_db->dir.file(QStringLiteral("nincs.fdb")), QString());
    }
    /// Shows the window, accepting the warning.
    void showAccepted()
    {
        // The answerer must exist before show(), because the warning is modal and show() comes
        // back only when it has been answered. The ASSERT lines leave only this helper when they
        // fail; the calling test goes on with its next statement.
        guitest::LicenceAnswerer answerer(guitest::acceptLicence);
        m_form->show();
        ASSERT_EQ(answerer.seen(), 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
    }
    // Finds a descendant of the window by type and object name, at any depth. A missing one is
    // reported as a failure but the null pointer is still returned, so callers that use the result
    // directly rely on the name being right.
    template <class W> W* child(const char* name) const
    {
        W* w = m_form->findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString text(const char* label) const { return child<QLabel>(label)->text(); }
    /// The pages' controls that could start an operation or change what one works on: every
    /// button (browse buttons and check boxes too), combo box, list and grid.
    QList<QWidget*> pageControls() const
    {
        // The search starts at the notebook and is recursive, so controls on pages that are not
        // showing are included. The navigation bar is not collected here; the two functions below
        // check it on its own.
        QList<QWidget*> controls;
        for (QAbstractButton* b : m_form->Notebook1->findChildren<QAbstractButton*>())
            controls << b;
        for (QComboBox* c : m_form->Notebook1->findChildren<QComboBox*>())
            controls << c;
        for (QAbstractItemView* v : m_form->Notebook1->findChildren<QAbstractItemView*>())
            controls << v;
        return controls;
    }
    /// Every control that starts an operation is enabled (LookOutButton8 and the four service
    /// buttons of "KDService" never are).
    bool operationControlsEnabled() const
    {
        // Starts from the bar as a whole and then looks at each page control. A disabled control
        // is accepted if it has nothing to offer in its present state, and a stop button is
        // accepted either way, since it follows the operation and not the idle state.
        bool all = m_form->JvLookOut1->isEnabled();
        for (QWidget* w : pageControls())
            all = all && (w->isEnabled() || guitest::offersNothing(w) || guitest::isStopButton(w));
        return all;
    }
    bool operationControlsDisabled() const
    {
        // The counterpart for a running operation: the bar is off and each page control is off,
        // except stop buttons, which may stay usable. This is not the plain negation of
        // operationControlsEnabled(), since with some controls on and some off both functions
        // return false.
        bool none = !m_form->JvLookOut1->isEnabled();
        for (QWidget* w : pageControls())
            none = none && (!w->isEnabled() || guitest::isStopButton(w));
        // Among them the grids, the module's combo box and a browse button.
        return none && pageControls().size() > 20 && !m_form->DBSelGrid2->isEnabled() &&
               !m_form->cmbxModule->isEnabled() &&
               !m_form->editDatabasename->findChild<QAbstractButton*>()->isEnabled();
    }

    // Owned by the suite: made in SetUpTestSuite(), deleted and set back to null in
    // TearDownTestSuite().
    static inline testenv::KovadorDatabases* s_db = nullptr;
    guitest::ProgramFolder m_folder;
    ui::ScriptedDialogs m_dialogs;
    // Members are destroyed in reverse order, so the window goes first, then the data module, and
    // the dialogs and the folder last. Keep the data module declared before the window.
    std::unique_ptr<TdmDorvak> m_dm;
    std::unique_ptr<TformDorvak100> m_form;
    // Raised by the hook on each termination request. A test that runs several cases sets it back
    // to 0 itself.
    int m_terminations = 0;
};

TEST_F(MainWindowTest, StartedAndAcceptedShowsStatistikaWithTheSettingsInTheHeader)
{
    create(goodIni());
    EXPECT_TRUE(m_form->bConnection);
    // create() does not set this global, so the window registers itself while it is constructed.
    EXPECT_EQ(formDorvak100, m_form.get());
    // Leaves the page expected further down before the warning is shown. The check for
    // pgStatisztika then proves that accepting the warning switches to it, and not merely that it
    // was the first page.
    m_form->showPage(TformDorvak100::pgBackup);
    showAccepted();
    EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(formLicence, nullptr);
    EXPECT_EQ(m_terminations, 0);
    EXPECT_TRUE(m_form->isVisible());

    EXPECT_EQ(m_form->currentPage(), TformDorvak100::pgStatisztika);
    EXPECT_EQ(m_form->Notebook1->currentWidget()->objectName(), QStringLiteral("Statisztika"));
    EXPECT_EQ(m_form->JvLookOut1->groupCaption(m_form->JvLookOut1->activeGroup()),
              QStringLiteral("Karbantartás"));
    // LookOutButton1 belongs to the open group and LookOutButton2 to the folded one, so this pair
    // shows that only the buttons of the active group are visible.
    EXPECT_TRUE(child<QWidget>("LookOutButton1")->isVisible());
    EXPECT_FALSE(child<QWidget>("LookOutButton2")->isVisible());

    EXPECT_EQ(m_form->windowTitle(), QStringLiteral("Kovador Üzemeltetési program"));
    EXPECT_EQ(text("lbelVerzio"), QStringLiteral("verzió 1.6.5"));
    EXPECT_EQ(text("Label1"), QStringLiteral("Üzemeltetési segédprogram"));
    EXPECT_EQ(text("lbelServer"), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(text("lbelDatabaseplace"), s_db->main);
    EXPECT_EQ(text("lbelArchive_Databaseplace"), s_db->archive);

    // Showing the window again does not bring the warning back.
    m_form->hide();
    // This answerer would accept and count a second warning. The short wait lets pending events
    // run, so a warning that came up with a delay would be counted too and would not slip past the
    // check.
    guitest::LicenceAnswerer again(guitest::acceptLicence);
    m_form->show();
    QTest::qWait(30);
    EXPECT_EQ(again.seen(), 0);
}

// Starts the window once for each kind of kd.ini and compares the header with the outcome. The
// server name appears only with a connection, otherwise the word in empty stands there; a place
// whose database file is absent shows the missing label instead.
TEST_F(MainWindowTest, HeaderShowsTheSettingsOnlyAfterAConnection)
{
    struct Case
    {
        const char* what;
        QString ini;
        bool connected;
        QString mainShown;
        QString archiveShown;
        // Holds a value only where exactly one box of that kind is expected. With nullopt, the
        // expectation on boxes follows from connected: none when true, at least one when false.
        std::optional<BoxKind> generalError; // the general error box, when the routine's error escaped
    };
    const QString empty = QStringLiteral("üres");
    // A database file that is not there is said to be missing, connected or not.
    const QString missingMain =
        missingDatabaseLabel(s_db->dir.file(QStringLiteral("nincs.fdb")), DatabaseRole::Main);
    // Port 1 replaces the real one while the main file itself exists. The case thereby separates a
    // server that does not answer, where the header shows the empty word, from a missing file,
    // where it shows the missing label.
    QString noServer = guitest::databaseIni(s_db->main, QString());
    noServer.replace(QStringLiteral("port=") + testenv::port(), QStringLiteral("port=1"));
    const Case cases[] = {
        {"archive place empty: the main place stands for it", guitest::databaseIni(s_db->main, QString()),
         true, s_db->main, s_db->main, std::nullopt},
        {"no server to reach", noServer, false, empty, empty, std::nullopt},
        {"nothing reachable", unreachableIni(), false, missingMain, missingMain, std::nullopt},
        {"no kd.ini at all", QString(), false, empty, empty, std::nullopt},
        // A failing archive connection leaves the routine: creation goes on, nothing connected.
        {"archive missing",
         guitest::databaseIni(s_db->main, s_db->dir.file(QStringLiteral("nincs_archiv.fdb"))), false, empty,
         missingDatabaseLabel(s_db->dir.file(QStringLiteral("nincs_archiv.fdb")), DatabaseRole::Archive),
         BoxKind::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_dialogs.clear();
        // The folder is shared by the cases, and the one without a kd.ini writes none. Unless the
        // previous case's file is removed here, that case would start with the settings left
        // behind.
        QFile::remove(m_folder.file(QStringLiteral("kd.ini")));
        // Window first, data module second, as in TearDown(); create() then builds a fresh pair.
        m_form.reset();
        m_dm.reset();
        create(c.ini);
        EXPECT_EQ(m_form->bConnection, c.connected);
        EXPECT_EQ(text("lbelVerzio"), QStringLiteral("verzió 1.6.5"));
        EXPECT_EQ(text("lbelServer"), c.connected ? QStringLiteral("127.0.0.1") : empty);
        EXPECT_EQ(text("lbelDatabaseplace"), c.mainShown);
        EXPECT_EQ(text("lbelArchive_Databaseplace"), c.archiveShown);
        if (c.generalError) {
            // The data module had not run the routine here, so the one box is the window's own.
            ASSERT_EQ(m_dialogs.boxes().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
            // Reading the first box is possible only because the ASSERT above has already stopped
            // the test when the count is not one.
            EXPECT_EQ(m_dialogs.boxes()[0].kind, *c.generalError);
            EXPECT_TRUE(m_dialogs.boxes()[0].text.contains(QStringLiteral("nincs_archiv.fdb")))
                << m_dialogs.boxes()[0].text.toStdString();
        } else if (!c.connected) {
            // How many boxes a failed connection raises is left open; what counts is that there is
            // at least one and that none of them asks for a confirmation.
            EXPECT_FALSE(m_dialogs.boxes().empty());
            for (const auto& b : m_dialogs.boxes())
                EXPECT_NE(b.kind, BoxKind::Confirmation);
        } else {
            EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        }
    }
}

// Answers the warning in four ways and checks whether the program is asked to end. The ini is
// unreachable on purpose: the warning comes up and decides without any connection.
TEST_F(MainWindowTest, RefusingTheWarningEndsTheProgram)
{
    struct Case
    {
        const char* what;
        bool tick;
        bool byMegsem; // otherwise the window is closed without a button
        bool ends;
    };
    const Case cases[] = {
        {"Mégsem unticked", false, true, true},
        {"Mégsem ticked", true, true, true},
        {"closed unticked", false, false, true},
        {"Tovább", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the global request and the counter survive from one case to the next. With the
        // counter left alone, the second case would see 2 where 1 is expected.
        app::resetTermination();
        m_terminations = 0;
        m_form.reset();
        m_dm.reset();
        create(unreachableIni());
        bool wasModal = false;
        guitest::LicenceAnswerer answerer([&](TformLicence& w) {
            // Modality has to be read inside the callback, since the licence window is gone by the
            // time show() returns. The flag starts as false, so it also stays false if the
            // callback is never run.
            wasModal = w.isModal() && QApplication::activeModalWidget() == &w;
            if (c.tick)
                QTest::mouseClick(w.findChild<QCheckBox*>(QStringLiteral("chbxAgree")), Qt::LeftButton);
            // When btnMegsem is not used, the tick decides: ticked clicks btnTovabb, unticked
            // closes the window. A case with the box ticked and the window closed without a button
            // therefore cannot be written with these two flags.
            if (c.byMegsem)
                QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("btnMegsem")), Qt::LeftButton);
            else if (c.tick)
                QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("btnTovabb")), Qt::LeftButton);
            else
                w.close();
        });
        m_form->show();
        EXPECT_EQ(answerer.seen(), 1);
        EXPECT_TRUE(wasModal);
        // The exact count matters, as a refusal must request termination once and not once per
        // closing step. The following checks see that the warning is destroyed, not just hidden:
        // neither the global pointer nor a child of the main window remains.
        EXPECT_EQ(m_terminations, c.ends ? 1 : 0);
        EXPECT_EQ(app::terminationRequested(), c.ends);
        EXPECT_EQ(formLicence, nullptr);
        EXPECT_EQ(m_form->findChildren<TformLicence*>().size(), 0);
    }
}

// Walks through every button of the navigation bar in table order and compares caption, size,
// icon, hint, group, resulting page and boxes. Operations without a question really run here, such
// as the separation and the tariff load, so they work on the suite's shared databases.
TEST_F(MainWindowTest, NavigationButtonsShowTheirPagesAndStartTheirOperations)
{
    create(goodIni());
    showAccepted();
    // Stands for a button that does not change the page. It is translated to pgUnused when
    // compared, because the loop moves to that page before each click.
    constexpr int unchanged = -1;
    struct Case
    {
        // The table is also the expected order within each group, so a new button needs its row at
        // the position where it stands in the bar. LookOutButton3 has to stay last: it closes the
        // window, and the rows after it would have nothing left to click.
        const char* button;
        QString caption;
        QString group;
        int page;
        QString hint;
        QStringList boxes;
    };
    const QString adatbazis = QStringLiteral("Adatbázis");
    const QString karbantartas = QStringLiteral("Karbantartás");
    // Without a command prompt the registration's button is disabled and says so.
    const bool xmlOffered = tools::xmlValidatorAvailable();
    const QString xmlHint =
        xmlOffered ? QStringLiteral("XML Validator regisztrálása")
                   : QStringLiteral("XML Validator regisztrálása (csak Windows alatt érhető el)");
    // In the order the buttons stand within their groups.
    const Case cases[] = {
        {"LookOutButton2",
         QStringLiteral("Mentés és visszatöltés"),
         adatbazis,
         TformDorvak100::pgBackup,
         {},
         {QStringLiteral("Valóban szeretne adatbázis mentést és visszatöltést készíteni?")}},
        {"LookOutButton4", QStringLiteral("Mentés"), adatbazis, TformDorvak100::pgBackup, {}, {}},
        {"LookOutButton5", QStringLiteral("Visszatöltés"), adatbazis, TformDorvak100::pgBackup, {}, {}},
        {"LookOutButton6",
         QStringLiteral("Szétválasztás"),
         adatbazis,
         TformDorvak100::pgBackup,
         {},
         {QStringLiteral(
             "A szétválasztás megtörtént. A kd.ini-ben az archiv adatbázis bejegyzésre került!")}},
        {"LookOutButton12", QStringLiteral("Napló"), adatbazis, TformDorvak100::pgNaplo, {}, {}},
        // The server at hand already is Firebird 3.0: the conversion says so and asks nothing.
        {"LookOutButton15",
         QStringLiteral("Firebird 3.0"),
         adatbazis,
         TformDorvak100::pgBackup,
         {},
         {QStringLiteral("A szerver már Firebird 3.0 vagy újabb (") + m_dm->ServerVersion() +
          QStringLiteral("): az átállás nem szükséges.")}},
        {"LookOutButton16", QStringLiteral("Szervíz funkciók"), adatbazis, TformDorvak100::pgSzerviz, {}, {}},
        {"LookOutButton17",
         QStringLiteral("Áthelyezés"),
         adatbazis,
         TformDorvak100::pgAthelyezes,
         QStringLiteral("Mellékletek áthelyezése egy másik adatbázisba"),
         {}},
        {"LookOutButton1",
         QStringLiteral("Statisztika"),
         karbantartas,
         TformDorvak100::pgStatisztika,
         {},
         {}},
        {"LookOutButton7",
         QStringLiteral("Díjszabás betöltés"),
         karbantartas,
         unchanged,
         {},
         {QStringLiteral(
             "A tarifa betöltés lefutott\nDíjszabás betöltés: 4 sor, 4 utasítás, ebből 0 hibás.")}},
        // Disabled, with a hint that says why.
        {"LookOutButton8",
         QStringLiteral("Firebird újraindítás"),
         karbantartas,
         unchanged,
         QStringLiteral("Nem elérhető: a Firebird szervert ez a program nem indítja újra; a szerver "
                        "szolgáltatását a gépén, a szolgáltatások kezelőjében lehet újraindítani."),
         {}},
        {"LookOutButton9",
         QStringLiteral("Partnertisztítás"),
         karbantartas,
         unchanged,
         {},
         {QStringLiteral("Valóban szeretné a nem bontható partnereket törölni?")}},
        {"LookOutButton10", QStringLiteral("XML regisztrálása"), karbantartas, unchanged, xmlHint, {}},
        {"LookOutButton11",
         QStringLiteral("Frissítés szerverről"),
         karbantartas,
         TformDorvak100::pgUpdate,
         {},
         {}},
        {"LookOutButton13", QStringLiteral("KDService"), karbantartas, TformDorvak100::pgKDService, {}, {}},
        {"LookOutButton14", QStringLiteral("PostaPont betöltés"), karbantartas, unchanged, {}, {}},
        {"LookOutButton3", QStringLiteral("Kilépés"), karbantartas, unchanged, {}, {}},
    };
    LookOutBar* bar = m_form->JvLookOut1;
    ASSERT_EQ(bar->width(), 97);
    ASSERT_EQ(bar->groupCount(), 2);
    // Index 0 collects the buttons of "Adatbázis" and index 1 those of "Karbantartás", which is
    // the order of the groups in the bar. The comparison below fails on a missing, an extra or a
    // swapped button.
    QStringList expectedOrder[2];
    for (const Case& c : cases)
        expectedOrder[c.group == adatbazis ? 0 : 1] << QString::fromUtf8(c.button);
    for (int g = 0; g < 2; ++g) {
        QStringList order;
        for (const LookOutButton* b : bar->buttons(g))
            order << b->objectName();
        EXPECT_EQ(order, expectedOrder[g]);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = child<LookOutButton>(c.button);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), c.caption);
        EXPECT_EQ(button->toolTip(), c.hint);
        EXPECT_EQ(button->size(), QSize(92, 80));
        EXPECT_EQ(button->iconSize(), QSize(48, 48));
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(bar->groupCaption(bar->groupOf(button)), c.group);

        // Open the button's group by its caption bar; the other group folds.
        auto* caption = m_form->findChild<QPushButton*>(
            c.group == adatbazis ? QStringLiteral("lopgAdatbazis") : QStringLiteral("lopgKarbantartas"));
        // Consecutive rows often belong to the same group, so this click also lands on the caption
        // of a group already open. It must then stay open, which the next check covers.
        QTest::mouseClick(caption, Qt::LeftButton);
        EXPECT_EQ(bar->groupCaption(bar->activeGroup()), c.group);
        for (int g = 0; g < bar->groupCount(); ++g)
            for (const LookOutButton* other : bar->buttons(g))
                EXPECT_EQ(other->isVisible(), g == bar->activeGroup()) << other->objectName().toStdString();

        // A neutral starting page: a button that opens its page is seen to do so even if the
        // previous row ended on the same page, and a button that opens none is seen to leave
        // pgUnused in place.
        m_form->showPage(TformDorvak100::pgUnused);
        m_dialogs.clear();
        // An operation that asks first is answered No, so it stops there.
        auto asks = [](const QString& text) { return text.startsWith(QStringLiteral("Valóban")); };
        // Answers must be queued before the click, since the boxes are answered while the click is
        // still being handled. One No goes in for each question, so nothing should be left
        // unanswered at the end of the row.
        for (const QString& text : c.boxes)
            if (asks(text))
                m_dialogs.setNextAnswer(ui::Answer::No);
        // The package-point load starts with its file chooser: cancelled, it does nothing.
        if (QByteArray(c.button) == "LookOutButton14")
            m_dialogs.setNextCancel();
        // A click on a disabled button has no effect, so LookOutButton8 goes through the same
        // steps as the others and is expected to leave the page alone and raise no box.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(m_form->currentPage(), c.page == unchanged ? int(TformDorvak100::pgUnused) : c.page);
        EXPECT_EQ(m_dialogs.texts(), c.boxes);
        // The separation asks nothing first: it runs and ends with its information box.
        const auto kindOf = [&](const QString& text) {
            // Derives the expected kind from how the text begins. A "Valóban" question is a
            // Confirmation, the results of the separation and of the Firebird check are
            // Information, and what remains, the tariff load's report, is a plain Message.
            return asks(text) ? BoxKind::Confirmation
                   : text.startsWith(QStringLiteral("A szétválasztás")) ||
                           text.startsWith(QStringLiteral("A szerver már"))
                       ? BoxKind::Information
                       : BoxKind::Message;
        };
        for (const auto& b : m_dialogs.boxes())
            EXPECT_EQ(b.kind, kindOf(b.text));
        EXPECT_EQ(m_dialogs.unanswered(), 0);
        EXPECT_FALSE(m_form->isBusy());
        EXPECT_EQ(button->isEnabled(), QByteArray(c.button) != "LookOutButton8" &&
                                           (xmlOffered || QByteArray(c.button) != "LookOutButton10"));
        // Only "Kilépés" closes the window.
        EXPECT_EQ(m_form->isVisible(), QByteArray(c.button) != "LookOutButton3");
    }
    // Leaving by "Kilépés" closes the window without requesting termination, unlike refusing the
    // warning.
    EXPECT_EQ(m_terminations, 0);
}

// Compares the fixed contents of the pages: names, captions, list entries and starting values. It
// runs with an unreachable database and without showing the window, so none of this may depend on
// a connection or on the first show.
TEST_F(MainWindowTest, PagesHoldTheirControls)
{
    create(unreachableIni());
    // The position in this list is the widget's index in the notebook, so a page that is inserted
    // or moved shifts the names after it.
    const QStringList pageNames{
        QStringLiteral("Statisztika"), QStringLiteral("Backup"),  QStringLiteral("pgUnused"),
        QStringLiteral("Update"),      QStringLiteral("Naplo"),   QStringLiteral("KDService"),
        QStringLiteral("PostaPont"),   QStringLiteral("Szerviz"), QStringLiteral("Athelyezes")};
    ASSERT_EQ(m_form->Notebook1->count(), pageNames.size());
    for (int i = 0; i < pageNames.size(); ++i)
        EXPECT_EQ(m_form->Notebook1->widget(i)->objectName(), pageNames[i]) << i;

    struct Caption
    {
        // Name of the container in which the control is looked up. It need not be a page:
        // GroupBox2, which holds the header labels, is used the same way.
        const char* page;
        const char* name;
        QString text;
    };
    const Caption captions[] = {
        {"Statisztika", "Button6", QStringLiteral("Statisztika mentése")},
        {"Backup", "Label8", QStringLiteral("Fájlnév:")},
        {"Backup", "Button5", QStringLiteral("Mentés")},
        {"Backup", "Button4", QStringLiteral("Visszatöltés")},
        {"Update", "SpeedButton11", QStringLiteral("Szerver állományok visszaállítása")},
        {"Update", "SpeedButton6", QStringLiteral("Fájl feltöltése az adatbázisba")},
        {"Update", "GroupBox4", QStringLiteral(" Állományok a  frissítés táblában ")},
        {"KDService", "BitBtn10", QStringLiteral("Szolgáltatás telepítése")},
        {"KDService", "BitBtn11", QStringLiteral("Szolgáltatás eltávolítása")},
        {"KDService", "BitBtn12", QStringLiteral("Szolgáltatás leállítás")},
        {"KDService", "BitBtn13", QStringLiteral("Szolgáltatás elindítás")},
        {"KDService", "GroupBox5", QStringLiteral("Beállítások")},
        {"KDService", "Label15", QStringLiteral("Bekapcsolt szolgáltatások:")},
        {"KDService", "lbedRunhourLabel", QStringLiteral("EKI letöltés óra:")},
        {"KDService", "lbedRunminuteLabel", QStringLiteral("EKI letöltés perc:")},
        {"KDService", "lbedKeresoportLabel", QStringLiteral("Webes kereső port:")},
        {"KDService", "lbedMaxpagenumberLabel", QStringLiteral("Maximális feldongozandó oldalszám:")},
        {"KDService", "BitBtn16", QStringLiteral("Beállítások mentése")},
        {"KDService", "GroupBox6", QStringLiteral("Napló")},
        {"PostaPont", "Button3", QStringLiteral("Mentés")},
        {"Szerviz", "BitBtn14", QStringLiteral("Végrehajt")},
        {"Athelyezes", "Label13", QStringLiteral("Aktív adatbázis:")},
        {"Athelyezes", "Label14", QStringLiteral("Melléklet adatbázis:")},
        {"Athelyezes", "lbelAllapot", QStringLiteral("Állapot")},
        {"Athelyezes", "BitBtn15", QStringLiteral("Mellékletek áthelyezése")},
        {"GroupBox2", "Label5", QStringLiteral("Szerver neve:")},
        {"GroupBox2", "Label4", QStringLiteral("Adatbázis helye: ")},
        {"GroupBox2", "Label12", QStringLiteral("Archiv adatbázis helye: ")},
    };
    for (const Caption& c : captions) {
        SCOPED_TRACE(c.name);
        auto* parent = m_form->findChild<QWidget*>(QString::fromUtf8(c.page));
        ASSERT_NE(parent, nullptr);
        // Looking inside the named container, and not in the whole window, also proves that the
        // control sits in the right place. A control of that name elsewhere is not found.
        QObject* w = parent->findChild<QObject*>(QString::fromUtf8(c.name));
        ASSERT_NE(w, nullptr);
        // A group box keeps its caption in title and has no text property. Labels and buttons do
        // have one, so reading it by name handles them without a cast for each type; an object
        // lacking it would give an empty string and fail.
        if (auto* box = qobject_cast<QGroupBox*>(w))
            EXPECT_EQ(box->title(), c.text);
        else
            EXPECT_EQ(w->property("text").toString(), c.text);
    }
    EXPECT_EQ(child<QGroupBox>("GroupBox2")->title(), QStringLiteral(" Adatbázis jellemzői "));

    // Returns the entries' texts in order and, on the way, expects each entry to be unticked. Both
    // lists below get that check without asking for it.
    auto items = [](const QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) {
            EXPECT_EQ(list->item(i)->checkState(), Qt::Unchecked);
            out << list->item(i)->text();
        }
        return out;
    };
    EXPECT_EQ(items(child<QListWidget>("chlbService")),
              (QStringList{QStringLiteral("EKI letöltés"), QStringLiteral("Webes küldeménykereső"),
                           QStringLiteral("Mellékletek szöveggé alakítása"),
                           QStringLiteral("Mellékletek csatolása vonalkód alapján"),
                           QStringLiteral("API kiszolgáló"), QStringLiteral("Naplózás bekapcsolása")}));
    EXPECT_EQ(items(child<QListWidget>("chklSzerviz")), QStringList{QStringLiteral("Csoportok törlése")});
    EXPECT_TRUE(child<QComboBox>("cmbxModule")->isEditable());

    auto* memo1 = child<QPlainTextEdit>("Memo1");
    // An empty document still has one block, so 1 together with the empty text means that there is
    // nothing in the memo, not even an empty second line.
    EXPECT_EQ(memo1->document()->blockCount(), 1);
    EXPECT_EQ(memo1->toPlainText(), QString());
    EXPECT_EQ(child<QPlainTextEdit>("memoPostapont")->toPlainText(), QStringLiteral("memoPostapont"));
    EXPECT_EQ(child<QPlainTextEdit>("memoStatistics")->width(), 701);
    auto* memo4 = child<QPlainTextEdit>("Memo4");
    EXPECT_FALSE(memo4->isEnabled());
    EXPECT_TRUE(memo4->isReadOnly());
    // Comparing line by line pins the line breaks as well as the words. The spaces at the ends of
    // the lines belong to the expected text.
    EXPECT_EQ(memo4->toPlainText().split(QLatin1Char('\n')),
              (QStringList{QStringLiteral("A funkció segítségével az aktív adatbázisból áthelyezhetőek a "),
                           QStringLiteral("mellékletek a melléklet adatbázisba. Az áthelyezés után az "),
                           QStringLiteral("áthelyezett táblák törlésre kerülnek az aktív adatbázisból. "),
                           QStringLiteral("Végezetül egy mentés-visszatöltéssel az aktív adatbázis mérete "),
                           QStringLiteral("csökkentésre kerül.")}));
    for (const char* edit : {"editDatabasename", "database", "archive_database", "lbedRunhour",
                             "lbedRunminute", "lbedKeresoport", "lbedMaxpagenumber"})
        EXPECT_EQ(child<QLineEdit>(edit)->text(), QString()) << edit;

    EXPECT_EQ(child<QWidget>("Panel1")->height(), 73);
    EXPECT_EQ(child<QWidget>("Panel2")->height(), 84);
    EXPECT_FALSE(child<QLabel>("Image1")->pixmap().isNull());
    EXPECT_EQ(child<QLabel>("lbelVerzio")->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(m_form->size(), QSize(1211, 761));
}

TEST_F(MainWindowTest, BrowseButtonAsksWithTheBackupFilter)
{
    create(unreachableIni());
    auto* edit = child<QLineEdit>("editDatabasename");
    auto* browse = edit->findChild<QAction*>(QStringLiteral("browse"));
    ASSERT_NE(browse, nullptr);
    // Creating the window with an unreachable database has already raised boxes. They are cleared
    // here so that the last check speaks of browsing alone.
    m_dialogs.clear();
    m_dialogs.setNextFileName(QStringLiteral("/mentes/dorvak20240101120000.gbk"));
    // The first round picks a name and the second one is cancelled. The cancelled round must leave
    // the earlier name in the edit instead of emptying it, yet both appear among the recorded
    // questions with the same filter.
    browse->trigger();
    EXPECT_EQ(edit->text(), QStringLiteral("/mentes/dorvak20240101120000.gbk"));
    m_dialogs.setNextCancel();
    browse->trigger();
    EXPECT_EQ(edit->text(), QStringLiteral("/mentes/dorvak20240101120000.gbk"));
    EXPECT_EQ(m_dialogs.fileQuestions(),
              (QStringList{QStringLiteral("open:gbk fájlok|*.gbk|Minden fájl|*.*"),
                           QStringLiteral("open:gbk fájlok|*.gbk|Minden fájl|*.*")}));
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

TEST_F(MainWindowTest, BackupFromThePageFillsMemo1PutsTheNewNameIntoTheBoxAndReconnects)
{
    create(goodIni());
    showAccepted();
    // The backup's name carries the time, so the clock is fixed to make it predictable: 2026-12-21
    // 10:11:12 gives dorvak20261221101112.gbk beside the main database.
    os::Clock::setFixed(QDateTime(QDate(2026, 12, 21), QTime(10, 11, 12)));
    m_dialogs.clear();
    bool closedMeanwhile = false;
    // The callback runs while a box is up. The closing message comes before the reconnection, so
    // at that moment both connections must be closed; afterwards it would be too late to see this,
    // as they are open again.
    m_dialogs.setOnBox([&](const ui::ScriptedDialogs::Box& b) {
        if (b.text == QStringLiteral("A mentés lefutott!"))
            closedMeanwhile = !m_dm->fdcnPOSTA.isOpen() && !m_dm->adocKD.isOpen();
    });
    m_dialogs.setNextAnswer(ui::Answer::Yes);
    QTest::mouseClick(child<QPushButton>("Button5"), Qt::LeftButton);
    // The callback refers to a local variable and the fixed clock is global, so both are put back
    // as soon as the backup has ended.
    m_dialogs.setOnBox({});
    os::Clock::setFixed(std::nullopt);
    const QString backup = s_db->dir.file(QStringLiteral("dorvak20261221101112.gbk"));
    EXPECT_EQ(m_dialogs.texts(), (QStringList{QStringLiteral("Valóban szeretne adatbázis mentést készíteni?"),
                                              QStringLiteral("A mentés lefutott!")}));
    EXPECT_TRUE(QFile::exists(backup));
    EXPECT_EQ(m_form->editDatabasename->text(), backup);
    // The server's own lines, in the page's memo, while the connections are closed.
    EXPECT_TRUE(m_form->Memo1->toPlainText().contains(QStringLiteral("gbak:")))
        << m_form->Memo1->toPlainText().toStdString();
    EXPECT_TRUE(closedMeanwhile);
    // Afterwards the connections are open again, as after start-up, and what is gated on
    // them works without a restart.
    EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
    EXPECT_TRUE(m_dm->adocKD.isOpen());
    EXPECT_TRUE(m_form->bConnection);
    EXPECT_EQ(text("lbelDatabaseplace"), s_db->main);
    // The partner clean-up asks its question only when the connections are open, which makes it a
    // handy probe. Answering No keeps it from deleting anything in the shared databases.
    m_dialogs.clear();
    m_dialogs.setNextAnswer(ui::Answer::No);
    m_form->LookOutButton9Click();
    EXPECT_EQ(m_dialogs.texts(),
              QStringList{QStringLiteral("Valóban szeretné a nem bontható partnereket törölni?")});
    // The file lies in the suite's shared folder and would otherwise stay there for later tests.
    QFile::remove(backup);
}

TEST_F(MainWindowTest, RebuildReconnectsOnlyWithEveryDatabaseInPlace)
{
    // Asked once for each database, so it turns up twice in the expected texts whatever the
    // answers are.
    const QString question = QStringLiteral("Kattintson az Igen gombra, ha indulhat a visszatöltés!");
    struct Case
    {
        const char* what;
        std::vector<ui::Answer> answers; // after the first Yes: main, archive
        bool reconnects;
    };
    const Case cases[] = {
        {"both rebuilt", {ui::Answer::Yes, ui::Answer::Yes}, true},
        {"the main restore declined", {ui::Answer::No, ui::Answer::Yes}, false},
        {"the archive restore declined", {ui::Answer::Yes, ui::Answer::No}, false},
    };
    // Runs the whole rebuild with both restores accepted and with one of them declined. One
    // refusal is enough to keep all three connections closed, including that of the database that
    // was rebuilt.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Databases of the case's own: the rebuild moves and remakes them.
        testenv::KovadorDatabases dbs;
        m_form.reset();
        m_dm.reset();
        create(guitest::databaseIni(dbs.main, dbs.archive));
        ASSERT_TRUE(m_form->bConnection);
        m_dialogs.clear();
        // Answers are used in the order they are queued: the opening question, the main restore,
        // the archive restore.
        m_dialogs.setNextAnswer(ui::Answer::Yes);
        for (ui::Answer a : c.answers)
            m_dialogs.setNextAnswer(a);
        m_form->LookOutButton2Click();

        QStringList expected{QStringLiteral("Valóban szeretne adatbázis mentést és visszatöltést készíteni?"),
                             question};
        // A finished restore adds its own message right after its question. With both accepted
        // that makes five texts; with the main one declined there are four: opening question,
        // question, question, archive message.
        if (c.answers[0] == ui::Answer::Yes)
            expected << QStringLiteral("Az adatbázis mentés és visszatöltés elkészült!") + dbs.main;
        expected << question;
        if (c.answers[1] == ui::Answer::Yes)
            expected << QStringLiteral("Az archiv adatbázis mentés és visszatöltés elkészült!") + dbs.archive;
        // No box about a missing file follows a declined restore.
        EXPECT_EQ(m_dialogs.texts(), expected) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        for (const auto& b : m_dialogs.boxes())
            EXPECT_NE(b.kind, BoxKind::Error) << b.text.toStdString();
        EXPECT_EQ(m_dm->fdcnPOSTA.isOpen(), c.reconnects);
        EXPECT_EQ(m_dm->fdcnArchive.isOpen(), c.reconnects);
        EXPECT_EQ(m_dm->adocKD.isOpen(), c.reconnects);
        // Stays true even where the connections remain closed, so it tells only how the last
        // connection attempt ended. Whether the databases can be used now has to be read from the
        // connections themselves, as the checks above do.
        EXPECT_EQ(m_form->bConnection, true); // the start-up's, or the reconnection's
        // A database left aside is said to be missing in the header.
        EXPECT_EQ(text("lbelDatabaseplace"), c.answers[0] == ui::Answer::Yes
                                                 ? dbs.main
                                                 : missingDatabaseLabel(dbs.main, DatabaseRole::Main));
        EXPECT_EQ(text("lbelArchive_Databaseplace"),
                  c.answers[1] == ui::Answer::Yes ? dbs.archive
                                                  : missingDatabaseLabel(dbs.archive, DatabaseRole::Archive));

        // Two different leftovers are checked in this test: pendingAnswers() is about answers
        // queued but not used, unanswered() about questions that came without one.
        EXPECT_EQ(m_dialogs.pendingAnswers(), 0u);
        m_dialogs.clear();
        // An answer is queued only where the clean-up is expected to ask. With the connections
        // closed it must return without a box.
        if (c.reconnects)
            m_dialogs.setNextAnswer(ui::Answer::No);
        m_form->LookOutButton9Click();
        EXPECT_EQ(m_dialogs.texts(),
                  c.reconnects
                      ? QStringList{QStringLiteral("Valóban szeretné a nem bontható partnereket törölni?")}
                      : QStringList{});
        EXPECT_EQ(m_dialogs.unanswered(), 0);
        m_form.reset(); // closes what is open before the databases go
        m_dm.reset();
    }
}

// Declines one restore, which leaves that database under its set-aside name, and then expects the
// same file to be named in the header, in the box of the page that needs it, and once more after a
// new start with the same kd.ini.
TEST_F(MainWindowTest, ADatabaseLeftAsideIsNamedByTheHeaderAndThePagesAlsoAfterARestart)
{
    // Fixed for the rebuild so that the set-aside name is known in advance: 2026-06-03 09:41:07
    // gives backup_posta20260603094107_old.gdb for the main database, and the same stamp after
    // backup_posta_arc for the archive.
    const QDateTime now(QDate(2026, 6, 3), QTime(9, 41, 7));
    struct Case
    {
        const char* what;
        std::vector<ui::Answer> answers; // after the first Yes: main, archive
        bool mainAside;
    };
    const Case cases[] = {
        {"the main restore declined", {ui::Answer::No, ui::Answer::Yes}, true},
        {"the archive restore declined", {ui::Answer::Yes, ui::Answer::No}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::KovadorDatabases dbs;
        // An older rebuild's leftover beside it, last changed long ago, is not the one named.
        const QString older =
            dbs.dir.file(c.mainAside ? QStringLiteral("backup_posta20250101080000_old.gdb")
                                     : QStringLiteral("backup_posta_arc20250101080000_old.gdb"));
        {
            // The file has just been written, so its modification time is set back by 30 days to
            // make it old by its time as well as by its name. Qt needs the file open to set the
            // time; the enclosing block closes it again before the rebuild starts.
            QFile f(older);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(
                f.setFileTime(QDateTime::currentDateTime().addDays(-30), QFileDevice::FileModificationTime));
        }
        const QString database = c.mainAside ? dbs.main : dbs.archive;
        const QString aside =
            dbs.dir.file((c.mainAside ? QStringLiteral("backup_posta") : QStringLiteral("backup_posta_arc")) +
                         TimeStamp(now) + QStringLiteral("_old.gdb"));
        // The two texts carry the same facts in different forms: the label keeps them on one line
        // in brackets for the header, the box text puts the set-aside copy on a second line after
        // a carriage return and line feed.
        const QString label = database + QStringLiteral(" (nem található; utoljára félretett példánya: ") +
                              aside + QLatin1Char(')');
        const QString missing = (c.mainAside ? QStringLiteral("Az adatbázis nem található:")
                                             : QStringLiteral("Az archiv adatbázis nem található:")) +
                                database + QStringLiteral("\r\nUtoljára félretett példánya:") + aside;
        const char* labelName = c.mainAside ? "lbelDatabaseplace" : "lbelArchive_Databaseplace";

        m_form.reset();
        m_dm.reset();
        create(guitest::databaseIni(dbs.main, dbs.archive));
        ASSERT_TRUE(m_form->bConnection);
        os::Clock::setFixed(now);
        m_dialogs.clear();
        m_dialogs.setNextAnswer(ui::Answer::Yes);
        for (ui::Answer a : c.answers)
            m_dialogs.setNextAnswer(a);
        m_form->LookOutButton2Click();
        os::Clock::setFixed(std::nullopt);
        // Makes sure of the starting point for all that follows: the database is really gone from
        // its place and lies under the expected name. Without this the later texts would fail for
        // a reason hard to see.
        ASSERT_FALSE(QFile::exists(database));
        ASSERT_TRUE(QFile::exists(aside));
        // The declined restore itself stays silent.
        for (const auto& b : m_dialogs.boxes())
            EXPECT_NE(b.kind, BoxKind::Error) << b.text.toStdString();
        EXPECT_EQ(text(labelName), label);

        // The next page that needs the database says which one is missing, in Hungarian.
        m_dialogs.clear();
        // Each case opens a page whose query needs the database that was set aside; the other page
        // would find its database in place and show no such error.
        if (c.mainAside)
            m_form->LookOutButton12Click(); // the log of the main database
        else
            m_form->LookOutButton13Click(); // the background service's log in the archive
        EXPECT_EQ(m_dialogs.boxes(),
                  (std::vector<ui::ScriptedDialogs::Box>{{BoxKind::Error, missing, Buttons::Ok}}));

        // Started again: the connection routine's boxes and the header say the same.
        m_dialogs.clear();
        // Stands for a restart of the program: window and data module are made anew, while the
        // files and the kd.ini places are as the rebuild left them.
        m_form.reset();
        m_dm.reset();
        create(guitest::databaseIni(dbs.main, dbs.archive));
        // The two cases differ in more than the name. A missing main database gives two boxes and
        // still ends with bConnection true; a missing archive gives one box, ends with bConnection
        // false, and the main place then shows the empty word although that file exists.
        if (c.mainAside) {
            EXPECT_EQ(m_dialogs.boxes(),
                      (std::vector<ui::ScriptedDialogs::Box>{
                          {BoxKind::Message, QStringLiteral("Fő adatbázis hiba:") + missing, Buttons::Ok},
                          {BoxKind::Error, QStringLiteral("Hiba!: ") + missing, Buttons::Ok}}));
            EXPECT_TRUE(m_form->bConnection); // the archive's second connection opened
            EXPECT_EQ(text("lbelArchive_Databaseplace"), dbs.archive);
        } else {
            EXPECT_EQ(m_dialogs.boxes(),
                      (std::vector<ui::ScriptedDialogs::Box>{{BoxKind::Error, missing, Buttons::Ok}}));
            EXPECT_FALSE(m_form->bConnection);
            EXPECT_EQ(text("lbelDatabaseplace"), QStringLiteral("üres"));
        }
        EXPECT_EQ(text(labelName), label);
        // dbs ends with this round of the loop, so the window and the data module have to let go
        // of its files first.
        m_form.reset();
        m_dm.reset();
    }
}

// Lets a backup succeed and then makes the reconnection after it fail by changing kd.ini in
// between. The failure must show its boxes once, as a single start-up would, and the header must
// follow the new outcome.
TEST_F(MainWindowTest, FailingReconnectionShowsWhatOneStartUpRunShows)
{
    struct Case
    {
        const char* what;
        QString ini;                                    // kd.ini as it is when the backup has ended
        std::vector<std::pair<BoxKind, QString>> boxes; // kind and the text's beginning
        const char* missing;                            // the file the first of them names
        QString mainShown;                              // the header's places afterwards
        QString archiveShown;
    };
    const QString empty = QStringLiteral("üres");
    const QString missingMain =
        missingDatabaseLabel(s_db->dir.file(QStringLiteral("nincs.fdb")), DatabaseRole::Main);
    const Case cases[] = {
        {"the main database unreachable",
         guitest::databaseIni(s_db->dir.file(QStringLiteral("nincs.fdb")), QString()),
         {{BoxKind::Message, QStringLiteral("Fő adatbázis hiba:Az adatbázis nem található:")},
          {BoxKind::Error, QStringLiteral("Hiba!: Az adatbázis nem található:")}},
         "nincs.fdb",
         missingMain,
         missingMain},
        {"the archive database missing",
         guitest::databaseIni(s_db->main, s_db->dir.file(QStringLiteral("nincs_archiv.fdb"))),
         {{BoxKind::Error, QStringLiteral("Az archiv adatbázis nem található:")}},
         "nincs_archiv.fdb",
         empty,
         missingDatabaseLabel(s_db->dir.file(QStringLiteral("nincs_archiv.fdb")), DatabaseRole::Archive)},
    };
    int second = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_form.reset();
        m_dm.reset();
        create(goodIni());
        ASSERT_TRUE(m_form->bConnection);
        // A different second for each case gives each backup its own file name: the first is
        // dorvak20261222080001.gbk, the second ends in 02. The same stamp is used further down to
        // delete the file.
        const QDateTime now(QDate(2026, 12, 22), QTime(8, 0, ++second));
        os::Clock::setFixed(now);
        m_dialogs.clear();
        // The closing message is the one moment between the end of the backup and the reconnection
        // that reads kd.ini. Writing the file earlier would disturb the backup itself, later would
        // miss the reconnection.
        m_dialogs.setOnBox([&](const ui::ScriptedDialogs::Box& b) {
            if (b.text == QStringLiteral("A mentés lefutott!"))
                m_folder.writeIni(c.ini);
        });
        m_dialogs.setNextAnswer(ui::Answer::Yes);
        m_form->Button5Click();
        m_dialogs.setOnBox({});
        os::Clock::setFixed(std::nullopt);
        QFile::remove(s_db->dir.file(QStringLiteral("dorvak") + TimeStamp(now) + QStringLiteral(".gbk")));

        const auto& boxes = m_dialogs.boxes();
        // The first two boxes are the question and the closing message, the rest come from the
        // reconnection. That makes four for the main database and three for the archive; the
        // offset of 2 below skips the backup's own pair.
        ASSERT_EQ(boxes.size(), 2 + c.boxes.size()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(boxes[1].text, QStringLiteral("A mentés lefutott!"));
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(boxes[2 + i].kind, c.boxes[i].first) << i;
            EXPECT_TRUE(boxes[2 + i].text.startsWith(c.boxes[i].second)) << boxes[2 + i].text.toStdString();
        }
        EXPECT_TRUE(boxes[2].text.contains(QLatin1String(c.missing))) << boxes[2].text.toStdString();
        // Was true after create(), so a reconnection that is tried and fails does reset it. In the
        // rebuild with a declined restore no reconnection is tried and the value stays.
        EXPECT_FALSE(m_form->bConnection);
        EXPECT_EQ(text("lbelDatabaseplace"), c.mainShown);
        EXPECT_EQ(text("lbelServer"), empty);
        EXPECT_EQ(text("lbelArchive_Databaseplace"), c.archiveShown);
    }
}

TEST_F(MainWindowTest, OperationControlsAreDisabledWhileAnOperationRuns)
{
    create(goodIni());
    showAccepted();
    ASSERT_TRUE(operationControlsEnabled());
    // All three start as false, so the test also fails if no box comes up and the callback is
    // never run.
    bool disabledMeanwhile = false;
    bool busyMeanwhile = false;
    bool closeRefused = false;
    // The tariff load reports its result while it still counts as running, so its box is the place
    // to look at the window in the middle of an operation.
    m_dialogs.setOnBox([&](const ui::ScriptedDialogs::Box&) {
        disabledMeanwhile = operationControlsDisabled();
        busyMeanwhile = m_form->isBusy();
        // Closing under a running operation is refused.
        closeRefused = !m_form->close() && m_form->isVisible();
    });
    m_form->LookOutButton7Click();
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_TRUE(busyMeanwhile);
    EXPECT_TRUE(closeRefused);
    EXPECT_FALSE(m_form->isBusy());
    EXPECT_TRUE(operationControlsEnabled());
    EXPECT_FALSE(child<QWidget>("LookOutButton8")->isEnabled());
    EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());

    // An error ends the operation in the general error box, and the controls come back.
    m_dialogs.setOnBox({});
    // Without the reset of the callback the error box below would run it again, and without
    // clear() the tariff load's box would be counted where exactly one is expected.
    m_dialogs.clear();
    // Disconnects before the parameters change, so that the next page has to open the connection
    // anew and meets the missing file.
    m_dm->ADODisconnection();
    m_dm->fdcnPOSTA.setParams(testenv::params(s_db->dir.file(QStringLiteral("nincs.fdb"))));
    m_form->LookOutButton12Click();
    EXPECT_EQ(m_form->currentPage(), TformDorvak100::pgNaplo);
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(m_dialogs.boxes()[0].text.contains(QStringLiteral("nincs.fdb")))
        << m_dialogs.boxes()[0].text.toStdString();
    // The operation ended in an error, and still the busy state and the controls must return to
    // what they were, otherwise the window could neither be used nor closed.
    EXPECT_FALSE(m_form->isBusy());
    EXPECT_TRUE(operationControlsEnabled());
    EXPECT_FALSE(child<QWidget>("LookOutButton8")->isEnabled());

    // The update table's query fails the same way, but its error is dropped.
    m_dialogs.clear();
    // The connection still points to the missing file, so this query fails as well. The page must
    // change all the same, and no box may appear.
    m_form->LookOutButton11Click();
    EXPECT_EQ(m_form->currentPage(), TformDorvak100::pgUpdate);
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

TEST_F(MainWindowTest, NaploReopensTheLogQuery)
{
    create(goodIni());
    m_dialogs.clear();
    // Shows that starting up leaves the log query closed, so that finding it open after the click
    // is the work of the page and not of create().
    EXPECT_FALSE(m_dm->adoqLOGT.isOpen());
    m_form->LookOutButton12Click();
    EXPECT_TRUE(m_dm->adoqLOGT.isOpen());
    EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
}

// Closes the window once after a successful connection and once after a failed one, with the main
// connection open both times. Only bConnection differs, so it must be what decides whether closing
// disconnects.
TEST_F(MainWindowTest, ClosingDisconnectsOnlyAfterASuccessfulConnection)
{
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "connected" : "not connected");
        m_form.reset();
        m_dm.reset();
        create(connected ? goodIni() : unreachableIni());
        ASSERT_EQ(m_form->bConnection, connected);
        showAccepted();
        // The main connection is open either way: the routine's, or one opened by hand.
        if (!connected) {
            // Points the connection at the database that does exist and opens it directly. The
            // window's routine is not involved, so bConnection stays false.
            m_dm->fdcnPOSTA.setParams(testenv::params(s_db->main));
            m_dm->fdcnPOSTA.open();
        }
        ASSERT_TRUE(m_dm->fdcnPOSTA.isOpen());
        // The exit button lies in this group and can be clicked only while the group is unfolded.
        QTest::mouseClick(m_form->findChild<QPushButton*>(QStringLiteral("lopgKarbantartas")),
                          Qt::LeftButton);
        QTest::mouseClick(child<QWidget>("LookOutButton3"), Qt::LeftButton);
        EXPECT_FALSE(m_form->isVisible());
        // The window disconnects what its own routine connected and leaves the connection opened
        // by hand alone. adocKD ends closed in both rounds: disconnected in the first, not opened
        // in the second.
        EXPECT_EQ(m_dm->fdcnPOSTA.isOpen(), !connected);
        EXPECT_EQ(m_dm->adocKD.isOpen(), false);
    }
}

} // namespace
