// The data grid offscreen over the private server: its model under Qt's model checker, rows
// fetched as the view needs them, the painted band and highlight read back from the screen,
// the text's place in a cell, the keys, the wheel, the title-click sort and the progress
// window of the spreadsheet export.

#include "app/ProgressWindowPort.h"
#include "app/uformProcess.h"
#include "grid/DatasetModel.h"
#include "grid/gui/DBSelGrid_un.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/os/Clock.h"
#include "platform/os/RecordingShell.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <memory>
#include <set>

namespace {

// Each test gets its own connection, read-only cursor query and grid, over one database that the
// suite builds once, so rows committed there are shared by the tests. A test opens SQL on the
// query, drives the grid through its model or through synthetic events, and reads the outcome from
// the query's state, the model, the painted pixels, the recorded shell requests or the scripted
// dialogs. In the table "many" a row can be worked out from its id, which is what lets the
// expected texts be written as plain numbers. Process-wide state that a test changes, such as TEMP
// or the fixed clock, is put back inside that test.
constexpr int kManyRows = 3000;

/// Collects the warnings Qt's model checker gives.
class ModelWarnings final
{
public:
    // Qt takes a plain function pointer as its handler, so the lambda cannot capture the object
    // and reaches the list through a static pointer. That allows one live instance at a time.
    ModelWarnings()
    {
        s_seen = &m_seen;
        m_previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
                // Debug and info messages are dropped, anything graver is kept. Nothing is passed
                // on to the previous handler, so a message shows up in a test's output only if the
                // test prints seen().
                if (type != QtDebugMsg && type != QtInfoMsg && s_seen)
                    *s_seen << text;
            });
    }
    ~ModelWarnings()
    {
        // The old handler goes back before the pointer is cleared, so the lambda is out of use by
        // the time its list disappears.
        qInstallMessageHandler(m_previous);
        s_seen = nullptr;
    }
    const QStringList& seen() const { return m_seen; }

private:
    static inline QStringList* s_seen = nullptr;
    QStringList m_seen;
    QtMessageHandler m_previous;
};

class DBSelGridTest : public ::testing::Test
{
protected:
    // Runs once for the whole suite. The tables are committed through isql, so the connection each
    // test opens later sees them.
    static void SetUpTestSuite()
    {
        s_dir = new testenv::TempDir;
        s_path = s_dir->file(QStringLiteral("grid.fdb"));
        testenv::createMainDatabase(s_path);
        // The tables are committed before the block that fills them, because Firebird cannot
        // compile statements against tables whose creation is still uncommitted. The block has
        // semicolons inside, hence the switch of terminator to ^ and back. Its loop gives row 42
        // as (42, 'sor 42', 420).
        testenv::isql(s_path,
                      QStringLiteral("create table many (id integer not null primary key, nev varchar(20), "
                                     "osszeg integer);\n"
                                     "create table sample (id integer, nev varchar(20), osszeg integer);\n"
                                     "commit;\n"
                                     "set term ^;\n"
                                     "execute block as declare i integer = 1; begin\n"
                                     "  while (i <= %1) do begin\n"
                                     "    insert into many values (:i, 'sor ' || :i, :i * 10); i = i + 1;\n"
                                     "  end\n"
                                     "end^\n"
                                     "set term ;^\n"
                                     "insert into sample values (1, 'Kőszegi Ödön', 1000);\n"
                                     "insert into sample values (2, 'ab', 2);\n"
                                     "insert into sample values (3, 'árvíztűrő', 30);\n"
                                     "insert into sample values (4, 'cd', 444);\n"
                                     "commit;\n")
                          .arg(kManyRows));
    }
    static void TearDownTestSuite()
    {
        // The database file lives in the temporary directory, so it is dropped before the
        // directory object is deleted.
        testenv::dropDatabase(s_path);
        delete s_dir;
        s_dir = nullptr;
    }

    // The grid is bound while the query is still closed, so a later open() in a test reaches the
    // grid through the binding alone. The height of 300 pixels is what the first-screen test
    // counts its rows from.
    void SetUp() override
    {
        m_conn.setParams(testenv::params(s_path));
        m_conn.open();
        m_query = std::make_unique<db::Query>(&m_conn);
        m_query->setReadOnlyCursor(true);
        m_grid = std::make_unique<TDBSelGrid>();
        m_grid->resize(420, 300);
        m_grid->setDataset(m_query.get());
    }
    void TearDown() override
    {
        // The grid goes first, then the query it was bound to, then the connection the query was
        // built on.
        m_grid.reset();
        m_query.reset();
        m_conn.close();
    }

    // Any column or filter set up beforehand stays in place; this touches just the text and the
    // open state.
    void open(const QString& sql)
    {
        m_query->setSql(sql);
        m_query->open();
    }
    void showGrid()
    {
        m_grid->show();
        // A failed ASSERT returns from this helper and not from the test that called it, so the
        // test's later checks still run and may fail as a consequence.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_grid.get()));
        QApplication::processEvents();
    }
    // The viewport is grabbed, not the whole widget, so pixel positions agree with the rectangles
    // from cell(), which are in viewport coordinates too.
    QImage screen() { return m_grid->viewport()->grab().toImage(); }
    QRect cell(int row, int column) { return m_grid->visualRect(m_grid->model()->index(row, column)); }
    // qRgb sets the alpha byte to FF, which is why the comparisons mask both sides with 0xFFFFFF.
    static QRgb rgb(int r, int g, int b) { return qRgb(r, g, b); }

    static inline testenv::TempDir* s_dir = nullptr;
    static inline QString s_path;
    db::Connection m_conn;
    std::unique_ptr<db::Query> m_query;
    std::unique_ptr<TDBSelGrid> m_grid;
};

TEST_F(DBSelGridTest, ModelPassesQtsCheckerThroughOpenFetchFilterAndClose)
{
    ModelWarnings warnings;
    grid::DatasetModel* model = m_grid->gridModel();
    // In Warning mode the checker logs a broken model rule instead of failing, and the collector
    // picks the text up. The collector is declared first so that it outlives the checker.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(model->columnCount(), 0);
    open(QStringLiteral("select * from many order by id"));
    EXPECT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ID"));
    // Rows arrive in batches, so the loop can overshoot 500; the check below it therefore asks for
    // at least that many.
    while (model->canFetchMore({}) && model->rowCount() < 500)
        model->fetchMore({});
    EXPECT_GE(model->rowCount(), 500);
    // Model rows count from 0 and ids from 1, so row 41 holds id 42, with 'sor 42' and 42 * 10 =
    // 420.
    EXPECT_EQ(model->data(model->index(41, 1)).toString(), QStringLiteral("sor 42"));
    EXPECT_EQ(model->data(model->index(41, 2)).toString(), QStringLiteral("420"));
    EXPECT_EQ(model->data(model->index(41, 2), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
              Qt::AlignRight);
    // last() fetches on the query behind the model's back; syncRows() then brings the model's row
    // count up to what the query holds.
    m_query->last();
    model->syncRows();
    EXPECT_EQ(model->rowCount(), kManyRows);
    EXPECT_FALSE(model->canFetchMore({}));

    // The filter keeps ids 100, 200 and so on up to 3000, which makes 3000 / 100 = 30 rows with id
    // 100 on top. The test calls datasetChanged() itself after each switch of the filter, and
    // switching it off brings all rows back without reopening the query.
    m_query->setFilter([](const db::Record& r) { return r.value(0).toInt() % 100 == 0; });
    m_query->setFiltered(true);
    m_grid->datasetChanged();
    EXPECT_EQ(model->rowCount(), kManyRows / 100);
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), QStringLiteral("100"));
    m_query->setFiltered(false);
    m_grid->datasetChanged();
    EXPECT_EQ(model->rowCount(), kManyRows);

    // Three kinds of column: one with a title of its own, one with a title but no field, whose
    // cells read as empty text, and one with a field but no title, which falls back on the field's
    // name. Field names given in lower case find the upper-case fields.
    std::vector<grid::GridColumn> cols(3);
    cols[0].fieldName = QStringLiteral("nev");
    cols[0].title = QStringLiteral("Név");
    cols[1].title = QStringLiteral("Nincs mező");
    cols[2].fieldName = QStringLiteral("id");
    m_grid->setColumns(cols);
    EXPECT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Név"));
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("ID"));
    EXPECT_EQ(model->data(model->index(0, 1)).toString(), QString());

    m_query->close();
    EXPECT_EQ(model->rowCount(), 0);
    open(QStringLiteral("select * from sample"));
    EXPECT_GE(model->rowCount(), 1);
    // Here the grid outlives the query, the reverse of the order in TearDown, whose own reset of
    // the query then finds null and does nothing.
    m_query.reset(); // a dataset that goes away unbinds itself
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(m_grid->dataset(), nullptr);
    // Checked last, so it covers the open, the fetches, the filter, the column change, the close
    // and the loss of the dataset.
    EXPECT_TRUE(warnings.seen().isEmpty()) << warnings.seen().join(QLatin1Char('\n')).toStdString();
}

TEST_F(DBSelGridTest, OpensOverManyRowsWithOnlyTheFirstScreenAndFetchesOnScrolling)
{
    open(QStringLiteral("select * from many order by id desc"));
    showGrid();
    const int first = m_query->fetchedCount();
    // In whole numbers 300 / 17 - 2 is 15: the rows that fit the height, less some room for the
    // title row. The upper limit of 200 shows that the fetch stopped far short of 3000.
    EXPECT_GT(first, 300 / 17 - 2);
    EXPECT_LT(first, 200);
    EXPECT_EQ(m_grid->model()->rowCount(), first);
    // The scroll bar's maximum follows the rows known so far. Reaching it makes the view fetch
    // more, which raises the maximum, so the second pass goes on to the new bottom.
    m_grid->verticalScrollBar()->setValue(m_grid->verticalScrollBar()->maximum());
    QApplication::processEvents();
    m_grid->verticalScrollBar()->setValue(m_grid->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_GT(m_query->fetchedCount(), first);
    EXPECT_LT(m_query->fetchedCount(), kManyRows);
}

TEST_F(DBSelGridTest, AFetchThatBreaksIsToldOnceAndStopsFetching)
{
    ui::ScriptedDialogs dialogs;
    // The server fails on the 2500th row, long after the first screen.
    const QString sql = QStringLiteral("select id, 1000 / (id - 2500) as q from many order by id");
    open(sql);
    grid::DatasetModel* model = m_grid->gridModel();
    // The open itself succeeds, because the division by zero comes with id 2500 and the first
    // batch ends well before it.
    EXPECT_TRUE(dialogs.boxes().empty());
    // The cap of 200 rounds keeps the test finite should canFetchMore() stay true after the error.
    for (int i = 0; i < 200 && model->canFetchMore({}); ++i)
        model->fetchMore({});
    // After the error the model says there is nothing more to fetch, although rows remain. This
    // keeps a view from asking again at each repaint and is why just one box is counted below.
    EXPECT_FALSE(model->canFetchMore({}));
    // Ids 1 to 2499 are the most that can arrive before the failing row.
    EXPECT_LT(model->rowCount(), 2500);
    EXPECT_GT(model->rowCount(), 64);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].kind, ui::BoxKind::Error);
    EXPECT_TRUE(dialogs.boxes()[0].text.contains(QStringLiteral("divi"), Qt::CaseInsensitive))
        << dialogs.boxes()[0].text.toStdString();
    // The rows that came stay readable; reopened, the query fetches again.
    EXPECT_EQ(model->data(model->index(9, 0)).toString(), QStringLiteral("10"));
    // The stop belongs to the broken result, not to the model for good: closing and opening the
    // same text clears it.
    m_query->close();
    open(sql);
    EXPECT_TRUE(model->canFetchMore({}));
}

TEST_F(DBSelGridTest, SettingsOfEveryGrid)
{
    // 52479 is 0x00CCFF with red in the lowest byte: red FF, green CC, blue 00. The painting test
    // expects this as (255, 204, 0).
    EXPECT_EQ(m_grid->rowColor(), 52479u);
    EXPECT_EQ(m_grid->defaultRowHeight(), 17);
    open(QStringLiteral("select * from sample"));
    // All four rows must be in the model before the height of row 3 can be asked for.
    m_query->last();
    m_grid->gridModel()->syncRows();
    EXPECT_EQ(m_grid->rowHeight(0), 17);
    EXPECT_EQ(m_grid->rowHeight(3), 17);
    const QFont title = m_grid->horizontalHeader()->font();
    // The outcome depends on the fonts of the machine. Where the family is missing, the header
    // must name some other font and not the absent one.
    if (QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"))) {
        EXPECT_EQ(title.family(), QStringLiteral("MS Sans Serif"));
        EXPECT_EQ(title.pointSize(), 8);
    } else {
        EXPECT_NE(title.family(), QStringLiteral("MS Sans Serif"));
    }
    // Columns as the update packages give them: widths and captions of their own.
    std::vector<grid::GridColumn> cols(3);
    cols[0] = {QStringLiteral("nev"), QStringLiteral("Fájl neve"), 200, {}, grid::clWindow};
    cols[1] = {QStringLiteral("osszeg"), QStringLiteral("Verzió"), 80, {}, grid::clWindow};
    cols[2] = {QStringLiteral("id"), QStringLiteral("Hash"), 250, {}, grid::clWindow};
    m_grid->setColumns(cols);
    EXPECT_EQ(m_grid->columnWidth(0), 200);
    EXPECT_EQ(m_grid->columnWidth(1), 80);
    EXPECT_EQ(m_grid->columnWidth(2), 250);
    EXPECT_EQ(m_grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Fájl neve"));
    // They stay when the query is opened again.
    m_query->close();
    open(QStringLiteral("select * from sample"));
    EXPECT_EQ(m_grid->columnWidth(0), 200);
    EXPECT_EQ(m_grid->columnWidth(2), 250);
}

TEST_F(DBSelGridTest, ColumnsWithoutAGivenWidthShowTheirTitleAndTheirUsualValueWithinACap)
{
    // The values are long ones for their types, so a width guessed too small would cut them. The
    // table is added to the shared database under a name the other tests do not use, and is
    // committed before the query opens. The %1 becomes 500 letters M, far past the cap.
    testenv::isql(
        s_path,
        QStringLiteral("create table kinds (kelt timestamp, nap date, ido time, sorszam integer, "
                       "kicsi smallint, nagy bigint, osszeg numeric(15,2), arany double precision, "
                       "egy_nagyon_hosszu_oszlopnev varchar(3), hosszu varchar(500), jegyzet blob sub_type "
                       "text);\ncommit;\n"
                       "insert into kinds values ('2026-12-21 10:00:59', '2026-12-21', '23:59:58', "
                       "-2147483648, -32768, -9223372036854775807, -1234567890123.45, "
                       "-0.123456789012345, 'WWW', '%1', 'x');\ncommit;\n")
            .arg(QString(500, QLatin1Char('M'))));
    open(QStringLiteral("select * from kinds"));
    showGrid();
    const QFontMetrics metrics(m_grid->font());
    // The cap is 40 average characters plus 4 pixels; with an average of 6 pixels that is 244.
    const int cap = 40 * metrics.averageCharWidth() + 4;
    struct Case
    {
        const char* field;
        bool wholeValue; // false: the value is longer than the cap
    };
    // The order is that of the table's columns, since the query selects * and the loop matches
    // titles by position. EGY_NAGYON_HOSSZU_OSZLOPNEV holds a value of three letters, so there it
    // is the title that sets the width.
    const Case cases[] = {{"KELT", true},    {"NAP", true},    {"IDO", true},
                          {"SORSZAM", true}, {"KICSI", true},  {"NAGY", true},
                          {"OSSZEG", true},  {"ARANY", true},  {"EGY_NAGYON_HOSSZU_OSZLOPNEV", true},
                          {"HOSSZU", false}, {"JEGYZET", true}};
    ASSERT_EQ(m_grid->model()->columnCount(), int(std::size(cases)));
    QHeaderView* header = m_grid->horizontalHeader();
    for (int c = 0; c < int(std::size(cases)); ++c) {
        SCOPED_TRACE(cases[c].field);
        ASSERT_EQ(m_grid->model()->headerData(c, Qt::Horizontal).toString(),
                  QString::fromUtf8(cases[c].field));
        const QString value = m_grid->gridModel()->cellText(0, c);
        // The value is measured against the cell's rectangle and the title against the header
        // section, because a grid line can make the cell a little narrower than its section.
        const int cellWidth = cell(0, c).width();
        // The whole title shows.
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c));
        if (cases[c].wholeValue) {
            // 1 pixel before the text and 1 after it.
            EXPECT_GE(cellWidth, metrics.horizontalAdvance(value) + 2) << value.toStdString();
            EXPECT_LE(header->sectionSize(c), cap);
        } else {
            // A value longer than the cap gets exactly the cap, neither its full width nor less.
            EXPECT_EQ(header->sectionSize(c), cap);
        }
    }
    EXPECT_EQ(m_grid->gridModel()->cellText(0, 0), QStringLiteral("2026.12.21 10:00:59"));
}

TEST_F(DBSelGridTest, PaintsTheBandOnEvenRecordsAndTheHighlightOnSelection)
{
    open(QStringLiteral("select * from sample order by id"));
    std::vector<grid::GridColumn> cols(3);
    cols[0].fieldName = QStringLiteral("id"); // the window's colour: white here
    cols[1].fieldName = QStringLiteral("nev");
    cols[1].color = 0x00F0A0C0; // red C0, green A0, blue F0
    cols[2].fieldName = QStringLiteral("osszeg");
    cols[2].color = grid::clWhite;
    m_grid->setColumns(cols);
    // After its own painting of a cell the grid raises the column-cell drawing event.
    std::set<std::pair<int, int>> drawn;
    m_grid->OnDrawColumnCell = [&](QPainter&, const QRect& rect, int column, QStyle::State) {
        drawn.insert({rect.top(), column});
    };
    showGrid();
    // The current cell and the selection are cleared because their highlight would cover the
    // background colours read below.
    m_grid->clearSelection();
    m_grid->selectionModel()->clearCurrentIndex();
    QApplication::processEvents();
    // The expected colours of the id column hold only if the window's base colour is white, so
    // that is settled first.
    ASSERT_EQ(m_grid->palette().color(QPalette::Base), QColor(Qt::white));
    // Emptied so that the count covers a single painting. repaint() draws at once, whereas
    // update() would only queue it. Four records by three columns make 12 cells.
    drawn.clear();
    m_grid->viewport()->repaint();
    EXPECT_EQ(drawn.size(), 4u * 3);
    EXPECT_TRUE(drawn.count({cell(3, 1).top(), 1}));
    const QImage img = screen();
    // A pixel of each cell that no text reaches: the far side from its alignment, bottom row.
    auto background = [&](int row, int column) {
        const QRect r = cell(row, column);
        // Columns 0 and 2 are numbers, which stand at the right, so their left edge is sampled;
        // column 1 is text from the left, so its right edge is.
        const bool right = column != 1;
        return img.pixel(right ? r.left() : r.right(), r.bottom()) & 0xFFFFFF;
    };
    struct Case
    {
        int row, column;
        QRgb expected;
    };
    // Rows 1 and 3 are records 2 and 4, the banded ones. The band colour is ANDed with the
    // column's own, byte by byte: white gives FFCC00 itself, while C0A0F0 gives C0 & FF = C0, A0 &
    // CC = 80 and F0 & 00 = 00.
    const Case cases[] = {
        {0, 0, rgb(255, 255, 255)},    {1, 0, rgb(255, 204, 0)},      {2, 0, rgb(255, 255, 255)},
        {3, 0, rgb(255, 204, 0)},      {0, 1, rgb(0xC0, 0xA0, 0xF0)}, {1, 1, rgb(0xC0, 0x80, 0x00)},
        {3, 1, rgb(0xC0, 0x80, 0x00)}, {0, 2, rgb(255, 255, 255)},    {1, 2, rgb(255, 204, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(background(c.row, c.column), c.expected & 0xFFFFFF)
            << "row " << c.row << " column " << c.column;

    // A selected cell shows the highlight, banded record or not.
    const QColor highlight = m_grid->palette().color(QPalette::Highlight);
    // One plain and one banded record. The highlight stays on the current cell: column 2 of the
    // same record keeps its ordinary background.
    for (int row : {0, 1}) {
        m_grid->setCurrentIndex(m_grid->model()->index(row, 0));
        QApplication::processEvents();
        const QImage sel = screen();
        const QRect r = cell(row, 0);
        EXPECT_EQ(QColor(sel.pixel(r.left(), r.bottom())), highlight) << "row " << row;
        EXPECT_EQ(QColor(sel.pixel(cell(row, 2).left(), cell(row, 2).bottom())).rgb() & 0xFFFFFF,
                  row == 1 ? rgb(255, 204, 0) & 0xFFFFFF : rgb(255, 255, 255) & 0xFFFFFF);
    }
    // Another band colour is ANDed the same way.
    m_grid->setRowColor(0x00FF00FF); // magenta
    m_grid->selectionModel()->clearCurrentIndex();
    m_grid->clearSelection();
    QApplication::processEvents();
    EXPECT_EQ(screen().pixel(cell(1, 1).right(), cell(1, 1).bottom()) & 0xFFFFFF,
              rgb(0xC0, 0, 0xF0) & 0xFFFFFF);
}

TEST_F(DBSelGridTest, TextEndsOnePixelFromTheRightEdgeOrStartsOneFromTheLeft)
{
    open(QStringLiteral("select * from sample order by id"));
    // The same name appears in two columns so that its left and right placement can be compared.
    // Column 0 sets no alignment and gets the right one because its field is a number.
    std::vector<grid::GridColumn> cols(4);
    cols[0].fieldName = QStringLiteral("osszeg"); // a number: right
    cols[0].width = 90;
    cols[1].fieldName = QStringLiteral("nev");
    cols[1].alignment = Qt::AlignHCenter; // centred: drawn from the left
    cols[1].width = 120;
    cols[2].fieldName = QStringLiteral("nev");
    cols[2].alignment = Qt::AlignRight;
    cols[2].width = 120;
    cols[3].fieldName = QStringLiteral("id");
    cols[3].alignment = Qt::AlignLeft; // a number made left
    cols[3].width = 60;
    m_grid->setColumns(cols);
    showGrid();
    m_grid->clearSelection();
    m_grid->selectionModel()->clearCurrentIndex();
    QApplication::processEvents();
    // Row 0 is the first record and so carries no band; its background is white and any other
    // pixel must be text.
    const QImage img = screen();
    const QFontMetrics fm(m_grid->font());

    // The ink of a cell on its first record: leftmost and rightmost columns that are not white.
    auto ink = [&](int column) {
        const QRect r = cell(0, column);
        int left = -1, right = -1;
        for (int x = r.left(); x <= r.right(); ++x)
            for (int y = r.top(); y <= r.bottom(); ++y)
                if ((img.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) {
                    if (left < 0)
                        left = x;
                    right = x;
                    break;
                }
        return std::pair{left, right};
    };
    struct Case
    {
        int column;
        QString text;
        bool fromRight;
    };
    const Case cases[] = {{0, QStringLiteral("1000"), true},
                          {1, QStringLiteral("Kőszegi Ödön"), false},
                          {2, QStringLiteral("Kőszegi Ödön"), true},
                          {3, QStringLiteral("1"), false}};
    for (const Case& c : cases) {
        const QRect r = cell(0, c.column);
        const auto [left, right] = ink(c.column);
        ASSERT_GE(left, 0) << "column " << c.column;
        const QRect tight = fm.tightBoundingRect(c.text);
        // The pen position of the text. For a cell at x = 0 that is 89 wide and a text 28 wide,
        // the right-hand case gives 0 + 89 - 28 - 1 = 60: the text takes 60 to 87 and pixel 88
        // stays blank. The tight rectangle is relative to this point, so side bearings are allowed
        // for.
        const int origin = c.fromRight ? r.x() + r.width() - fm.horizontalAdvance(c.text) - 1 : r.x() + 1;
        EXPECT_EQ(left, origin + tight.left()) << "column " << c.column;
        // The last column of ink may be too faint to tell from white.
        EXPECT_LE(right, origin + tight.right()) << "column " << c.column;
        EXPECT_GE(right, origin + tight.right() - 1) << "column " << c.column;
        if (c.fromRight) {
            EXPECT_EQ(img.pixel(r.right(), r.center().y()) & 0xFFFFFF, 0xFFFFFFu) << "column " << c.column;
        }
    }
    // The top of the text is 1 pixel under the cell's top.
    const QRect r = cell(0, 1);
    int top = -1;
    // The outer loop ends through its own condition once top is set, since the break leaves only
    // the inner one.
    for (int y = r.top(); y <= r.bottom() && top < 0; ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) {
                top = y;
                break;
            }
    // The baseline lies at the cell's top plus 1 plus the ascent. The tight rectangle's top is
    // negative, measured upwards from the baseline, so adding it gives the first row of ink. One
    // pixel of tolerance allows for faint edges.
    EXPECT_NEAR(top, r.top() + 1 + fm.ascent() + fm.tightBoundingRect(QStringLiteral("Kőszegi Ödön")).top(),
                1);
}

TEST_F(DBSelGridTest, KeysExportSwallowOrPassOn)
{
    os::RecordingShell shell;
    ui::ScriptedDialogs dialogs;
    testenv::TempDir temp;
    const QByteArray savedTemp = qgetenv("TEMP");
    // TEMP points at the test's own directory during the exports and gets its old value back
    // further down.
    qputenv("TEMP", QFile::encodeName(temp.path()));
    open(QStringLiteral("select * from sample order by id"));
    showGrid();
    m_grid->setFocus();

    struct Case
    {
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        QString suffix;
    };
    // Ctrl decides the export; Shift or Alt held with it does not stop the key from working.
    const Case exports[] = {
        {Qt::ControlModifier, Qt::Key_E, QStringLiteral(".xlsx")},
        {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_E, QStringLiteral(".xlsx")},
        {Qt::ControlModifier | Qt::AltModifier, Qt::Key_C, QStringLiteral(".csv")},
        {Qt::ControlModifier, Qt::Key_C, QStringLiteral(".csv")},
    };
    int second = 0;
    for (const Case& c : exports) {
        // Each pass stands one second later, 15:00:00 to 15:00:03, so whatever an export takes
        // from the clock differs from the pass before.
        os::Clock::setFixed(QDateTime(QDate(2026, 12, 21), QTime(15, 0, second++)));
        shell.clear();
        QTest::keyClick(m_grid.get(), c.key, c.modifiers);
        ASSERT_EQ(shell.requests().size(), 1u) << c.suffix.toStdString();
        EXPECT_TRUE(shell.requests()[0].target.endsWith(c.suffix))
            << shell.requests()[0].target.toStdString();
        EXPECT_TRUE(QFile::exists(shell.requests()[0].target));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // The dataset stands at its end and the grid holds every row.
        EXPECT_TRUE(m_query->eof());
        EXPECT_EQ(m_grid->model()->rowCount(), 4);
        EXPECT_EQ(m_grid->currentIndex().row(), 3);
        // Back to the first record, so that the next export has to reach the end by itself.
        m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
    }
    EXPECT_TRUE(dialogs.boxes().empty());

    // An export that fails reports its error; the cursor is back first.
    m_query->close();
    shell.clear();
    // The address 1 is a marker that is never dereferenced. It is neither null nor a real cursor,
    // so finding null afterwards proves both that the callback ran and that no override cursor was
    // set while the box was up.
    QCursor* during = reinterpret_cast<QCursor*>(1);
    dialogs.setOnBox([&](const ui::ScriptedDialogs::Box&) { during = QApplication::overrideCursor(); });
    QTest::keyClick(m_grid.get(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].kind, ui::BoxKind::Error);
    EXPECT_EQ(dialogs.boxes()[0].text, QStringLiteral("Az adathalmaz nincs megnyitva."));
    EXPECT_EQ(during, nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(shell.requests().empty());
    // A spreadsheet export of nothing shows nothing.
    QTest::keyClick(m_grid.get(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(shell.requests().empty());
    EXPECT_EQ(dialogs.boxes().size(), 1u);

    os::Clock::setFixed(std::nullopt);
    qputenv("TEMP", savedTemp);

    // Insert and Ctrl+Delete never reach the grid's base nor the page; other keys do.
    QWidget page;
    // Qt hands a key press that a widget ignores on to its parent, so the page shows which keys
    // the grid let through.
    m_grid->setParent(&page);
    int reachedPage = 0;
    // Counts key presses arriving at the page and returns false, so they are not consumed.
    struct Counter : QObject
    {
        int* n;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::KeyPress)
                ++*n;
            return false;
        }
    } counter;
    counter.n = &reachedPage;
    page.installEventFilter(&counter);
    const std::tuple<Qt::Key, Qt::KeyboardModifiers, bool> keys[] = {
        {Qt::Key_Insert, Qt::NoModifier, false},
        {Qt::Key_Insert, Qt::ShiftModifier, false},
        {Qt::Key_Delete, Qt::ControlModifier, false},
        {Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::Key_F5, Qt::NoModifier, true},
    };
    for (const auto& [key, modifiers, passes] : keys) {
        reachedPage = 0;
        // Sent straight to the grid, which needs neither focus nor a visible window; reparenting
        // has hidden it.
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(m_grid.get(), &press);
        EXPECT_EQ(reachedPage > 0, passes) << "key " << key;
    }
    // The grid is taken off the page before the page goes out of scope. Otherwise the page would
    // delete its child, and the fixture's unique_ptr would delete it a second time.
    m_grid->setParent(nullptr);
}

TEST_F(DBSelGridTest, EachWheelMessageMovesOneRecord)
{
    open(QStringLiteral("select * from many order by id"));
    showGrid();
    // Returns the dataset's record number after the event. Record numbers count from 1, so each is
    // one more than the grid's row.
    auto wheel = [&](int delta, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
        const QPointF at = m_grid->viewport()->rect().center();
        QWheelEvent e(at, m_grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, phase, false);
        QApplication::sendEvent(m_grid->viewport(), &e);
        return m_query->recNo();
    };
    EXPECT_EQ(m_query->recNo(), 1);
    EXPECT_EQ(wheel(120), 1); // nothing before the first
    // A delta of 240 is two notches in one message, yet it moves one record: the sign decides, not
    // the size.
    EXPECT_EQ(wheel(-240), 2);
    EXPECT_EQ(wheel(-120), 3);
    EXPECT_EQ(wheel(0), 4); // zero counts as down
    EXPECT_EQ(wheel(240), 3);
    EXPECT_EQ(wheel(0, Qt::ScrollEnd), 3); // a touchpad's end of gesture is no wheel turn
    EXPECT_EQ(m_grid->currentIndex().row(), 2);
    // Sixty single steps from record 3 lead to 63. At 17 pixels a row that is far below the first
    // screen, so rows must be fetched and the view scrolled on the way.
    for (int i = 0; i < 60; ++i)
        wheel(-120);
    EXPECT_EQ(m_query->recNo(), 63);
    EXPECT_EQ(m_grid->currentIndex().row(), 62);
    QApplication::processEvents();
    EXPECT_TRUE(m_grid->viewport()->rect().intersects(m_grid->visualRect(m_grid->currentIndex())));
    // Moving the grid's cursor moves the dataset's.
    m_grid->setCurrentIndex(m_grid->model()->index(5, 1));
    EXPECT_EQ(m_query->recNo(), 6);
    QTest::keyClick(m_grid.get(), Qt::Key_Down);
    EXPECT_EQ(m_query->recNo(), 7);
}

TEST_F(DBSelGridTest, TitleClicksSortByTheServerAndAResizeDoesNot)
{
    open(QStringLiteral("Select * from many order by id desc"));
    showGrid();
    QSignalSpy titles(m_grid.get(), &TDBSelGrid::titleClick);
    // The cursor while the query opens again, seen by one more of the dataset's observers.
    struct CursorWatch final : db::DatasetObserver
    {
        std::vector<int> shapes;
        void datasetOpened(db::Dataset&) override
        {
            shapes.push_back(QApplication::overrideCursor() ? int(QApplication::overrideCursor()->shape())
                                                            : -1);
        }
        void datasetClosed(db::Dataset&) override {}
        void datasetDestroyed(db::Dataset&) override {}
    } watch;
    m_query->addObserver(&watch);
    QHeaderView* header = m_grid->horizontalHeader();
    // Clicks the middle of the title, away from the edges where a press would start a resize.
    auto click = [&](int section) {
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QApplication::processEvents();
    };
    // Each sort removes the old order clause but leaves the space before it, then appends its own
    // with a leading space, so the gap grows by one per click. The direction runs asc, desc, asc.
    const QString expected[] = {QStringLiteral("Select * from many  order by ID asc"),
                                QStringLiteral("Select * from many   order by ID desc"),
                                QStringLiteral("Select * from many    order by ID asc")};
    for (int i = 0; i < 3; ++i) {
        click(0);
        EXPECT_EQ(m_query->sql(), expected[i]);
        // The whole result was fetched and the grid shows its top.
        EXPECT_FALSE(m_query->canFetchMore());
        EXPECT_EQ(m_grid->model()->rowCount(), kManyRows);
        EXPECT_EQ(m_grid->currentIndex().row(), 0);
        // The second click, i = 1, sorts downwards and puts id 3000 on top; the other two put id 1
        // there.
        EXPECT_EQ(m_grid->model()->index(0, 0).data().toString(),
                  i == 1 ? QString::number(kManyRows) : QStringLiteral("1"));
        EXPECT_EQ(titles.count(), i + 1);
    }
    EXPECT_EQ(titles.last().at(0).toInt(), 0);
    // Exactly three entries: the query opens once per click, each time under the wait cursor.
    EXPECT_EQ(watch.shapes, (std::vector<int>(3, int(Qt::WaitCursor))));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The watcher lives on this test's stack while the query lives on until TearDown, so it must
    // be taken off before the test ends.
    m_query->removeObserver(&watch);

    // Dragging a column's edge resizes it and sorts nothing.
    const int before = header->sectionSize(1);
    // The last pixel of section 1, inside the zone where the header takes a press as the start of
    // a resize.
    const int edge = header->sectionViewportPosition(1) + before - 1;
    const int y = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(edge, y));
    // Built by hand so that the move carries the left button as held; the header gives up a drag
    // when a move arrives with no button down.
    QMouseEvent move(QEvent::MouseMove, QPointF(edge + 30, y),
                     header->viewport()->mapToGlobal(QPointF(edge + 30, y)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &move);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(edge + 30, y));
    QApplication::processEvents();
    EXPECT_GT(header->sectionSize(1), before);
    EXPECT_EQ(m_query->sql(), expected[2]);
    EXPECT_EQ(titles.count(), 3);
}

TEST_F(DBSelGridTest, ARejectedSortShowsTheOldRowsWithoutAWord)
{
    ui::ScriptedDialogs dialogs;
    // The clause is in capitals here, unlike in the sorting test above. After the click the text,
    // the open state and the downward order, with id 4 on top, must all be as before.
    const QString old = QStringLiteral("select * from sample ORDER BY id desc");
    open(old);
    showGrid();
    QSignalSpy titles(m_grid.get(), &TDBSelGrid::titleClick);
    QHeaderView* header = m_grid->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    EXPECT_EQ(m_query->sql(), old);
    EXPECT_TRUE(m_query->isOpen());
    EXPECT_EQ(m_grid->model()->rowCount(), 4);
    EXPECT_EQ(m_grid->model()->index(0, 0).data().toString(), QStringLiteral("4"));
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The signal is sent even though the sort came to nothing.
    EXPECT_EQ(titles.count(), 1);

    // A query without text is not touched; the click still reaches the base.
    db::Query empty(&m_conn);
    m_grid->setDataset(&empty);
    // A query that was never opened has no fields to make columns from, so one is given by hand to
    // have a title to click.
    std::vector<grid::GridColumn> cols(1);
    cols[0].fieldName = QStringLiteral("id");
    m_grid->setColumns(cols);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    EXPECT_TRUE(empty.sql().isEmpty());
    EXPECT_EQ(titles.count(), 2);
    // Unbound before the local query goes out of scope.
    m_grid->setDataset(nullptr);
}

TEST_F(DBSelGridTest, SpreadsheetExportRunsTheProgressWindow)
{
    os::RecordingShell shell;
    testenv::TempDir temp;
    const QByteArray savedTemp = qgetenv("TEMP");
    qputenv("TEMP", QFile::encodeName(temp.path()));
    app::installProgressWindows();
    open(QStringLiteral("select * from many order by id"));
    showGrid();

    // What the window shows while the rows go out, seen from the grid's own repaints.
    struct Seen
    {
        bool shown = false;
        QString title;
        int maximum = 0, value = 0;
        QString label;
    } seen;
    // The timer fires just when events are processed, so it sees the window only if the export
    // lets events through while it runs.
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The pointer is null before the window is made and again after it is gone.
        if (!formProcess3)
            return;
        // Visibility is remembered once seen and the bar keeps its highest value; title, maximum
        // and label keep what the last poll read.
        seen.shown = seen.shown || formProcess3->isVisible();
        seen.title = formProcess3->windowTitle();
        seen.maximum = formProcess3->ProgressBar1->maximum();
        seen.value = std::max(seen.value, formProcess3->ProgressBar1->value());
        seen.label = formProcess3->lbelDarab->text();
    });
    poll.start();
    m_grid->GridToExcel();
    poll.stop();
    // Takes the installed progress windows out again, so that later tests run without them.
    ui::setProgressWindows(nullptr);
    qputenv("TEMP", savedTemp);

    EXPECT_EQ(formProcess3, nullptr);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, QStringLiteral("Feldolgozás..."));
    EXPECT_EQ(seen.maximum, kManyRows);
    // The bar ends full; the label counts the sheet's rows, the last one past the end.
    EXPECT_EQ(seen.value, kManyRows);
    // With 3000 rows the last label read is 3000/3002, while the bar itself stands at 3000 of
    // 3000.
    EXPECT_EQ(seen.label, QStringLiteral("%1/%2").arg(kManyRows).arg(kManyRows + 2));
    ASSERT_EQ(shell.requests().size(), 1u);
    EXPECT_TRUE(shell.requests()[0].target.endsWith(QStringLiteral(".xlsx")));
}

} // namespace
