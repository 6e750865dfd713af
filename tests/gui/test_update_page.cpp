// The page "Update" of the main window against the private server: its controls, the list
// over the update table (shown anew after each change the page makes), an upload from the file
// dialog with the window live and the navigation disabled, and the rollback with its question.

#include "GuiSupport.h"

#include "app/LookOutBar.h"
#include "app/uform100.h"
#include "data/udmDorvak.h"
#include "grid/DatasetModel.h"
#include "grid/gui/DBSelGrid_un.h"
#include "platform/ui/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <memory>

using Box = ui::ScriptedDialogs::Box;
using ui::Answer;
using ui::BoxKind;
using ui::Buttons;

namespace {

// The key is name and status together, so one file can have a "new" and an "old" row side by side.
// Both words fill the char(3) column exactly, so no padding gets into the expected strings.
const QString kTable =
    QStringLiteral("create table updf (updf_filename varchar(100) not null, updf_status char(3), updf_md5 "
                   "varchar(100), updf_blob blob, primary key (updf_filename, updf_status));\ncommit;\n");

// The databases are made once for the suite, while the table, the data module and the window are
// made anew for each test. create() is not part of SetUp, so a test can fill the table before the
// window opens.
class UpdatePageTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_db = new testenv::KovadorDatabases; }
    static void TearDownTestSuite()
    {
        delete s_db;
        s_db = nullptr;
    }
    void SetUp() override
    {
        // Every test starts without the table; the window is made after, so nobody holds it.
        testenv::isql(s_db->main,
                      QStringLiteral("set term ^;\nexecute block as begin if (exists(select 1 from "
                                     "rdb$relations where rdb$relation_name = 'UPDF')) then execute "
                                     "statement 'drop table updf'; end^\nset term ;^\ncommit;\n"));
    }
    void TearDown() override
    {
        // The window goes before the data module it works with. Both have to be gone before the
        // next SetUp drops the table, since a connection still using it could block the drop.
        m_form.reset();
        m_dm.reset();
    }

    // Brings the program up as far as its main window. The ini file is written before the data
    // module is built on the same folder, and the global dmDorvak is set before the window is
    // made.
    void create()
    {
        m_folder.writeIni(guitest::databaseIni(s_db->main, s_db->archive));
        m_dm = std::make_unique<TdmDorvak>(m_folder.path());
        dmDorvak = m_dm.get();
        m_form = std::make_unique<TformDorvak100>();
        // Has to exist before show(), because the licence question comes up while the window is
        // being shown. The count is read straight after, so the question must have been answered
        // by then.
        guitest::LicenceAnswerer answerer(guitest::acceptLicence);
        m_form->show();
        ASSERT_EQ(answerer.seen(), 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
        // Forgets what was recorded during the start, so the tests count only the boxes they cause
        // themselves.
        m_dialogs.clear();
    }
    // A wrong name fails the test here with that name in the message, but null is still returned
    // to the caller.
    QWidget* widget(const char* name) const
    {
        auto* w = m_form->findChild<QWidget*>(QString::fromUtf8(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void click(const char* name) const { QTest::mouseClick(widget(name), Qt::LeftButton); }
    // Opening for writing empties an existing file, so a second call with the same name gives the
    // same path new content. The file is closed on return, before the page reads it.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = m_folder.file(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path;
    }
    /// The rows of the table as name/status/md5/size, in the list's order.
    QStringList tableRows() const
    {
        // In list mode isql prints each row as the column name and its value, such as "R
        // kd.exe/new/AB/5", and the filter below keeps only those lines. A null in one of the
        // parts makes the joined string null, so rows without a blob can't be compared this way.
        const QString out = testenv::isql(
            s_db->main,
            QStringLiteral("set list on;\nselect trim(updf_filename) || '/' || updf_status || '/' || "
                           "updf_md5 || '/' || octet_length(updf_blob) as r from updf order by "
                           "updf_status, updf_filename;\n"));
        QStringList rows;
        for (const QString& line : out.split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("R ")))
                rows << line.mid(2).trimmed();
        return rows;
    }
    /// What the grid shows, row by row, its cells joined with "|".
    QStringList gridRows() const
    {
        // The model takes its rows from the dataset in portions. Without fetching to the end,
        // rowCount() would cover only the part read so far.
        grid::DatasetModel* model = m_form->DBSelGrid4->gridModel();
        while (model->canFetchMore({}))
            model->fetchMore({});
        QStringList rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c)
                cells << model->data(model->index(r, c)).toString().trimmed();
            rows << cells.join(QLatin1Char('|'));
        }
        return rows;
    }
    /// The navigation and the page's own controls take input again.
    bool controlsEnabled() const
    {
        return m_form->JvLookOut1->isEnabled() && m_form->SpeedButton6->isEnabled() &&
               m_form->SpeedButton11->isEnabled() && m_form->DBSelGrid4->isEnabled() && !m_form->isBusy();
    }
    // The digest as the table keeps it: 32 hexadecimal digits in capitals.
    static QString md5(const QByteArray& b)
    {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex().toUpper());
    }

    static inline testenv::KovadorDatabases* s_db = nullptr;
    // Declared before the data module and the window, so the folder outlives both of them when the
    // fixture is destroyed.
    guitest::ProgramFolder m_folder;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
    std::unique_ptr<TformDorvak100> m_form;
};

TEST_F(UpdatePageTest, TheNavigationShowsTheListOfTheTable)
{
    // The rows go in out of order, with "old" first and "kd.exe" before "Alap.dll", so the order
    // checked below can't come from the order of insertion.
    testenv::isql(s_db->main,
                  kTable + QStringLiteral("insert into updf values ('kd.exe', 'old', 'AA', null);\n"
                                          "insert into updf values ('kd.exe', 'new', 'BB', null);\n"
                                          "insert into updf values ('Alap.dll', 'new', 'CC', null);\n"
                                          "commit;\n"));
    create();
    EXPECT_EQ(m_form->Notebook1->widget(TformDorvak100::pgUpdate)->objectName(), QStringLiteral("Update"));
    EXPECT_EQ(m_form->SpeedButton11->text(), QStringLiteral("Szerver állományok visszaállítása"));
    EXPECT_EQ(m_form->SpeedButton6->text(), QStringLiteral("Fájl feltöltése az adatbázisba"));
    EXPECT_EQ(m_form->GroupBox4->title(), QStringLiteral(" Állományok a  frissítés táblában "));
    EXPECT_EQ(m_form->DBSelGrid4->parentWidget(), m_form->GroupBox4);

    click("LookOutButton11");
    EXPECT_EQ(m_form->currentPage(), TformDorvak100::pgUpdate);
    EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    grid::DatasetModel* model = m_form->DBSelGrid4->gridModel();
    // Name, status and digest only; the blob has no column in the list.
    ASSERT_EQ(model->columnCount(), 3);
    const QStringList titles{QStringLiteral("Fájl neve"), QStringLiteral("Verzió"), QStringLiteral("Hash")};
    const int widths[] = {200, 80, 250};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), titles[c]);
        EXPECT_EQ(m_form->DBSelGrid4->horizontalHeader()->sectionSize(c), widths[c]);
    }
    // Ordered by version, then by name.
    EXPECT_EQ(gridRows(), (QStringList{QStringLiteral("Alap.dll|new|CC"), QStringLiteral("kd.exe|new|BB"),
                                       QStringLiteral("kd.exe|old|AA")}))
        << gridRows().join(QLatin1Char(' ')).toStdString();
}

TEST_F(UpdatePageTest, WithoutTheTableTheListStaysEmptyWithoutAWord)
{
    // SetUp has dropped the table and nothing makes it here, so opening the page meets a database
    // without it.
    create();
    click("LookOutButton11");
    EXPECT_EQ(m_form->currentPage(), TformDorvak100::pgUpdate);
    EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_form->DBSelGrid4->gridModel()->rowCount(), 0);
    EXPECT_TRUE(controlsEnabled());
}

TEST_F(UpdatePageTest, ALargeUploadKeepsTheWindowLiveWithTheNavigationDisabled)
{
    create();
    click("LookOutButton11");
    // The size is 40 * 1048576 + 17 = 41,943,057 bytes: forty full chunks of 1 MiB and a short one
    // of 17 bytes, so the last partial chunk is covered too.
    QByteArray big(40 * 1048576 + 17, Qt::Uninitialized);
    // The fixed seed gives the same data on each run. Filling goes by four-byte words, 10,485,764
    // of them, which covers all but the last byte. The expected digest is taken from this same
    // array, so it fits whatever that byte holds.
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    const QString path = write(QStringLiteral("KovadorSetup.exe"), big);

    struct Seen
    {
        bool busy;
        bool barEnabled;
        bool uploadEnabled;
        bool rollbackEnabled;
    };
    QList<Seen> seen;
    // Samples count only while the click below is being handled. Before and after it the page is
    // idle, and a sample from then would report controls that are rightly enabled.
    bool uploading = false;
    QTimer probe;
    // With a zero interval the timer fires whenever the event loop gets a turn, so the number of
    // samples shows how often the upload let events through.
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (uploading)
            seen << Seen{m_form->isBusy(), m_form->JvLookOut1->isEnabled(), m_form->SpeedButton6->isEnabled(),
                         m_form->SpeedButton11->isEnabled()};
    });
    probe.start();
    // The scripted answer has to be waiting before the click, since the file question is asked
    // inside it.
    m_dialogs.setNextFileName(path);
    uploading = true;
    // Returns only when the upload is over, so the table can be checked right after it.
    click("SpeedButton6");
    uploading = false;

    EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_dialogs.fileQuestions().size(), 1);
    EXPECT_EQ(tableRows(),
              QStringList{QStringLiteral("KovadorSetup.exe/new/%1/%2").arg(md5(big)).arg(big.size())});
    EXPECT_TRUE(controlsEnabled());
    // The 41 chunks each let events through, the hashing's and the upload's.
    ASSERT_GE(seen.size(), 40) << "the window was not live during the upload";
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.busy);
        EXPECT_FALSE(s.barEnabled);
        EXPECT_FALSE(s.uploadEnabled);
        EXPECT_FALSE(s.rollbackEnabled);
    }
}

TEST_F(UpdatePageTest, UploadsFromTheDialogAndItsBoxes)
{
    create();
    // Cancelled: nothing asked of the server, nothing shown.
    m_dialogs.setNextCancel();
    click("SpeedButton6");
    EXPECT_TRUE(m_dialogs.boxes().empty());

    // The first upload makes the table, and the list shows it at once.
    const QString kd = write(QStringLiteral("kd.exe"), "first");
    m_dialogs.setNextFileName(kd);
    click("SpeedButton6");
    EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    // The last part is the size of the blob: "first" has 5 bytes.
    EXPECT_EQ(tableRows(), QStringList{QStringLiteral("kd.exe/new/%1/5").arg(md5("first"))});
    EXPECT_EQ(gridRows(), QStringList{QStringLiteral("kd.exe|new|%1").arg(md5("first"))});
    // The upload alone has filled the list by now. Going to the page reads the table again and
    // must give the same single row, not a second copy of it.
    click("LookOutButton11");
    EXPECT_EQ(gridRows(), QStringList{QStringLiteral("kd.exe|new|%1").arg(md5("first"))});

    // A file that can't be read: the general error box with its name, nothing changed.
    const QString missing = m_folder.file(QStringLiteral("nincs.exe"));
    // The scripted dialog hands over the name as it is, so the missing file is first noticed when
    // the page tries to read it.
    m_dialogs.setNextFileName(missing);
    click("SpeedButton6");
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Error);
    EXPECT_EQ(m_dialogs.boxes()[0].text, QStringLiteral("A fájl nem olvasható: ") + missing +
                                             QStringLiteral(" (a fájl vagy a mappája nem létezik)"));
    EXPECT_EQ(tableRows(), QStringList{QStringLiteral("kd.exe/new/%1/5").arg(md5("first"))});
    EXPECT_TRUE(controlsEnabled());

    // A second version, then the rollback: asked first, told after.
    write(QStringLiteral("kd.exe"), "second");
    // Removes the error box of the missing file, so the full list of boxes compared further down
    // starts here.
    m_dialogs.clear();
    m_dialogs.setNextFileName(kd);
    click("SpeedButton6");
    EXPECT_EQ(tableRows(), (QStringList{QStringLiteral("kd.exe/new/%1/6").arg(md5("second")),
                                        QStringLiteral("kd.exe/old/%1/5").arg(md5("first"))}));
    const QStringList both{QStringLiteral("kd.exe|new|%1").arg(md5("second")),
                           QStringLiteral("kd.exe|old|%1").arg(md5("first"))};
    EXPECT_EQ(gridRows(), both);
    m_dialogs.setNextAnswer(Answer::No);
    click("SpeedButton11");
    // After a No both versions are still there, in the table and in the list.
    EXPECT_EQ(tableRows().size(), 2);
    EXPECT_EQ(gridRows(), both);
    m_dialogs.setNextAnswer(Answer::Yes);
    click("SpeedButton11");
    const Box ask{BoxKind::Confirmation, QStringLiteral("Valóban visszaállítja az előző verziót?"),
                  Buttons::YesNo};
    // The first question was answered with No and brought nothing more. The second, answered with
    // Yes, is followed by the message. The upload before them added no box.
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{
                  ask, ask, {BoxKind::Message, QStringLiteral("A visszaállítás megtortént!"), Buttons::Ok}}));
    // The "new" row with 6 bytes is gone, and the "old" one with 5 bytes has become "new".
    EXPECT_EQ(tableRows(), QStringList{QStringLiteral("kd.exe/new/%1/5").arg(md5("first"))});
    // The rolled-back digest, not the one the rollback removed.
    EXPECT_EQ(gridRows(), QStringList{QStringLiteral("kd.exe|new|%1").arg(md5("first"))});
    // A second rollback empties the table and the list.
    m_dialogs.setNextAnswer(Answer::Yes);
    // Only a "new" row is left, with no "old" one to take its place, so this rollback removes the
    // file altogether.
    click("SpeedButton11");
    EXPECT_TRUE(tableRows().isEmpty());
    EXPECT_TRUE(gridRows().isEmpty()) << gridRows().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(controlsEnabled());
}

} // namespace
