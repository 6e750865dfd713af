// The grid's exports and its title-click sort against the private server: the bytes of the
// semicolon-separated file, the workbook read back from its zip, the fallback when the
// workbook fails, and the query's ordering rewritten, reopened and restored.

#include "grid/GridExport.h"
#include "grid/TitleSort.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/os/Clock.h"
#include "platform/os/RecordingShell.h"
#include "platform/os/StopRequest.h"
#include "platform/os/Windows1250.h"
#include "platform/ui/ProgressWindow.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <zlib.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- a zip reader just large enough for a workbook -------------------------------------------

quint32 le32(const QByteArray& b, qsizetype at)
{
    // The bytes are copied because a field in the file may start at an odd address. The copy keeps
    // the host's byte order, so the result is the file's number on a little-endian machine. The
    // caller must pass a position with four bytes behind it.
    quint32 v = 0;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}

quint16 le16(const QByteArray& b, qsizetype at)
{
    quint16 v = 0;
    std::memcpy(&v, b.constData() + at, 2);
    return v;
}

// The caller must know the unpacked size beforehand: the output buffer is made that long and never
// grows. An empty result stands for failure, and also for a member that really is empty.
QByteArray inflateRaw(const QByteArray& in, qsizetype outSize)
{
    QByteArray out(outSize, '\0');
    z_stream z{};
    // Negative window bits tell zlib to expect a bare deflate stream. Zip members carry no zlib
    // header or checksum trailer, so the default setting would reject them.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return {};
    // The cast only satisfies zlib's non-const input pointer; inflate reads the input and doesn't
    // write to it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    // One call with Z_FINISH is enough since input and output are both there in full. Only
    // Z_STREAM_END proves that the stream was complete and fitted the buffer; a truncated member
    // or a wrong size ends with another code and gives an empty array.
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : QByteArray();
}

/// The members of a zip file by name, unpacked (stored or deflated, as workbooks are).
std::map<QString, QByteArray> readZip(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    // The end record lies at the tail of a zip, so the search runs backwards. The explicit length
    // of 4 limits the signature to its own bytes.
    const qsizetype eocd = b.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (eocd < 0)
        return {};
    // In the end record, offset 10 holds the number of members and offset 16 the position of the
    // central directory, where the walk starts.
    const int entries = le16(b, eocd + 10);
    qsizetype at = le32(b, eocd + 16);
    std::map<QString, QByteArray> out;
    // The walk ends at the stated count, or earlier if the next header doesn't carry the central
    // directory's signature; what was read until then is still returned.
    for (int i = 0; i < entries && le32(b, at) == 0x02014b50; ++i) {
        const quint16 method = le16(b, at + 10);
        // Both sizes are taken from the central directory. A local header may hold zeros there
        // when the writer learnt the sizes only after the data.
        const quint32 packed = le32(b, at + 20), size = le32(b, at + 24);
        const quint16 nameLen = le16(b, at + 28), extraLen = le16(b, at + 30), commentLen = le16(b, at + 32);
        const quint32 local = le32(b, at + 42);
        const QString name = QString::fromUtf8(b.mid(at + 46, nameLen));
        // A local header is 30 fixed bytes, then the name and the extra field. Their lengths are
        // read again from the local header, because its extra field may differ in length from the
        // one in the central directory.
        const qsizetype data = local + 30 + le16(b, local + 26) + le16(b, local + 28);
        const QByteArray raw = b.mid(data, packed);
        // Method 0 means stored, so the bytes are taken as they are; anything else is handed to
        // inflate and yields an empty member if it isn't deflate.
        out[name] = method == 0 ? raw : inflateRaw(raw, size);
        // A central header is 46 fixed bytes followed by name, extra field and comment. Leaving
        // out one of the three would miss the next signature and end the loop early.
        at += 46 + nameLen + extraLen + commentLen;
    }
    return out;
}

/// The inline-string cells of a sheet: address -> text.
std::map<QString, QString> sheetCells(const QByteArray& xml)
{
    std::map<QString, QString> cells;
    // Only cells typed inlineStr match, so a number or a shared string would be missing from the
    // map and a test's at() would throw. The lazy group stops at the cell's own closing tags and
    // doesn't run on into the next cell.
    static const QRegularExpression cell(
        QStringLiteral("<c r=\"([A-Z]+[0-9]+)\"[^>]*t=\"inlineStr\"[^>]*><is><t(?: "
                       "xml:space=\"preserve\")?>(.*?)</t></is></c>"));
    for (auto it = cell.globalMatch(QString::fromUtf8(xml)); it.hasNext();) {
        const auto m = it.next();
        QString text = m.captured(2);
        // The ampersand must come last. A cell text "&lt;" is stored as "&amp;lt;"; undoing &amp;
        // first would make "&lt;" of it, and the next replacement would wrongly turn that into
        // "<".
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        cells[m.captured(1)] = text;
    }
    return cells;
}

// ---- recording progress windows ---------------------------------------------------------------

struct RecordedWindows final : ui::ProgressWindows
{
    // A window only reports to its owner, which it holds by reference, so the RecordedWindows must
    // outlive it. Construction and destruction move the owner's counter, which lets a test see
    // whether the export let go of its window, also after an exception.
    struct Window final : ui::ProgressWindow
    {
        explicit Window(RecordedWindows& owner) : m_owner(owner) { ++m_owner.alive; }
        ~Window() override { --m_owner.alive; }
        void step(const QString& text) override
        {
            // The text is stored before the hook runs, so the number the hook gets includes the
            // current step: the first call passes 1.
            m_owner.steps << text;
            if (m_owner.onStep)
                m_owner.onStep(int(m_owner.steps.size()));
        }
        RecordedWindows& m_owner;
    };
    // Creating the object is enough to take over the progress windows, and its destruction sets
    // the registration back to null. A test must therefore declare it before the export and keep
    // it in scope until the export returns.
    RecordedWindows() { ui::setProgressWindows(this); }
    ~RecordedWindows() override { ui::setProgressWindows(nullptr); }
    std::unique_ptr<ui::ProgressWindow> open(int total) override
    {
        // The total is noted at each opening, so the vector also tells how many windows were
        // opened; an empty one means none was.
        totals.push_back(total);
        return std::make_unique<Window>(*this);
    }
    std::vector<int> totals;
    QStringList steps;
    int alive = 0;
    // Called from inside the export at each step, which lets a test act at an exact point of the
    // writing. It may stay empty.
    std::function<void(int steps)> onStep;
};

// ---- the suite's database ---------------------------------------------------------------------

class GridExportTest : public ::testing::Test
{
protected:
    // The database is built once per suite and shared by its tests, so rows a test adds can be
    // seen by later ones. GridSortTest inherits this function, and googletest runs it again for
    // that suite, after the first suite's teardown.
    static void SetUpTestSuite()
    {
        s_dir = new testenv::TempDir;
        s_path = s_dir->file(QStringLiteral("grid.fdb"));
        testenv::createMainDatabase(s_path);
        QString wide = QStringLiteral("create table wide (");
        // Twenty-seven columns are one more than the alphabet has letters, which forces the
        // sheet's column names past Z to AA. The last column gets no comma after it.
        for (int i = 1; i <= 27; ++i)
            wide += QStringLiteral("c%1 varchar(20)%2").arg(i).arg(i < 27 ? QStringLiteral(", ") : QString());
        wide += QStringLiteral(");\ncommit;\n");
        // Each value names its own place, such as r3c27 for row 3 and column 27, so a swapped row
        // or column shows up in the comparison.
        for (int r = 1; r <= 3; ++r) {
            QString values;
            for (int i = 1; i <= 27; ++i)
                values +=
                    QStringLiteral("'r%1c%2'%3").arg(r).arg(i).arg(i < 27 ? QStringLiteral(", ") : QString());
            wide += QStringLiteral("insert into wide values (%1);\n").arg(values);
        }
        // The sample rows hold a separator inside a value, nulls and accented letters. The
        // formulas rows put each leading character that matters at the start of a text, after a
        // semicolon and after a line break, next to texts that must stay unchanged. The 10000 rows
        // of many are enough to interrupt a fetch halfway. Around the block the terminator is
        // switched to ^, because its body contains semicolons that would otherwise end the
        // statement early.
        testenv::isql(
            s_path,
            wide + QStringLiteral("create table sample (id integer, nev varchar(40), megj varchar(40), "
                                  "osszeg numeric(10,2));\n"
                                  "insert into sample values (1, 'Kőszegi Ödön', 'a;b', 12.50);\n"
                                  "insert into sample values (2, 'árvíztűrő tükörfúrógép', null, "
                                  "-3.00);\n"
                                  "insert into sample values (3, null, 'ŐŰ', null);\n"
                                  "create table formulas (id integer, t varchar(80), c char(4), n "
                                  "numeric(10,2), i integer, d date);\n"
                                  "insert into formulas values (1, "
                                  "'=HYPERLINK(\"http://example.invalid/x\",\"click\")', '=1', -3.50, "
                                  "-7, '2026-12-21');\n"
                                  "insert into formulas values (2, '+36 1 234 5678', '+', null, "
                                  "null, null);\n"
                                  "insert into formulas values (3, '-2+3', '-', null, null, null);\n"
                                  "insert into formulas values (4, '@SUM(A1:A2)', '@', null, null, "
                                  "null);\n"
                                  "insert into formulas values (5, ascii_char(9) || '=1', ascii_char(13), "
                                  "null, null, null);\n"
                                  "insert into formulas values (6, 'a;=1+1', 'x=1', null, null, "
                                  "null);\n"
                                  "insert into formulas values (7, 'sor' || ascii_char(13) || "
                                  "ascii_char(10) || '-2', ' =1', null, null, null);\n"
                                  "insert into formulas values (8, 'a = b - c', null, null, null, "
                                  "null);\n"
                                  "create table nothing (id integer, nev varchar(10));\n"
                                  "create table longtext (t blob sub_type text);\n"
                                  "create table packages (updf_id integer, updf_filename "
                                  "varchar(60), updf_status integer);\n"
                                  "insert into packages values (901, 'b.exe', 2);\n"
                                  "insert into packages values (902, 'a.exe', 2);\n"
                                  "insert into packages values (903, 'c.exe', 1);\n"
                                  "create table many (id integer, t varchar(40));\n"
                                  "commit;\n"
                                  "set term ^;\n"
                                  "execute block as declare i integer = 1; begin while (i <= 10000) "
                                  "do begin insert into many values (:i, 'sor ' || :i); i = i + 1; "
                                  "end end^\n"
                                  "set term ;^\n"
                                  "commit;\n"));
    }
    static void TearDownTestSuite()
    {
        // The database goes before the folder object that holds its file. The pointer is cleared
        // because the next suite using this fixture assigns it again.
        testenv::dropDatabase(s_path);
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        m_conn.setParams(testenv::params(s_path));
        m_conn.open();
        // An unset variable and an empty one both read as an empty array, so the flag is kept
        // beside the value to let TearDown restore the right one of the two.
        m_savedTemp = qgetenv("TEMP");
        m_hadTemp = qEnvironmentVariableIsSet("TEMP");
        // The exports take their folder from TEMP. Pointing it at this test's own folder lets the
        // tests demand an exact list of the files left behind.
        qputenv("TEMP", QFile::encodeName(m_temp.path()));
        // The export's name is made of the current time, so a fixed clock makes it predictable:
        // 2026-12-21 14:30:05 gives exp20261221143005. Two exports in one test therefore meet on
        // the same name.
        os::Clock::setFixed(QDateTime(QDate(2026, 12, 21), QTime(14, 30, 5)));
    }
    void TearDown() override
    {
        os::Clock::setFixed(std::nullopt);
        if (m_hadTemp)
            qputenv("TEMP", m_savedTemp);
        else
            qunsetenv("TEMP");
        m_conn.close();
    }

    // The separators are made native because the tests compare this text directly with the path
    // the export returns and the shell receives.
    QString tempFile(const QString& name) const { return QDir::toNativeSeparators(m_temp.file(name)); }

    // A file that can't be opened reads as empty, so a comparison with expected bytes fails rather
    // than stops. Where absence itself matters, the tests ask QFile::exists or list the folder.
    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The field names differ in case on purpose ("id", "NEV"), while the server reports unquoted
    // names in capitals: the lookup has to ignore case. The column without a field must still take
    // its place in every row.
    static std::vector<grid::GridColumn> sampleColumns()
    {
        std::vector<grid::GridColumn> cols(5);
        cols[0].fieldName = QStringLiteral("id");
        cols[0].title = QStringLiteral("Sorszám");
        cols[1].fieldName = QStringLiteral("NEV");
        cols[1].title = QStringLiteral("Név");
        cols[2].fieldName = QStringLiteral("megj"); // the field name is the caption
        cols[3].title = QStringLiteral("Üres");     // a column without a field
        cols[4].fieldName = QStringLiteral("osszeg");
        cols[4].title = QStringLiteral("Összeg");
        return cols;
    }

    static inline testenv::TempDir* s_dir = nullptr;
    static inline QString s_path;
    db::Connection m_conn;
    testenv::TempDir m_temp;
    QByteArray m_savedTemp;
    bool m_hadTemp = false;
    // googletest builds a new fixture for each test, so the list of requests starts empty and a
    // count of 1 means that this test's export opened exactly one file.
    os::RecordingShell m_shell;
};

TEST_F(GridExportTest, CsvHoldsCaptionsAndValuesEachFollowedBySemicolonInWindows1250)
{
    db::Query q(&m_conn);
    q.setSql(QStringLiteral("select * from sample order by id"));
    q.open();
    const QString path = grid::gridToCsv(q, sampleColumns());
    EXPECT_EQ(path, tempFile(QStringLiteral("exp20261221143005.csv")));
    const QString expected = QStringLiteral("Sorszám;Név;megj;Üres;Összeg;\r\n"
                                            "1;Kőszegi Ödön;a;b;;12.50;\r\n"
                                            "2;árvíztűrő tükörfúrógép;;;-3.00;\r\n"
                                            "3;;ŐŰ;;;\r\n");
    // Each value is followed by a semicolon, also the last one, and a null or a fieldless column
    // leaves nothing before its own: the third row becomes "3;;ŐŰ;;;". The text "a;b" is written
    // without quotes, so its row has five closing semicolons and one of its own.
    EXPECT_EQ(readAll(path), os::windows1250::encode(expected));
    // The value holding ";" makes its line longer than the header.
    EXPECT_EQ(readAll(path).split('\n')[1].count(';'), 6);
    ASSERT_EQ(m_shell.requests().size(), 1u);
    EXPECT_EQ(m_shell.requests()[0].kind, os::RecordingShell::Request::Kind::OpenAddress);
    EXPECT_EQ(m_shell.requests()[0].target, path);
    // Afterwards the dataset stands at its end.
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.recNo(), 3);
}

TEST_F(GridExportTest, TextsThatASpreadsheetReadsAsFormulasGetAnApostropheNumbersAndDatesDoNot)
{
    db::Query q(&m_conn);
    q.setSql(QStringLiteral("select * from formulas order by id"));
    q.open();
    std::vector<grid::GridColumn> cols(5);
    cols[0].fieldName = QStringLiteral("t");
    // This column is char(4), which the server pads with blanks to its full length; the expected
    // "'=1;" shows that the padding doesn't reach the file.
    cols[1].fieldName = QStringLiteral("c");
    cols[2].fieldName = QStringLiteral("n");
    cols[3].fieldName = QStringLiteral("i");
    cols[4].fieldName = QStringLiteral("d");
    // An apostrophe is expected before =, +, -, @, a tab or a carriage return where a spreadsheet
    // would start a cell: at the beginning of a text, but also after a semicolon or a line break
    // inside it, since values aren't quoted. So 'a;=1+1' becomes a;'=1+1, while 'x=1', ' =1' and
    // 'a = b - c' stay. The number -3.50 begins with a minus too, but its column's type spares it.
    const QString path = grid::gridToCsv(q, cols);
    EXPECT_EQ(readAll(path).toStdString(),
              QByteArray("t;c;n;i;d;\r\n"
                         "'=HYPERLINK(\"http://example.invalid/x\",\"click\");'=1;-3.50;-7;2026.12.21;\r\n"
                         "'+36 1 234 5678;'+;;;;\r\n"
                         "'-2+3;'-;;;;\r\n"
                         "'@SUM(A1:A2);'@;;;;\r\n"
                         "'\t=1;'\r;;;;\r\n"
                         "a;'=1+1;x=1;;;;\r\n"
                         "sor\r\n'-2; =1;;;;\r\n"
                         "a = b - c;;;;;\r\n")
                  .toStdString());

    // The workbook's cells are texts already: the value goes there as it is.
    q.close();
    // The first export left the query at its end; reopening puts it on the first row again for the
    // second one.
    q.open();
    ASSERT_EQ(grid::gridToExcel(q, cols), grid::ExcelResult::Workbook);
    // Using at() makes a missing member an exception, which fails the test at once. Row 1 of the
    // sheet holds the captions, so the first record is in row 2.
    const auto cells = sheetCells(readZip(tempFile(QStringLiteral("exp20261221143005.xlsx")))
                                      .at(QStringLiteral("xl/worksheets/sheet1.xml")));
    EXPECT_EQ(cells.at(QStringLiteral("A2")),
              QStringLiteral(" =HYPERLINK(\"http://example.invalid/x\",\"click\")"));
    EXPECT_EQ(cells.at(QStringLiteral("C2")), QStringLiteral(" -3.50"));
}

TEST_F(GridExportTest, CsvWritesTimeStampsAndTextBlobsAsText)
{
    db::Query q(&m_conn);
    // The cast turns the text into a blob, so the export's handling of text blobs is exercised
    // with a known content.
    q.setSql(
        QStringLiteral("select logt_id, logt_timestamp, cast(logt_szoveg as blob sub_type text) as szoveg "
                       "from logt where logt_id = 2"));
    q.open();
    std::vector<grid::GridColumn> cols(3);
    cols[0].fieldName = QStringLiteral("logt_id");
    cols[1].fieldName = QStringLiteral("logt_timestamp");
    cols[2].fieldName = QStringLiteral("szoveg");
    const QString path = grid::gridToCsv(q, cols);
    EXPECT_EQ(readAll(path),
              os::windows1250::encode(QStringLiteral("logt_id;logt_timestamp;szoveg;\r\n"
                                                     "2;2026.12.20 08:05:12;Irat iktatva: IKT-1 "
                                                     "(Kőszegi Ödön);\r\n")));
}

TEST_F(GridExportTest, ATimeStampTheLocalClockSkipsKeepsItsText)
{
    // 02:30 on the morning summer time starts does not exist on a Hungarian clock; the stored
    // value has no zone and must come back as it was, not as an invalid local time.
    const QByteArray savedTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    // tzset makes the C library read the changed variable. Both must happen before the value is
    // read and exported, as the conversion under test takes place there.
    qputenv("TZ", "Europe/Budapest");
    tzset();
    db::Query q(&m_conn);
    // The second value lies in the hour that the clock passes twice when summer time ends. It is
    // ambiguous rather than absent, and its text must come through unchanged as well.
    q.setSql(QStringLiteral("select cast('2026-03-29 02:30:00' as timestamp) as t, "
                            "cast('2026-10-25 02:30:00' as timestamp) as u from rdb$database"));
    q.open();
    const QDateTime skipped = q.value(0).toDateTime();
    std::vector<grid::GridColumn> cols(2);
    cols[0].fieldName = QStringLiteral("t");
    cols[1].fieldName = QStringLiteral("u");
    const QString path = grid::gridToCsv(q, cols);
    // The process-wide zone is restored as soon as the export is done and before the checks, so
    // the tests that follow run in the zone they expect.
    if (hadTz)
        qputenv("TZ", savedTz);
    else
        qunsetenv("TZ");
    tzset();
    EXPECT_TRUE(skipped.isValid());
    EXPECT_EQ(skipped.date(), QDate(2026, 3, 29));
    EXPECT_EQ(skipped.time(), QTime(2, 30));
    EXPECT_EQ(readAll(path), QByteArray("t;u;\r\n2026.03.29 02:30:00;2026.10.25 02:30:00;\r\n"));
}

TEST_F(GridExportTest, CsvOfNoRowsIsTheHeaderAndTheSameSecondReplacesTheFile)
{
    db::Query q(&m_conn);
    q.setSql(QStringLiteral("select * from nothing"));
    q.open();
    std::vector<grid::GridColumn> cols(2);
    cols[0].fieldName = QStringLiteral("id");
    cols[1].fieldName = QStringLiteral("nev");
    cols[1].title = QStringLiteral("Név");
    // The older file is longer than the new header on purpose: if the export wrote over its
    // beginning without cutting it off, the old tail would still be there and the comparison would
    // fail.
    const QString path = tempFile(QStringLiteral("exp20261221143005.csv"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older export of the same second, longer than the new one\r\n");
    }
    EXPECT_EQ(grid::gridToCsv(q, cols), path);
    // The first column has no title, so its field name serves as the caption in the case the
    // column gives it, "id", not in the server's capitals.
    EXPECT_EQ(readAll(path), os::windows1250::encode(QStringLiteral("ID;Név;\r\n")).replace("ID", "id"));
    ASSERT_EQ(m_shell.requests().size(), 1u);
    EXPECT_EQ(m_shell.requests()[0].target, path);
}

TEST_F(GridExportTest, CsvIntoAFolderThatCantBeWrittenNamesTheFile)
{
    // The parent folder doesn't exist, so no file can be created there. TearDown puts the variable
    // back whichever way the test ends.
    qputenv("TEMP", QFile::encodeName(m_temp.file(QStringLiteral("missing/folder"))));
    db::Query q(&m_conn);
    q.setSql(QStringLiteral("select * from sample"));
    q.open();
    try {
        grid::gridToCsv(q, sampleColumns());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The message has to carry the full reason for the operator: a fixed beginning and the
        // name of the file that couldn't be written. Nothing may have been handed to the shell by
        // then.
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(text.startsWith(QStringLiteral("Az exportfájl nem írható: "))) << e.what();
        EXPECT_TRUE(text.contains(QStringLiteral("exp20261221143005.csv"))) << e.what();
    }
    EXPECT_TRUE(m_shell.requests().empty());
}

TEST_F(GridExportTest, ANamePlantedInTheTemporaryFolderIsRefusedAndWhatItPointsAtIsKept)
{
    // Someone who can write the shared folder puts something under the next seconds' names.
    const QString csv = tempFile(QStringLiteral("exp20261221143005.csv"));
    const QString xlsx = tempFile(QStringLiteral("exp20261221143005.xlsx"));
    // The link targets live in a second folder, so the listings of the export folder show just
    // what was planted there and what the export left.
    testenv::TempDir elsewhere;
    const QString victim = elsewhere.file(QStringLiteral("victim.txt"));
    const QString nowhere = elsewhere.file(QStringLiteral("not-yet.txt"));
    const QByteArray kept("the victim's own bytes\n");
    // The FIFO case stores its descriptor here through a captured reference; -1 means that the
    // current case has no reader to check and close.
    int fifoReader = -1;
    struct Case
    {
        const char* what;
        bool workbook; // through gridToExcel: the workbook's name is planted too
        std::function<void(const QString&)> plant;
        // The text expected in brackets at the end of the error message.
        QString reason;
    };
    // The inner function copies the target path, because the reference it came by is gone once
    // link returns. Its ASSERT is allowed since it returns nothing; a failure there leaves only
    // the inner function, not the test.
    const auto link = [&](const QString& to) {
        return [to](const QString& at) {
            ASSERT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData()), 0);
        };
    };
    const Case cases[] = {
        {"a link to another file", false, link(victim),
         QStringLiteral("szimbolikus hivatkozás áll a helyén")},
        {"a link to a file not there yet", false, link(nowhere),
         QStringLiteral("szimbolikus hivatkozás áll a helyén")},
        {"links under both names of the workbook export", true, link(victim),
         QStringLiteral("szimbolikus hivatkozás áll a helyén")},
        {"a folder", false, [](const QString& at) { ASSERT_TRUE(QDir().mkdir(at)); },
         QStringLiteral("nem szabályos fájl, hanem mappa")},
        {"a FIFO with a reader", false,
         [&](const QString& at) {
             // The path is planted as a FIFO before the export runs; the reader opened next is
             // non-blocking, so opening it doesn't wait for a writer.
             ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0666), 0);
             // With a reader an open for writing doesn't wait: what went in would be lost to it.
             fifoReader = ::open(QFile::encodeName(at).constData(), O_RDONLY | O_NONBLOCK);
             ASSERT_GE(fifoReader, 0);
         },
         QStringLiteral("nem szabályos fájl, hanem FIFO (csővezeték)")},
        {"another user's file", false,
         [&](const QString& at) {
             QFile f(at);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(kept);
             f.close();
             // Giving a file to another user needs privileges, so this case passes only in a
             // process that may do so. The file is closed first, which puts its bytes on disk
             // before the owner changes.
             ASSERT_EQ(::chown(QFile::encodeName(at).constData(), 65534, 65534), 0);
         },
         QStringLiteral("más felhasználó fájlja áll a helyén")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // What the previous case planted is cleared first. A real folder is removed with its
        // content, but a link goes through QFile::remove, which deletes the link itself: isDir()
        // follows links, hence the separate isSymLink() test. The System filter is needed to list
        // FIFOs and links whose target is absent.
        for (const QString& name :
             QDir(m_temp.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            ASSERT_TRUE(QFileInfo(m_temp.file(name)).isDir() && !QFileInfo(m_temp.file(name)).isSymLink()
                            ? QDir(m_temp.file(name)).removeRecursively()
                            : QFile::remove(m_temp.file(name)));
        QFile::remove(nowhere);
        {
            QFile f(victim);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(kept);
        }
        m_shell.clear();
        c.plant(csv);
        if (c.workbook)
            c.plant(xlsx);
        // The listing is taken after planting and before the export, as the state the folder must
        // be in again afterwards.
        const QStringList planted =
            QDir(m_temp.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

        db::Query q(&m_conn);
        q.setSql(QStringLiteral("select * from sample order by id"));
        q.open();
        try {
            // In the workbook case both names are occupied: the workbook fails, the semicolon file
            // is tried in its place and is refused too. That is why the message expected below
            // names the csv path in every case.
            if (c.workbook)
                grid::gridToExcel(q, sampleColumns());
            else
                grid::gridToCsv(q, sampleColumns());
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      QStringLiteral("Az exportfájl nem írható: %1 (%2)").arg(csv, c.reason).toStdString());
        }
        EXPECT_TRUE(m_shell.requests().empty());
        EXPECT_EQ(readAll(victim), kept);
        EXPECT_FALSE(QFileInfo::exists(nowhere));
        // Only the case of the other user's file has this reason. Elsewhere the planted name is a
        // link, a folder or a FIFO, and reading it here would say nothing about kept bytes.
        if (c.reason.startsWith(QStringLiteral("más"))) {
            EXPECT_EQ(readAll(csv), kept);
        }
        // Only what was planted is left: no half-written file, no folder of it.
        EXPECT_EQ(QDir(m_temp.path())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  planted);
        // A non-blocking read returns 0 when no writer is there and -1 when one is but nothing has
        // arrived; a positive count would mean that export bytes went into the FIFO.
        if (fifoReader >= 0) {
            char buffer[4096];
            EXPECT_LE(::read(fifoReader, buffer, sizeof buffer), 0);
            ::close(fifoReader);
            fifoReader = -1;
        }
    }
}

TEST_F(GridExportTest, TheOperatorsOwnFileOfTheSameSecondIsReplacedNotWrittenThrough)
{
    // The operator's earlier export carries a second name (a hard link): the new export takes
    // the name; the other name keeps the old bytes.
    const QString csv = tempFile(QStringLiteral("exp20261221143005.csv"));
    testenv::TempDir elsewhere;
    const QString other = elsewhere.file(QStringLiteral("other.txt"));
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old export\r\n");
    }
    // After this call both names lead to the same file. Writing into it would change the bytes
    // under both, so the old content under the other name proves that a new file took the place of
    // the csv name.
    ASSERT_EQ(::link(QFile::encodeName(other).constData(), QFile::encodeName(csv).constData()), 0);
    db::Query q(&m_conn);
    q.setSql(QStringLiteral("select * from nothing"));
    q.open();
    std::vector<grid::GridColumn> cols(1);
    cols[0].fieldName = QStringLiteral("id");
    EXPECT_EQ(grid::gridToCsv(q, cols), csv);
    EXPECT_EQ(readAll(csv), QByteArray("id;\r\n"));
    EXPECT_EQ(readAll(other), QByteArray("old export\r\n"));
    // Readable by its owner alone, in a folder others share.
    EXPECT_EQ(QFileInfo(csv).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    // The exact list also shows that no temporary file or folder of the export stayed behind.
    EXPECT_EQ(QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("exp20261221143005.csv")});
}

TEST_F(GridExportTest, WorkbookOf27ColumnsReadsBackFromItsZip)
{
    RecordedWindows windows;
    db::Query q(&m_conn);
    q.setSql(QStringLiteral("select * from wide"));
    q.open();
    std::vector<grid::GridColumn> cols;
    for (int i = 1; i <= 27; ++i) {
        grid::GridColumn c;
        c.fieldName = QStringLiteral("c%1").arg(i);
        c.title = QStringLiteral("Oszlop %1").arg(i);
        cols.push_back(c);
    }
    // Index 3 is column D. This caption has 18 characters, which is where the lower limit for its
    // width further down comes from; the plain "Oszlop 1" has 8.
    cols[3].title = QStringLiteral("Hosszú fejléc: ő ű");
    QString opened;
    EXPECT_EQ(grid::gridToExcel(q, cols, &opened), grid::ExcelResult::Workbook);
    const QString path = tempFile(QStringLiteral("exp20261221143005.xlsx"));
    EXPECT_EQ(opened, path);
    ASSERT_EQ(m_shell.requests().size(), 1u);
    EXPECT_EQ(m_shell.requests()[0].target, path);
    EXPECT_FALSE(QFile::exists(tempFile(QStringLiteral("exp20261221143005.csv"))));

    const auto zip = readZip(path);
    ASSERT_TRUE(zip.count(QStringLiteral("xl/worksheets/sheet1.xml"))) << "members: " << zip.size();
    const QByteArray sheet = zip.at(QStringLiteral("xl/worksheets/sheet1.xml"));
    const auto cells = sheetCells(sheet);
    // One caption row and three data rows of 27 cells make 108; a blank or missing cell in any row
    // would lower the count.
    EXPECT_EQ(cells.size(), 27u * 4);
    // Captions without a blank, values as texts that begin with one; past Z the sheet's own names.
    EXPECT_EQ(cells.at(QStringLiteral("A1")), QStringLiteral("Oszlop 1"));
    EXPECT_EQ(cells.at(QStringLiteral("D1")), QStringLiteral("Hosszú fejléc: ő ű"));
    EXPECT_EQ(cells.at(QStringLiteral("Z1")), QStringLiteral("Oszlop 26"));
    EXPECT_EQ(cells.at(QStringLiteral("AA1")), QStringLiteral("Oszlop 27"));
    EXPECT_EQ(cells.at(QStringLiteral("A2")), QStringLiteral(" r1c1"));
    EXPECT_EQ(cells.at(QStringLiteral("AA4")), QStringLiteral(" r3c27"));
    // Each column as wide as its longest text: the long caption widens its column.
    static const QRegularExpression col(
        QStringLiteral("<col min=\"(\\d+)\" max=\"\\d+\" width=\"([0-9.]+)\""));
    // Widths are keyed by the first column each element covers. One element spanning several
    // columns would leave fewer than 27 entries, so the size check also demands a separate element
    // per column.
    std::map<int, double> widths;
    for (auto it = col.globalMatch(QString::fromUtf8(sheet)); it.hasNext();) {
        const auto m = it.next();
        widths[m.captured(1).toInt()] = m.captured(2).toDouble();
    }
    ASSERT_EQ(widths.size(), 27u);
    EXPECT_GT(widths[4], widths[1]);
    EXPECT_GE(widths[4], 18.0);
    // The longest text of column 27 is its caption "Oszlop 27" with 9 characters, longer than the
    // value " r3c27".
    EXPECT_GE(widths[27], 9.0);

    // The progress window ran over the rows and is gone; its label counts the sheet's rows.
    EXPECT_EQ(windows.totals, std::vector<int>{3});
    // The number before the slash is the row total and the one after it grows with the rows: it
    // starts at 3 for the first record, which stands in sheet row 2, and ends at 5 for the third.
    EXPECT_EQ(windows.steps,
              (QStringList{QStringLiteral("3/3"), QStringLiteral("3/4"), QStringLiteral("3/5")}));
    EXPECT_EQ(windows.alive, 0);
    EXPECT_TRUE(q.eof());
}

TEST_F(GridExportTest, WorkbookKeepsValuesAndLeavesFieldlessColumnsBlank)
{
    db::Query q(&m_conn);
    q.setSql(QStringLiteral("select * from sample order by id"));
    q.open();
    ASSERT_EQ(grid::gridToExcel(q, sampleColumns()), grid::ExcelResult::Workbook);
    const auto cells = sheetCells(readZip(tempFile(QStringLiteral("exp20261221143005.xlsx")))
                                      .at(QStringLiteral("xl/worksheets/sheet1.xml")));
    // Values begin with a blank and captions don't. A null and a fieldless column both give a cell
    // holding a single blank, not a missing cell. Record n is in sheet row n + 1, so B4 is the
    // null name of the third record.
    const std::pair<const char*, QString> expected[] = {
        {"A1", QStringLiteral("Sorszám")},
        {"C1", QStringLiteral("megj")},
        {"D1", QStringLiteral("Üres")},
        {"A2", QStringLiteral(" 1")},
        {"B2", QStringLiteral(" Kőszegi Ödön")},
        {"C2", QStringLiteral(" a;b")},
        {"D2", QStringLiteral(" ")},
        {"E2", QStringLiteral(" 12.50")},
        {"C3", QStringLiteral(" ")},
        {"B4", QStringLiteral(" ")},
        {"E4", QStringLiteral(" ")},
    };
    for (const auto& [cell, text] : expected) {
        // The presence check stops the test with the cell's address; without it at() would throw
        // and not say which cell was missing.
        ASSERT_TRUE(cells.count(QString::fromLatin1(cell))) << cell;
        EXPECT_EQ(cells.at(QString::fromLatin1(cell)), text) << cell;
    }
}

TEST_F(GridExportTest, WorkbookOfNoRowsDoesNothing)
{
    RecordedWindows windows;
    db::Query q(&m_conn);
    q.setSql(QStringLiteral("select * from nothing"));
    q.open();
    // The result is decided before anything visible happens: no window is opened, no file is
    // created and the shell gets no request.
    EXPECT_EQ(grid::gridToExcel(q, sampleColumns()), grid::ExcelResult::Nothing);
    EXPECT_TRUE(m_shell.requests().empty());
    EXPECT_TRUE(windows.totals.empty());
    EXPECT_TRUE(QDir(m_temp.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(GridExportTest, AFailedWorkbookFallsBackToTheSemicolonFile)
{
    RecordedWindows windows;
    // A folder where the workbook should go: writing it fails at the end.
    ASSERT_TRUE(QDir(m_temp.path()).mkdir(QStringLiteral("exp20261221143005.xlsx")));
    db::Query q(&m_conn);
    q.setSql(QStringLiteral("select * from sample order by id"));
    q.open();
    QString opened;
    // By the time the workbook fails, its rows have been read. The fallback must start from the
    // first record again, which the checks below prove by the row beginning with "1;" right after
    // the header.
    EXPECT_EQ(grid::gridToExcel(q, sampleColumns(), &opened), grid::ExcelResult::Fallback);
    const QString csv = tempFile(QStringLiteral("exp20261221143005.csv"));
    EXPECT_EQ(opened, csv);
    ASSERT_EQ(m_shell.requests().size(), 1u);
    EXPECT_EQ(m_shell.requests()[0].target, csv);
    EXPECT_TRUE(readAll(csv).startsWith(
        os::windows1250::encode(QStringLiteral("Sorszám;Név;megj;Üres;Összeg;\r\n1;"))));
    // Four line ends: the header and the three records.
    EXPECT_EQ(readAll(csv).count('\n'), 4);
    EXPECT_EQ(windows.alive, 0);
    EXPECT_TRUE(q.eof());
}

TEST_F(GridExportTest, TooLongATextForACellFallsBackToo)
{
    {
        db::Query ins(&m_conn);
        ins.setSql(QStringLiteral("insert into longtext values (:t)"));
        // A workbook cell holds at most 32767 characters, so 40000 can't be written to one, while
        // the semicolon file has no such limit.
        ins.setParam(QStringLiteral("t"), QString(40000, QLatin1Char('x')));
        ins.execute();
    }
    db::Query q(&m_conn);
    q.setSql(QStringLiteral("select * from longtext"));
    q.open();
    std::vector<grid::GridColumn> cols(1);
    cols[0].fieldName = QStringLiteral("t");
    EXPECT_EQ(grid::gridToExcel(q, cols), grid::ExcelResult::Fallback);
    EXPECT_FALSE(QFile::exists(tempFile(QStringLiteral("exp20261221143005.xlsx"))));
    // The header "t;" with its line end is 4 bytes, the value 40000, and its semicolon with the
    // line end 3: the text arrives uncut.
    EXPECT_EQ(readAll(tempFile(QStringLiteral("exp20261221143005.csv"))).size(), 4 + 40000 + 3);
}

TEST_F(GridExportTest, AStoppedExportLeavesNoFileAndOpensNothing)
{
    // The timer used below can fire only with an application object and a running event loop.
    testenv::ensureApplication();
    const auto tempEntries = [&] {
        return QDir(m_temp.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    enum class When { Fetching, Writing };
    struct Case
    {
        const char* what;
        bool workbook;
        When when;
    };
    const Case cases[] = {
        {"the CSV while its rows are fetched", false, When::Fetching},
        {"the CSV while its file is written", false, When::Writing},
        {"the workbook while its rows are fetched", true, When::Fetching},
        {"the workbook while its file is written", true, When::Writing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stop request is global, so one left over from an earlier case would end this export
        // before its chosen point.
        os::StopRequest::clear();
        m_shell.clear();
        RecordedWindows windows;
        db::Query q(&m_conn);
        q.setSql(QStringLiteral("select * from many order by id"));
        q.open();
        std::vector<grid::GridColumn> cols(2);
        cols[0].fieldName = QStringLiteral("id");
        cols[1].fieldName = QStringLiteral("t");
        // The stop as Esc asks it: between two turns of the event loop, at the chosen point.
        QTimer writing;
        if (c.when == When::Fetching) {
            // The filter serves as a hook: it accepts each record and so changes no result, but
            // asks for the stop when the record with id 3000 passes, in the middle of the 10000.
            q.setFilter([](const db::Record& r) {
                if (r.value(QStringLiteral("id")).toInt() == 3000)
                    os::StopRequest::request();
                return true;
            });
            q.setFiltered(true);
        } else if (c.workbook) {
            // The workbook reports each row as it writes it, so its stop is tied to the step count
            // and comes at the same row in each run.
            windows.onStep = [](int steps) {
                if (steps == 3000)
                    os::StopRequest::request();
            };
        } else {
            // Once the file is being written (its private folder stands), at the next turn.
            QObject::connect(&writing, &QTimer::timeout, [&] {
                if (!tempEntries().isEmpty())
                    os::StopRequest::request();
            });
            // An interval of 0 fires at every turn of the event loop. The stop can therefore
            // arrive only if the export lets events be processed while it writes.
            writing.start(0);
        }
        try {
            if (c.workbook)
                grid::gridToExcel(q, cols);
            else
                grid::gridToCsv(q, cols);
            ADD_FAILURE() << "the export ran to its end";
        } catch (const os::StoppedByUser& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("Az exportálást megszakította a felhasználó."));
        }
        // Without this the timer could ask for another stop during the second export below, as
        // soon as that one's file appears.
        writing.stop();
        // No file, no folder of one, nothing opened, the progress window gone.
        EXPECT_TRUE(tempEntries().isEmpty()) << tempEntries().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(m_shell.requests().empty());
        EXPECT_EQ(windows.alive, 0);
        if (c.when == When::Writing && c.workbook) {
            // The stop was asked for at step 3000, so it must take effect within the next few
            // rows, not at the end of the sheet.
            EXPECT_LT(windows.steps.size(), 3010);
        }

        // The next export runs to its end.
        os::StopRequest::clear();
        // The hooks have to go first: the filter would ask for a stop at id 3000 again, and the
        // step callback at step 3000. Then the query returns to its first record, since the
        // stopped export left it somewhere in between.
        q.setFiltered(false);
        windows.onStep = nullptr;
        q.first();
        const QString path = c.workbook ? tempFile(QStringLiteral("exp20261221143005.xlsx"))
                                        : tempFile(QStringLiteral("exp20261221143005.csv"));
        if (c.workbook)
            EXPECT_EQ(grid::gridToExcel(q, cols), grid::ExcelResult::Workbook);
        else
            grid::gridToCsv(q, cols);
        ASSERT_EQ(m_shell.requests().size(), 1u);
        EXPECT_EQ(m_shell.requests()[0].target, path);
        if (!c.workbook) {
            // The header and 10000 records; a run that had kept the stopped position would give
            // fewer lines.
            EXPECT_EQ(readAll(path).count('\n'), 10001);
        }
        // The next case needs an empty folder: its timer takes any entry there as the sign that
        // writing has begun, and the check after a stop expects none.
        ASSERT_TRUE(QFile::remove(path));
    }
    os::StopRequest::clear();
}

// ---- the title-click sort on the server --------------------------------------------------------

class GridSortTest : public GridExportTest
{
protected:
    // The rows are read by index among those already fetched. Nothing more is requested from the
    // server, so a test can look at a partly fetched result without changing it.
    std::vector<int> ids(db::Query& q, const QString& field)
    {
        std::vector<int> out;
        for (int r = 0; r < q.fetchedCount(); ++r)
            out.push_back(q.valueAt(r, q.requireFieldIndex(field)).toInt());
        return out;
    }
};

TEST_F(GridSortTest, ThreeClicksOnTheLogTurnItsOrderAndFetchEverything)
{
    db::Query q(&m_conn);
    q.setSql(QStringLiteral("Select * from logt order by logt_id desc"));
    q.open();
    // Opening leaves part of the three rows on the server, which makes the later check meaningful
    // that a sort fetches them.
    EXPECT_LT(q.fetchedCount(), 3);

    ASSERT_TRUE(grid::sortQuery(q, QStringLiteral("logt_id")));
    // The old ordering is cut off but the blank before it stays, and the new one brings its own.
    // So the text gains one blank with each click: two after the first, three after the second,
    // four after the third.
    EXPECT_EQ(q.sql(), QStringLiteral("Select * from logt  order by logt_id asc"));
    EXPECT_FALSE(q.canFetchMore());
    EXPECT_EQ(q.recNo(), 1);
    EXPECT_EQ(ids(q, QStringLiteral("logt_id")), (std::vector<int>{1, 2, 3}));

    ASSERT_TRUE(grid::sortQuery(q, QStringLiteral("logt_id")));
    EXPECT_EQ(q.sql(), QStringLiteral("Select * from logt   order by logt_id desc"));
    EXPECT_EQ(ids(q, QStringLiteral("logt_id")), (std::vector<int>{3, 2, 1}));

    ASSERT_TRUE(grid::sortQuery(q, QStringLiteral("logt_id")));
    EXPECT_EQ(q.sql(), QStringLiteral("Select * from logt    order by logt_id asc"));
    EXPECT_EQ(ids(q, QStringLiteral("logt_id")), (std::vector<int>{1, 2, 3}));
}

TEST_F(GridSortTest, AStoppedFetchKeepsTheSortedRowsSoFarAndFetchesTheRestOnDemand)
{
    db::Query q(&m_conn);
    q.setSql(QStringLiteral("select * from many order by id desc"));
    q.open();
    std::vector<int> asked;
    // The callback is told how many rows have been fetched and answers whether to go on. Here it
    // refuses at the first report of 1000 or more.
    ASSERT_TRUE(grid::sortQuery(q, QStringLiteral("id"), [&](int fetched) {
        asked.push_back(fetched);
        return fetched < 1000;
    }));
    EXPECT_EQ(q.sql(), QStringLiteral("select * from many  order by id asc"));
    ASSERT_FALSE(asked.empty());
    // The reports come after batches, so the count may pass 1000 a little. Its equality with the
    // last number reported shows that nothing was fetched after the refusal.
    EXPECT_GE(q.fetchedCount(), 1000);
    EXPECT_LT(q.fetchedCount(), 1500);
    EXPECT_EQ(q.fetchedCount(), asked.back());
    EXPECT_TRUE(q.canFetchMore());
    EXPECT_EQ(q.recNo(), 1);
    const std::vector<int> got = ids(q, QStringLiteral("id"));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 1);
    // The ids run from 1 without gaps in ascending order, so the last id equals the number of rows
    // only if the fetched part is an unbroken beginning of the sorted result.
    EXPECT_EQ(got.back(), int(got.size()));
    // The rest comes as the grid asks, and the next sort goes through to the end.
    EXPECT_GT(q.fetchMore(100), 0);
    // The text already orders by id ascending, so this click turns it round, and id 10000 comes
    // first.
    ASSERT_TRUE(grid::sortQuery(q, QStringLiteral("id"), [](int) { return true; }));
    EXPECT_FALSE(q.canFetchMore());
    EXPECT_EQ(q.fetchedCount(), 10000);
    EXPECT_EQ(ids(q, QStringLiteral("id")).front(), 10000);
}

TEST_F(GridSortTest, TheUpdatePackagesLoseTheirSecondKey)
{
    db::Query q(&m_conn);
    q.setSql(QStringLiteral("select * from packages order by updf_status, updf_filename"));
    q.open();
    // The whole ordering is replaced, not just one key in it. With the status still leading, 903
    // would come first as the only row with status 1; by name alone a.exe, b.exe and c.exe give
    // 902, 901, 903.
    ASSERT_TRUE(grid::sortQuery(q, QStringLiteral("updf_filename")));
    EXPECT_EQ(q.sql(), QStringLiteral("select * from packages  order by updf_filename asc"));
    EXPECT_EQ(ids(q, QStringLiteral("updf_id")), (std::vector<int>{902, 901, 903}));
}

TEST_F(GridSortTest, ARejectedRewriteRestoresTheOldTextAndItsRows)
{
    db::Query q(&m_conn);
    const QString old = QStringLiteral("Select * from logt ORDER BY logt_id desc");
    q.setSql(old);
    q.open();
    // The ordering in capitals isn't found: a second one is appended, which the server refuses.
    EXPECT_FALSE(grid::sortQuery(q, QStringLiteral("logt_user")));
    EXPECT_EQ(q.sql(), old);
    ASSERT_TRUE(q.isOpen());
    // The old text was opened again and read to its end, with the cursor on the first row, so a
    // refused sort leaves the same complete state as a successful one.
    EXPECT_FALSE(q.canFetchMore());
    EXPECT_EQ(q.recNo(), 1);
    EXPECT_EQ(ids(q, QStringLiteral("logt_id")), (std::vector<int>{3, 2, 1}));
}

TEST_F(GridSortTest, AnEmptyTextIsNotTouchedAndABrokenOldTextIsThrown)
{
    db::Query q(&m_conn);
    // With no text there is nothing to reorder: the call answers false, and the query stays closed
    // and empty.
    EXPECT_FALSE(grid::sortQuery(q, QStringLiteral("logt_id")));
    EXPECT_TRUE(q.sql().isEmpty());
    EXPECT_FALSE(q.isOpen());

    // Neither the new text nor the old one opens: the second error goes to the caller.
    q.setSql(QStringLiteral("select * from no_such_table"));
    EXPECT_THROW(grid::sortQuery(q, QStringLiteral("x")), std::exception);
    // The old text is put back even though the call ends with an exception, so the caller never
    // finds the rewritten one in the query.
    EXPECT_EQ(q.sql(), QStringLiteral("select * from no_such_table"));
}

} // namespace
