// The pages "KDService" and "Naplo" against the private server: the service's settings read
// from kd.ini and saved back, the module list and the log's filter, the Kovador log reopened,
// and the boxes they show.

#include "GuiSupport.h"

#include "app/uform100.h"
#include "data/udmDorvak.h"
#include "grid/DatasetModel.h"
#include "grid/gui/DBSelGrid_un.h"
#include "platform/db/Query.h"
#include "platform/os/RecordingShell.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <memory>
#include <ostream>
#include <sys/stat.h>

// GoogleTest finds PrintTo by the argument's namespace, and QString lives in the global one, so
// these overloads must stand outside the unnamed namespace below. Without them a failed comparison
// would print a string as a container of single characters.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

static void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.toStdString() << '"';
}

namespace {

using namespace Qt::StringLiterals;
using Box = ui::ScriptedDialogs::Box;
using ui::BoxKind;
using ui::Buttons;

// The combo's first item, index 0, which stands for no filter. The tests compare it both as an
// item and as the combo's text.
const QString kAllModules = u"(válasszon modult)"_s;

// The databases in s_db are shared by the whole suite, so a test that changes rows must make its
// own with database(), which TearDown drops. There is no SetUp: each test calls create() itself,
// because the window depends on the kd.ini that the test wants.
class LogPagesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_db = new testenv::KovadorDatabases; }
    static void TearDownTestSuite()
    {
        delete s_db;
        s_db = nullptr;
    }
    // The file's mode is put back first, since the read-only test can end early at an ASSERT with
    // kd.ini still write-protected. Then the form, the data module and last the databases go,
    // because Firebird does not drop a database that others are still connected to.
    void TearDown() override
    {
        ::chmod(QFile::encodeName(ini()).constData(), 0600);
        m_form.reset();
        m_dm.reset();
        for (const QString& db : m_extra)
            testenv::dropDatabase(db);
    }

    QString ini() const { return m_folder.file(u"kd.ini"_s); }
    /// The section "database" for `main` and `archive`, then `more` (bytes as they stand).
    QByteArray iniBytes(const QString& main, const QString& archive, const QByteArray& more = {}) const
    {
        // The extra section is added as raw bytes after the encoding, so a test can put in letters
        // that are not valid UTF-8 and see what becomes of them.
        return guitest::databaseIni(main, archive).toUtf8() + more;
    }
    // Opening with WriteOnly truncates the file, so the old content is gone. There is no text mode
    // here or in readIni(), so line ends are written and compared byte for byte.
    void writeIni(const QByteArray& bytes) const
    {
        QFile f(ini());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray readIni() const
    {
        QFile f(ini());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    /// Data module and main window over `iniContent`, shown with the warning accepted.
    void create(const QByteArray& iniContent)
    {
        // The order matters: the ini before the data module that reads its folder, and the global
        // pointer before the form.
        writeIni(iniContent);
        m_dm = std::make_unique<TdmDorvak>(m_folder.path());
        dmDorvak = m_dm.get();
        m_form = std::make_unique<TformDorvak100>();
        // The answerer must exist before show(), because the licence window comes up during that
        // call; exactly one must have been seen.
        guitest::LicenceAnswerer answerer(guitest::acceptLicence);
        m_form->show();
        ASSERT_EQ(answerer.seen(), 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
        // Boxes from the start-up are forgotten, so the tests count theirs from zero.
        m_dialogs.clear();
    }
    /// A database of this test made from the schema and the given script.
    QString database(const QString& name, const QStringList& fixtures, const QString& sql = {})
    {
        const QString path = m_folder.file(name);
        testenv::createDatabase(path, fixtures);
        // Remembered for TearDown once it exists, so a test need not drop it itself.
        m_extra << path;
        if (!sql.isEmpty())
            testenv::isql(path, sql);
        return path;
    }
    /// A main database whose log holds 30,000 rows: a title sort's full fetch takes a while.
    QString longLog()
    {
        // The fixture's script already holds rows 1 to 3, so the loop starts at 4 and ends at
        // 30000, which makes 30,000 rows with ids and no gap. Each row is a second later than the
        // one before. "set term" changes the end mark, so that isql does not cut the block at its
        // inner semicolons.
        return database(u"hosszu.fdb"_s, {u"kovador_schema.sql"_s, u"kovador_main_data.sql"_s},
                        u"set term ^;\n"
                        "execute block as declare i integer = 4; begin\n"
                        "  while (i <= 30000) do begin\n"
                        "    insert into logt values (:i, dateadd(:i second to timestamp "
                        "'2026-01-01 00:00:00'), 'admin', 'IKTATO', 'sor ' || :i);\n"
                        "    i = i + 1;\n"
                        "  end\n"
                        "end^\n"
                        "set term ;^\ncommit;\n"_s);
    }
    QString freshArchive()
    {
        return database(u"archiv.fdb"_s, {u"kovador_schema.sql"_s, u"kovador_archive_data.sql"_s});
    }
    QString freshMain()
    {
        return database(u"fo.fdb"_s, {u"kovador_schema.sql"_s, u"kovador_main_data.sql"_s});
    }
    // Sends a real mouse click to the widget found by its object name, so a disabled button stays
    // without effect as it would for the operator.
    void click(const char* name) const
    {
        auto* w = m_form->findChild<QWidget*>(QString::fromUtf8(name));
        ASSERT_NE(w, nullptr) << name;
        QTest::mouseClick(w, Qt::LeftButton);
    }

    // The check marks in the list's order, which in kd.ini is eki, kereso, ocr, barcodeprocess,
    // api, naplozas.
    QList<bool> checks() const
    {
        QList<bool> out;
        for (int i = 0; i < m_form->chlbService->count(); ++i)
            out << (m_form->chlbService->item(i)->checkState() == Qt::Checked);
        return out;
    }
    QStringList boxTexts() const { return m_dialogs.texts(); }
    QStringList comboItems() const
    {
        QStringList out;
        for (int i = 0; i < m_form->cmbxModule->count(); ++i)
            out << m_form->cmbxModule->itemText(i);
        return out;
    }
    /// Lets the grid settle (its fetches run from the view's timers) and returns its rows.
    int settledRows(TDBSelGrid* grid) const
    {
        // Starts at -1, which is no row count, so the first pass never counts as stable. With 4
        // rows the first pass stores 4, and the next five find it unchanged and end the loop,
        // about 120 ms in all. A change in the count sets the run back to 0.
        int rows = -1;
        for (int stable = 0; stable < 5;) {
            QTest::qWait(20);
            const int now = grid->gridModel()->rowCount();
            stable = now == rows ? stable + 1 : 0;
            rows = now;
        }
        return rows;
    }
    /// Grid column `column` of every row the grid holds.
    QStringList column(TDBSelGrid* grid, int col) const
    {
        // Reads only the rows the model holds at this moment and fetches none, so a test lets the
        // grid settle first when it wants them all.
        QStringList out;
        for (int r = 0; r < grid->gridModel()->rowCount(); ++r)
            out << grid->gridModel()->cellText(r, col);
        return out;
    }
    QStringList captions(TDBSelGrid* grid) const
    {
        QStringList out;
        for (const grid::GridColumn& c : grid->shownColumns())
            out << c.caption();
        return out;
    }
    /// As the operator picks an item from the open list or types into its edit field.
    void pick(int index) const
    {
        QComboBox* combo = m_form->cmbxModule;
        // The item is picked by a click in the open list and not by setCurrentIndex(), which
        // signals nothing when the index stays the same. One test picks the item that the combo
        // already shows and needs the handler to run.
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
        const QModelIndex item = view->model()->index(index, 0);
        // The item is scrolled into sight first, as its rectangle must lie inside the viewport for
        // the click to hit it. The rectangle is in the viewport's coordinates, so the viewport
        // gets the click.
        view->scrollTo(item);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
        // The list may close a little after the click, so this waits for it before the index is
        // checked.
        QTRY_VERIFY(!view->window()->isVisible());
        ASSERT_EQ(combo->currentIndex(), index);
    }
    void type(const QString& text) const
    {
        QLineEdit* edit = m_form->cmbxModule->lineEdit();
        // Selecting all and pressing Delete empties the field, then the text comes key by key. The
        // combo's handler therefore sees each text on the way, for "OCR" first "O" and "OC". An
        // empty text leaves the field emptied.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    static inline testenv::KovadorDatabases* s_db = nullptr;
    guitest::ProgramFolder m_folder;
    // Declared before the data module and the form, so it is destroyed after them.
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
    std::unique_ptr<TformDorvak100> m_form;
    QStringList m_extra;
};

const QStringList kSlogColumns{u"SLOG_ID"_s, u"SLOG_TIMESTAMP"_s, u"SLOG_MODULE"_s, u"SLOG_LEVEL"_s,
                               u"SLOG_MESSAGE"_s};

TEST_F(LogPagesTest, WithoutItsSectionThePageShowsTheDefaultsAndSavesThemAtOnce)
{
    const QByteArray before = iniBytes(s_db->main, s_db->archive);
    create(before);
    // Another page is shown first, so that the change to the service page is the button's doing.
    m_form->showPage(TformDorvak100::pgBackup);
    click("LookOutButton13");

    EXPECT_EQ(m_form->currentPage(), TformDorvak100::pgKDService);
    EXPECT_EQ(checks(), (QList<bool>{true, false, false, false, false, false}));
    EXPECT_EQ(m_form->lbedRunhour->text(), u"05"_s);
    EXPECT_EQ(m_form->lbedRunminute->text(), u"00"_s);
    // The port is the one field without a default, and it is later saved as a key with an empty
    // value.
    EXPECT_EQ(m_form->lbedKeresoport->text(), QString());
    EXPECT_EQ(m_form->lbedMaxpagenumber->text(), u"1000"_s);
    // The archive's modules after the choice of none, which is the combo's text.
    EXPECT_EQ(comboItems(), (QStringList{kAllModules, u"EKI"_s, u"KERESO"_s, u"OCR"_s}));
    EXPECT_EQ(m_form->cmbxModule->currentText(), kAllModules);
    // The archive's log, every column in the table's order, newest first.
    ASSERT_TRUE(m_dm->fdqrSLOG.isOpen());
    EXPECT_EQ(settledRows(m_form->DBSelGrid5), 4);
    EXPECT_EQ(captions(m_form->DBSelGrid5), kSlogColumns);
    EXPECT_EQ(column(m_form->DBSelGrid5, 0), (QStringList{u"4"_s, u"3"_s, u"2"_s, u"1"_s}));
    EXPECT_TRUE(m_dialogs.boxes().empty()) << boxTexts().join(u'|').toStdString();
    // Showing the defaults does not write them; kd.ini changes only with the save below.
    EXPECT_EQ(readIni(), before);

    click("BitBtn16");
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    EXPECT_EQ(m_dialogs.boxes()[0],
              (Box{BoxKind::Information, u"A beállítások mentése megtörtént!"_s, Buttons::Ok}));
    // The new section goes behind the bytes that were there, which stay as they are. All ten keys
    // are written, those with a default value too.
    EXPECT_EQ(readIni(), before + "[kdservice]\r\neki=T\r\nkereso=F\r\nocr=F\r\nbarcodeprocess=F\r\napi=F\r\n"
                                  "naplozas=F\r\nocrmaxpagenumber=1000\r\nserviceport=\r\nrunhour=05\r\n"
                                  "runminute=00\r\n");

    // The four service buttons offer nothing and say why; an operation does not wake them.
    for (QPushButton* b : {m_form->BitBtn10, m_form->BitBtn11, m_form->BitBtn12, m_form->BitBtn13}) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_FALSE(b->isEnabled());
        EXPECT_TRUE(b->toolTip().startsWith(u"Nem elérhető: a KDService szolgáltatást ez a program nem"_s))
            << b->toolTip().toStdString();
    }
    EXPECT_TRUE(m_form->BitBtn16->isEnabled());
    EXPECT_TRUE(m_form->cmbxModule->isEnabled());
}

TEST_F(LogPagesTest, ThePageShowsTheStoredValuesAndSavesWhatTheControlsHold)
{
    // The section tests several rules at once. Its name and the key KERESO are in another letter
    // case and must still be found. The comment and the key "ismeretlen" hold single bytes that
    // are not UTF-8 and must survive a save. The section [utana] has a naplozas=T of its own,
    // which must not be taken for this section's missing one.
    const QByteArray section =
        "; szolg\xE1ltat\xE1s\r\n[KDService]\r\neki=t\r\nKERESO=T\r\nocr=F\r\napi= T \r\n"
        "runhour=7\r\nrunminute=\r\nserviceport=8080\r\nismeretlen=\xF5rz\xF5\r\n\r\n"
        "[utana]\r\nnaplozas=T\r\n";
    const QByteArray before = iniBytes(s_db->main, s_db->archive, section);
    create(before);
    click("LookOutButton13");
    // "t" is no "T"; blanks round a value are none of it; an empty value is no default.
    EXPECT_EQ(checks(), (QList<bool>{false, true, false, false, true, false}));
    EXPECT_EQ(m_form->lbedRunhour->text(), u"7"_s);
    EXPECT_EQ(m_form->lbedRunminute->text(), QString());
    EXPECT_EQ(m_form->lbedKeresoport->text(), u"8080"_s);
    EXPECT_EQ(m_form->lbedMaxpagenumber->text(), u"1000"_s);

    // From false, true, false, false, true, false these four changes make true, false, false,
    // true, true, true, which is what must come back after the save. Items 2 and 4 are left alone,
    // to see that they keep their values.
    QListWidget* list = m_form->chlbService;
    list->item(0)->setCheckState(Qt::Checked);
    list->item(1)->setCheckState(Qt::Unchecked);
    list->item(3)->setCheckState(Qt::Checked);
    list->item(5)->setCheckState(Qt::Checked);
    // Typed as the operator types; nothing is checked or converted.
    m_form->lbedRunhour->clear();
    // 25 is no hour, yet it must be saved as typed.
    QTest::keyClicks(m_form->lbedRunhour, u"25"_s);
    m_form->lbedRunminute->insert(u"ó"_s); // no key of its own on the test's keyboard
    m_form->lbedKeresoport->clear();
    m_form->lbedMaxpagenumber->setText(u" sok "_s);
    click("BitBtn16");
    EXPECT_EQ(boxTexts(), QStringList{u"A beállítások mentése megtörtént!"_s});
    // Keys that exist are changed where they stand and keep their spelling, so KERESO stays in
    // capitals. The three missing ones, barcodeprocess, naplozas and ocrmaxpagenumber, go to the
    // end of the section, before its blank line and not behind [utana]. The typed letter is saved
    // as the single byte F3, not as the two bytes of UTF-8. The comment, the unknown key and the
    // other section are unchanged.
    EXPECT_EQ(readIni(),
              iniBytes(s_db->main, s_db->archive,
                       "; szolg\xE1ltat\xE1s\r\n[KDService]\r\neki=T\r\nKERESO=F\r\nocr=F\r\napi= T\r\n"
                       "runhour=25\r\nrunminute=\xF3\r\nserviceport=\r\nismeretlen=\xF5rz\xF5\r\n"
                       "barcodeprocess=T\r\nnaplozas=T\r\nocrmaxpagenumber= sok \r\n\r\n"
                       "[utana]\r\nnaplozas=T\r\n"));

    // Read back as saved (the blanks of " sok " are no part of the value when read).
    m_dialogs.clear();
    // The same button loads the page again from the file, so the controls now show what was saved
    // and not what was typed.
    click("LookOutButton13");
    EXPECT_EQ(checks(), (QList<bool>{true, false, false, true, true, true}));
    EXPECT_EQ(m_form->lbedRunhour->text(), u"25"_s);
    EXPECT_EQ(m_form->lbedRunminute->text(), u"ó"_s);
    EXPECT_EQ(m_form->lbedKeresoport->text(), QString());
    EXPECT_EQ(m_form->lbedMaxpagenumber->text(), u"sok"_s);
    EXPECT_TRUE(m_dialogs.boxes().empty()) << boxTexts().join(u'|').toStdString();
}

TEST_F(LogPagesTest, AReadOnlyKdIniIsNamedAndNothingIsLost)
{
    const QByteArray before = iniBytes(s_db->main, s_db->archive, "[kdservice]\r\neki=F\r\nrunhour=11\r\n");
    create(before);
    click("LookOutButton13");
    m_form->chlbService->item(2)->setCheckState(Qt::Checked);
    m_form->lbedRunhour->setText(u"12"_s);
    // Write permission is taken away only after the page was loaded and edited, so it is the save
    // alone that meets it. Reading stays allowed.
    ASSERT_EQ(::chmod(QFile::encodeName(ini()).constData(), 0444), 0);
    m_dialogs.clear();
    click("BitBtn16");
    ASSERT_EQ(m_dialogs.boxes().size(), 1u) << boxTexts().join(u'|').toStdString();
    EXPECT_EQ(
        m_dialogs.boxes()[0],
        (Box{BoxKind::Error,
             u"A beállítási fájl nem írható: %1: a fájl írásvédett (hozzáférés megtagadva)"_s.arg(ini()),
             Buttons::Ok}));
    ::chmod(QFile::encodeName(ini()).constData(), 0600);
    EXPECT_EQ(readIni(), before);
    // The pattern with the hidden files included would also show a temporary or backup copy left
    // beside kd.ini by the failed save.
    EXPECT_EQ(QDir(m_folder.path()).entryList({u"kd.ini*"_s}, QDir::Files | QDir::Hidden),
              QStringList{u"kd.ini"_s});
    // What was typed is still there to save again.
    EXPECT_EQ(m_form->lbedRunhour->text(), u"12"_s);
    EXPECT_FALSE(m_form->isBusy());
    // The controls come back after the error, but the service button stays disabled, as it was
    // before the save.
    EXPECT_TRUE(m_form->BitBtn16->isEnabled());
    EXPECT_FALSE(m_form->BitBtn10->isEnabled());

    m_dialogs.clear();
    // The second save goes out without loading the page again, so the 12 and the mark at ocr can
    // only come from the controls.
    click("BitBtn16");
    EXPECT_EQ(boxTexts(), QStringList{u"A beállítások mentése megtörtént!"_s});
    // The two keys that were there are changed in place, eki and runhour. The other eight follow
    // in the order in which a new section is written.
    EXPECT_EQ(readIni(), iniBytes(s_db->main, s_db->archive,
                                  "[kdservice]\r\neki=F\r\nrunhour=12\r\nkereso=F\r\nocr=T\r\n"
                                  "barcodeprocess=F\r\napi=F\r\nnaplozas=F\r\nocrmaxpagenumber=1000\r\n"
                                  "serviceport=\r\nrunminute=00\r\n"));
}

TEST_F(LogPagesTest, TheModuleFilterShowsOneModuleAndTypedTextClearsIt)
{
    create(iniBytes(s_db->main, s_db->archive));
    click("LookOutButton13");
    TDBSelGrid* grid = m_form->DBSelGrid5;
    ASSERT_EQ(settledRows(grid), 4);

    // One action on the combo with the rows and the filter state it must lead to. The steps run on
    // the same window, each from the state the one before left, so their order is part of the
    // test.
    struct Step
    {
        const char* what;
        std::function<void()> act;
        QStringList ids; // slog_id of the rows shown, in order
        bool filtered;
    };
    // The shared archive has four rows: 1 and 2 are of EKI, 3 of KERESO, 4 of OCR. A filter needs
    // the exact text of an item, letter case included; other text lifts it. So "OC" shows all four
    // rows, and one more key makes it "OCR" and leaves row 4.
    const Step steps[] = {
        {"item EKI", [&] { pick(1); }, {u"2"_s, u"1"_s}, true},
        {"typed, no item", [&] { type(u"nincs ilyen"_s); }, {u"4"_s, u"3"_s, u"2"_s, u"1"_s}, false},
        {"item OCR", [&] { pick(3); }, {u"4"_s}, true},
        {"first item", [&] { pick(0); }, {u"4"_s, u"3"_s, u"2"_s, u"1"_s}, false},
        {"an item's text exactly", [&] { m_form->cmbxModule->setEditText(u"KERESO"_s); }, {u"3"_s}, true},
        {"other letter case",
         [&] { m_form->cmbxModule->setEditText(u"kereso"_s); },
         {u"4"_s, u"3"_s, u"2"_s, u"1"_s},
         false},
        {"typed, an item's beginning", [&] { type(u"OC"_s); }, {u"4"_s, u"3"_s, u"2"_s, u"1"_s}, false},
        {"typed on to the item", [&] { type(u"OCR"_s); }, {u"4"_s}, true},
        {"emptied", [&] { type(QString()); }, {u"4"_s, u"3"_s, u"2"_s, u"1"_s}, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        // Called for the waiting alone; the rows themselves are compared next.
        settledRows(grid);
        EXPECT_EQ(column(grid, 0), s.ids);
        EXPECT_EQ(m_dm->fdqrSLOG.isFiltered(), s.filtered);
        if (s.filtered) {
            // The module column of each row shown must also agree with the combo's text, so the
            // ids are not the only evidence.
            for (const QString& module : column(grid, 2))
                EXPECT_EQ(module, m_form->cmbxModule->currentText());
        }
    }
    // What was typed never became an item.
    EXPECT_EQ(comboItems(), (QStringList{kAllModules, u"EKI"_s, u"KERESO"_s, u"OCR"_s}));
    EXPECT_TRUE(m_dialogs.boxes().empty()) << boxTexts().join(u'|').toStdString();
}

TEST_F(LogPagesTest, AnOpenLogIsNotReadAgainAndKeepsItsFilter)
{
    // An archive of its own, since rows are added to it below.
    const QString archive = freshArchive();
    create(iniBytes(s_db->main, archive));
    click("LookOutButton13");
    pick(1); // EKI
    ASSERT_EQ(settledRows(m_form->DBSelGrid5), 2);

    // Added from outside while the log is open. Row 5 is of EKI and would pass the present filter,
    // so its absence below shows that the log was not read again. Row 6 brings a module that the
    // list did not have.
    testenv::isql(archive, u"insert into slog values (5, '2026-12-20 05:00:00', 'EKI', 'INFO', 'új');\n"
                           "insert into slog values (6, '2026-12-20 06:00:00', 'API', 'INFO', 'új modul');\n"
                           "commit;\n"_s);
    click("LookOutButton13");
    // The module list is read anew and shows the choice of none...
    EXPECT_EQ(comboItems(), (QStringList{kAllModules, u"API"_s, u"EKI"_s, u"KERESO"_s, u"OCR"_s}));
    EXPECT_EQ(m_form->cmbxModule->currentText(), kAllModules);
    // ...while the log stays as it was, filter and all.
    EXPECT_TRUE(m_dm->fdqrSLOG.isFiltered());
    EXPECT_EQ(settledRows(m_form->DBSelGrid5), 2);
    EXPECT_EQ(column(m_form->DBSelGrid5, 0), (QStringList{u"2"_s, u"1"_s}));
    // Picking the choice of none that the combo already shows lifts the filter.
    pick(0);
    settledRows(m_form->DBSelGrid5);
    EXPECT_FALSE(m_dm->fdqrSLOG.isFiltered());
    // Without the filter there are still four rows, the ones read at first; 5 and 6 are in the
    // table but not in the open log.
    EXPECT_EQ(column(m_form->DBSelGrid5, 0), (QStringList{u"4"_s, u"3"_s, u"2"_s, u"1"_s}));
    EXPECT_TRUE(m_dialogs.boxes().empty()) << boxTexts().join(u'|').toStdString();

    // A closed log (the connections were renewed) is read again, with the new rows.
    m_dm->ADOConnection();
    m_dialogs.clear();
    click("LookOutButton13");
    settledRows(m_form->DBSelGrid5);
    EXPECT_EQ(column(m_form->DBSelGrid5, 0), (QStringList{u"6"_s, u"5"_s, u"4"_s, u"3"_s, u"2"_s, u"1"_s}));

    // So is one whose connection was closed: the archive opens again for the list and the log.
    m_dm->ADODisconnection();
    // Without a closed log the next click would not read again and the test would prove nothing,
    // so it stops here.
    ASSERT_FALSE(m_dm->fdqrSLOG.isOpen());
    testenv::isql(archive, u"insert into slog values (7, '2026-12-21 07:00:00', 'OCR', 'INFO', 'x');\n"
                           "commit;\n"_s);
    click("LookOutButton13");
    settledRows(m_form->DBSelGrid5);
    EXPECT_EQ(column(m_form->DBSelGrid5, 0).first(), u"7"_s);
    EXPECT_EQ(m_form->DBSelGrid5->gridModel()->rowCount(), 7);
    // The choice of none and four modules: row 7 is of OCR, which was there already.
    EXPECT_EQ(comboItems().size(), 5);
    EXPECT_TRUE(m_dialogs.boxes().empty()) << boxTexts().join(u'|').toStdString();
}

TEST_F(LogPagesTest, AFailingQueryIsShownAfterTheSettingsWereFilled)
{
    // An archive on which a query fails, and what the page must show afterwards.
    struct Case
    {
        const char* what;
        QString sql;          // what the archive holds
        QStringList items;    // the combo's items afterwards
        QStringList expected; // parts of the error's text
    };
    // The two cases fail at different points. Without the table the module list already fails, so
    // the combo keeps its earlier item. With the table but no slog_timestamp the list is filled
    // with EKI, and then the log's own query fails.
    const Case cases[] = {
        {"no slog table",
         u"create table other (x integer);\ncommit;\n"_s,
         {u"korábbi"_s},
         {u"Table unknown"_s, u"SLOG"_s}},
        {"no slog_timestamp column",
         u"create table slog (slog_id integer, slog_module varchar(50));\n"
         "insert into slog values (1, 'EKI');\ncommit;\n"_s,
         {kAllModules, u"EKI"_s},
         {u"Column unknown"_s, u"SLOG_TIMESTAMP"_s}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round uses a new file name, hibas1.fdb and then hibas2.fdb, because both databases
        // stay until TearDown. The empty fixture list leaves out the schema, so the script alone
        // decides which tables exist.
        const QString archive = database(u"hibas%1.fdb"_s.arg(++n), {}, c.sql);
        create(iniBytes(s_db->main, archive, "[kdservice]\r\neki=F\r\napi=T\r\nrunhour=13\r\n"));
        // A marker item: it survives only if the list was not filled anew.
        m_form->cmbxModule->addItem(u"korábbi"_s);
        click("LookOutButton13");
        EXPECT_EQ(m_form->currentPage(), TformDorvak100::pgKDService);
        ASSERT_EQ(m_dialogs.boxes().size(), 1u);
        EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Error);
        for (const QString& part : c.expected)
            EXPECT_TRUE(m_dialogs.boxes()[0].text.contains(part)) << m_dialogs.boxes()[0].text.toStdString();
        // The settings come from kd.ini and not from the archive, so they must be on the page in
        // spite of the error: api is set, the hour is 13, and the missing page limit has its
        // default.
        EXPECT_EQ(checks(), (QList<bool>{false, false, false, false, true, false}));
        EXPECT_EQ(m_form->lbedRunhour->text(), u"13"_s);
        EXPECT_EQ(m_form->lbedMaxpagenumber->text(), u"1000"_s);
        EXPECT_EQ(comboItems(), c.items);
        // After the error both datasets are closed, the helper for the list as well, and the grid
        // holds no rows.
        EXPECT_FALSE(m_dm->fdqrSLOG.isOpen());
        EXPECT_FALSE(m_dm->fdqrArchiveTemp.isOpen());
        EXPECT_EQ(m_form->DBSelGrid5->gridModel()->rowCount(), 0);
        EXPECT_FALSE(m_form->isBusy());
        EXPECT_TRUE(m_form->BitBtn16->isEnabled());
        // Form first, then data module. Without this the next create() would replace the data
        // module while the old form still stood.
        m_form.reset();
        m_dm.reset();
    }
}

TEST_F(LogPagesTest, AFilterOverManyRowsFetchesOnUntilAScreenfulMatches)
{
    // 50,000 rows, newest first: 40,000 of "SOK", then 9,997 of "KOZEP", then three of "RITKA".
    const QString archive = database(
        u"sok.fdb"_s, {u"kovador_schema.sql"_s},
        u"set term ^;\n"
        "execute block as declare i integer = 1; begin\n"
        "  while (i <= 50000) do begin\n"
        "    insert into slog values (:i, dateadd(:i second to timestamp '2026-01-01 00:00:00'),\n"
        "      trim(iif(:i <= 3, 'RITKA', iif(:i <= 10000, 'KOZEP', 'SOK'))), 'INFO', 'sor ' || :i);\n"
        "    i = i + 1;\n"
        "  end\n"
        "end^\n"
        "set term ;^\ncommit;\n"_s);
    create(iniBytes(s_db->main, archive));
    click("LookOutButton13");
    TDBSelGrid* grid = m_form->DBSelGrid5;
    db::Query& slog = m_dm->fdqrSLOG;
    // The modules come in alphabetical order behind the choice of none, so index 1 is KOZEP, 2 is
    // RITKA and 3 is SOK; the picks below go by these numbers.
    ASSERT_EQ(comboItems(), (QStringList{kAllModules, u"KOZEP"_s, u"RITKA"_s, u"SOK"_s}));
    const int firstScreen = settledRows(grid);
    const int screenful = grid->viewport()->height() / 17;
    // Rows come as the view needs them: a screenful and some, not the whole log.
    EXPECT_GE(firstScreen, screenful);
    EXPECT_LT(firstScreen, 1000);

    // None of the rows fetched so far matches: the handler itself fetches on, past the 40,000
    // rows of "SOK", until a screenful of "KOZEP" has come, and no further. Meanwhile the window
    // is live, the controls are disabled and the grid has let go of the log.
    struct Seen
    {
        bool busy;
        bool comboEnabled;
        bool gridBound;
    };
    // The probe notes the window's state on each turn of the event loop, but only while `fetching`
    // is set, that is during pick().
    QList<Seen> seen;
    bool fetching = false;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (fetching)
            seen << Seen{m_form->isBusy(), m_form->cmbxModule->isEnabled(), grid->dataset() != nullptr};
    });
    probe.start();
    fetching = true;
    pick(1);
    fetching = false;
    // Under a filter fetchedCount() counts the matching rows and not those passed over, as the
    // 40000 for SOK at the end shows. A value below 9,997 therefore means that fetching stopped
    // before the end of KOZEP.
    EXPECT_GE(slog.fetchedCount(), screenful);
    EXPECT_LT(slog.fetchedCount(), 9997);
    EXPECT_TRUE(slog.canFetchMore());
    bool whileBusy = false;
    // pick() also turns the loop while it opens the list and waits for it to close, when the
    // window is not busy yet. Only the samples taken while busy are held to the rule.
    for (const Seen& s : seen) {
        if (s.busy) {
            whileBusy = true;
            EXPECT_FALSE(s.comboEnabled);
            EXPECT_FALSE(s.gridBound);
        }
    }
    // Without such a sample the loop above would have checked nothing and passed.
    EXPECT_TRUE(whileBusy) << "no event was handled while the rows were fetched";
    EXPECT_FALSE(m_form->isBusy());
    EXPECT_TRUE(m_form->cmbxModule->isEnabled());
    // The grid was unbound during the fetch and must have the log back.
    EXPECT_EQ(grid->dataset(), &slog);
    const int kozep = settledRows(grid);
    EXPECT_GE(kozep, screenful);
    EXPECT_LT(kozep, 9997);
    // Ids 4 to 10000 are of KOZEP, 9,997 rows, so the newest of them comes first with 10000.
    EXPECT_EQ(grid->gridModel()->cellText(0, 0), u"10000"_s);
    // More come as the grid scrolls.
    grid->scrollToBottom();
    EXPECT_GT(settledRows(grid), kozep);

    // A module only the last rows hold: fetched on through the whole log for them.
    pick(2);
    EXPECT_EQ(settledRows(grid), 3);
    EXPECT_EQ(column(grid, 0), (QStringList{u"3"_s, u"2"_s, u"1"_s}));
    // With only three matches a screenful never comes together, so the search ends at the end of
    // the log.
    EXPECT_FALSE(slog.canFetchMore());

    // Every row is fetched now: another module shows all of its rows at once.
    pick(3);
    // Ids 10001 to 50000 are of SOK, 40,000 rows. The first and the last cell below confirm both
    // ends of the range.
    EXPECT_EQ(slog.fetchedCount(), 40000);
    EXPECT_EQ(settledRows(grid), 40000);
    EXPECT_EQ(grid->gridModel()->cellText(0, 0), u"50000"_s);
    EXPECT_EQ(grid->gridModel()->cellText(39999, 0), u"10001"_s);
    EXPECT_TRUE(m_dialogs.boxes().empty()) << boxTexts().join(u'|').toStdString();
}

TEST_F(LogPagesTest, ATitleSortOverALongLogKeepsTheWindowLiveWithTheControlsDisabled)
{
    create(iniBytes(longLog(), s_db->archive));
    click("LookOutButton12");
    TDBSelGrid* grid = m_form->DBSelGrid2;
    settledRows(grid);
    // The log must be mostly unfetched before the sort, otherwise there would be no long fetch to
    // observe.
    ASSERT_LT(m_dm->adoqLOGT.fetchedCount(), 1000);

    // What the probe sees of the window on one turn of the loop during the sort.
    struct Seen
    {
        bool busy;
        bool controlsDisabled;
        bool gridEnabled;
        int cursor;
    };
    QList<Seen> seen;
    bool sorting = false;
    QTimer probe;
    probe.setInterval(0);
    // Takes samples only while `sorting` is set. A cursor value of -1 means that no override
    // cursor was in force.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (sorting)
            seen << Seen{m_form->isBusy(), guitest::pageButtonsDisabled(*m_form), grid->isEnabled(),
                         QApplication::overrideCursor() ? int(QApplication::overrideCursor()->shape()) : -1};
    });
    probe.start();
    QHeaderView* header = grid->horizontalHeader();
    sorting = true;
    // The click goes to the header's viewport, a little inside the first title. The sort and its
    // full fetch run within this call, so `sorting` can be cleared right behind it.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    sorting = false;

    // An empty list would let the loop below pass without a single check.
    ASSERT_FALSE(seen.isEmpty()) << "no event was handled while the rows were fetched";
    // Each sample must show the busy state, unlike in the filter test, because nothing in this
    // call waits before the sort starts.
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.busy);
        EXPECT_TRUE(s.controlsDisabled);
        EXPECT_FALSE(s.gridEnabled);
        EXPECT_EQ(s.cursor, int(Qt::WaitCursor));
    }
    // Sorted ascending by the server, every row fetched, the grid at the top.
    EXPECT_TRUE(m_dm->adoqLOGT.sql().endsWith(u" order by LOGT_ID asc"_s))
        << m_dm->adoqLOGT.sql().toStdString();
    EXPECT_FALSE(m_dm->adoqLOGT.canFetchMore());
    EXPECT_EQ(grid->dataset(), &m_dm->adoqLOGT);
    EXPECT_EQ(grid->gridModel()->rowCount(), 30000);
    EXPECT_EQ(grid->gridModel()->cellText(0, 0), u"1"_s);
    EXPECT_EQ(grid->currentIndex().row(), 0);
    // The wait cursor was taken off again; one left on the stack would stay over the whole
    // application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(m_form->isBusy());
    EXPECT_TRUE(guitest::pageButtonsEnabled(*m_form));
    EXPECT_TRUE(grid->isEnabled());
    EXPECT_TRUE(m_dialogs.boxes().empty()) << boxTexts().join(u'|').toStdString();
}

TEST_F(LogPagesTest, EscDuringATitleSortKeepsTheSortedRowsSoFarAndTheWindowUsable)
{
    create(iniBytes(longLog(), s_db->archive));
    click("LookOutButton12");
    TDBSelGrid* grid = m_form->DBSelGrid2;
    settledRows(grid);
    QHeaderView* header = grid->horizontalHeader();
    // Used twice: the first click on the title sorts ascending, the next one descending.
    const auto clickTitle = [&] {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    };

    // Esc once the first rows of the sorted result have come.
    int stoppedAt = -1;
    // The signal comes during the fetch, so the key arrives while the sort is still at work.
    // `stoppedAt` is set before the key is sent, and its new value keeps later reports from
    // sending another.
    QObject::connect(grid, &TDBSelGrid::sortFetched, m_form.get(), [&](int rows) {
        if (stoppedAt < 0 && rows > 0) {
            stoppedAt = rows;
            QTest::keyClick(m_form.get(), Qt::Key_Escape);
        }
    });
    clickTitle();
    // Without a report no Esc was sent, and the checks below would describe an ordinary sort.
    ASSERT_GT(stoppedAt, 0) << "no rows were reported while they were fetched";

    // The new ordering with the rows fetched so far; the rest only as the operator scrolls.
    EXPECT_TRUE(m_dm->adoqLOGT.sql().endsWith(u" order by LOGT_ID asc"_s))
        << m_dm->adoqLOGT.sql().toStdString();
    EXPECT_EQ(grid->dataset(), &m_dm->adoqLOGT);
    EXPECT_TRUE(m_dm->adoqLOGT.canFetchMore());
    // Read at once without letting the grid settle, which could fetch more rows.
    const int shown = grid->gridModel()->rowCount();
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 30000);
    EXPECT_EQ(grid->gridModel()->cellText(0, 0), u"1"_s);
    // The ids have no gap and the order is ascending, so with n rows shown the last one has id n:
    // 500 rows would end with 500. This shows that the part kept is the unbroken beginning of the
    // sorted log.
    EXPECT_EQ(grid->gridModel()->cellText(shown - 1, 0), QString::number(shown));
    EXPECT_EQ(grid->currentIndex().row(), 0);
    // The window as before, no box, no stop left over.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(m_form->isBusy());
    EXPECT_FALSE(m_form->isStoppable());
    // A stop request still standing would break off the next long operation, the second sort below
    // among them.
    EXPECT_FALSE(os::StopRequest::requested());
    EXPECT_TRUE(guitest::pageButtonsEnabled(*m_form));
    EXPECT_TRUE(grid->isEnabled());
    EXPECT_TRUE(m_dialogs.boxes().empty()) << boxTexts().join(u'|').toStdString();

    // The next click sorts the other way round, through to the end.
    stoppedAt = 0;
    // `stoppedAt` is 0 now and no longer below zero, so the connected handler sends no Esc and
    // this sort runs to its end.
    clickTitle();
    EXPECT_TRUE(m_dm->adoqLOGT.sql().endsWith(u" order by LOGT_ID desc"_s))
        << m_dm->adoqLOGT.sql().toStdString();
    EXPECT_FALSE(m_dm->adoqLOGT.canFetchMore());
    EXPECT_EQ(grid->gridModel()->rowCount(), 30000);
    EXPECT_EQ(grid->gridModel()->cellText(0, 0), u"30000"_s);
    EXPECT_TRUE(guitest::pageButtonsEnabled(*m_form));
    EXPECT_TRUE(m_dialogs.boxes().empty()) << boxTexts().join(u'|').toStdString();
}

TEST_F(LogPagesTest, EscDuringAnExportRemovesItsFileOpensNothingAndSaysSo)
{
    // TEMP points to an empty folder of this test, so whatever the export writes there can be
    // seen, and so can its removal. The old value is read before it is replaced.
    testenv::TempDir temp;
    const QByteArray savedTemp = qgetenv("TEMP");
    const bool hadTemp = qEnvironmentVariableIsSet("TEMP");
    qputenv("TEMP", QFile::encodeName(temp.path()));
    // Restores TEMP on each way out, including an ASSERT that ends the test early. A variable that
    // was not set is removed again, as an empty one would not be the same. Being declared after
    // `temp`, it runs before that folder goes.
    struct RestoreTemp
    {
        QByteArray saved;
        bool had;
        ~RestoreTemp()
        {
            if (had)
                qputenv("TEMP", saved);
            else
                qunsetenv("TEMP");
        }
    } restoreTemp{savedTemp, hadTemp};
    os::RecordingShell shell;
    create(iniBytes(longLog(), s_db->archive));
    click("LookOutButton12");
    TDBSelGrid* grid = m_form->DBSelGrid2;
    settledRows(grid);
    // Hidden and system entries are listed too, so nothing the export leaves can escape the check.
    const auto tempEntries = [&] {
        return QDir(temp.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };

    // Esc once the export's file is being written (its private folder stands).
    bool sent = false;
    QTimer poll;
    // Runs on each turn of the loop that the export allows and sends Esc once, as soon as the
    // first entry appears in the folder.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!sent && !tempEntries().isEmpty()) {
            sent = true;
            QTest::keyClick(m_form.get(), Qt::Key_Escape);
        }
    });
    poll.start(0);
    // Ctrl+C on the grid starts the export, which runs within the key call; the timer can be
    // stopped right after it.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    poll.stop();
    // If Esc was never sent, the empty folder below would prove nothing.
    ASSERT_TRUE(sent);

    EXPECT_TRUE(tempEntries().isEmpty()) << tempEntries().join(u' ').toStdString();
    // An export that was broken off must not hand its file to the shell to be opened.
    EXPECT_TRUE(shell.requests().empty());
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{
                  {BoxKind::Message, u"Az exportálást megszakította a felhasználó."_s, Buttons::Ok}}));
    EXPECT_FALSE(m_form->isBusy());
    // The request was used up by this export, so the next long operation starts without it.
    EXPECT_FALSE(os::StopRequest::requested());
    EXPECT_TRUE(guitest::pageButtonsEnabled(*m_form));
    EXPECT_TRUE(grid->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(LogPagesTest, NaploShowsTheCurrentLogNewestFirst)
{
    // A main database of its own, since rows of its log are added and deleted below.
    const QString main = freshMain();
    create(iniBytes(main, s_db->archive));
    m_form->showPage(TformDorvak100::pgKDService);
    click("LookOutButton12");
    EXPECT_EQ(m_form->Notebook1->currentWidget()->objectName(), u"Naplo"_s);
    TDBSelGrid* grid = m_form->DBSelGrid2;
    EXPECT_EQ(settledRows(grid), 3);
    EXPECT_EQ(captions(grid), (QStringList{u"LOGT_ID"_s, u"LOGT_TIMESTAMP"_s, u"LOGT_USER"_s, u"LOGT_MODUL"_s,
                                           u"LOGT_SZOVEG"_s}));
    EXPECT_EQ(column(grid, 0), (QStringList{u"3"_s, u"2"_s, u"1"_s}));
    EXPECT_EQ(column(grid, 4), (QStringList{u"Feladójegyzék nyomtatása"_s,
                                            u"Irat iktatva: IKT-1 (Kőszegi Ödön)"_s, u"Bejelentkezés"_s}));

    // One row comes and one goes, so the count stays at three and only the ids can tell whether
    // the log was read again.
    testenv::isql(main, u"insert into logt values (4, '2026-12-21 10:00:00', 'admin', 'IKTATO', 'Új sor');\n"
                        "delete from logt where logt_id = 1;\ncommit;\n"_s);
    // Still the rows it read.
    EXPECT_EQ(column(grid, 0), (QStringList{u"3"_s, u"2"_s, u"1"_s}));
    // Unlike the service page, which leaves an open log as it is, this button reads the log anew
    // at each press: rows 3, 2, 1 become 4, 3, 2.
    click("LookOutButton12");
    EXPECT_EQ(settledRows(grid), 3);
    EXPECT_EQ(column(grid, 0), (QStringList{u"4"_s, u"3"_s, u"2"_s}));
    EXPECT_EQ(grid->gridModel()->cellText(0, 4), u"Új sor"_s);
    EXPECT_TRUE(m_dialogs.boxes().empty()) << boxTexts().join(u'|').toStdString();
}

} // namespace
