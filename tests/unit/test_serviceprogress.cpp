// The progress of a backup or restore read from the server's verbose lines, on output recorded
// from the private server: tables done and in all, the current table and its records, every
// table's last count, the progress shown from it, and a backup's counts against its restore's.

#include "maintenance/ServiceProgress.h"
#include "platform/db/fb/FbService.h"
#include "support/RecordingProgress.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <ostream>

// Feeds verbose backup and restore lines to the progress parser and compares its state with values
// written out by hand. Most tests load a recorded output, cut it at a chosen line so that the job
// seems stopped at that moment, and feed it to a fresh parser. The same recordings then go through
// the line splitter in small pieces, through the job wrapper with a display that stores its
// events, and in pairs through the comparison of counts. A last test covers the length limit of a
// piece fed to the service. No parser is shared between cases, so each case starts from an empty
// state.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// GoogleTest finds PrintTo by argument-dependent lookup, so an overload has to sit in the
// namespace of the type it prints, here the global one for the Qt types. A list of A=0 and B=1
// prints as [A=0|B=1].
static void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral("|")).toStdString() << ']';
}

namespace maintenance {
// Stands inside maintenance because the lookup searches the namespace of CountDifference; in the
// anonymous namespace below it would not be found.
static void PrintTo(const CountDifference& d, std::ostream* os)
{
    // A missing count prints as a dash, which keeps it apart from zero: KEREK:20000/- is a table
    // absent from the restore, UGYFEL:3/0 one that is there but empty.
    auto side = [](const std::optional<qint64>& n) { return n ? std::to_string(*n) : std::string("-"); };
    *os << d.table.toStdString() << ':' << side(d.written) << '/' << side(d.restored);
}
} // namespace maintenance

namespace {

using maintenance::CountDifference;
using maintenance::ServiceJobProgress;
using maintenance::ServiceProgress;
using Job = ServiceProgress::Job;

// The name has a blank inside and four accented letters, each two bytes long in UTF-8, so it tests
// both where a name ends and how text cut between bytes is put together.
const QString kBlanks = QStringLiteral("Szállítási címek");

/// A recording of tests/fixtures/service_output, one line each.
QStringList recorded(const char* name)
{
    QFile f(testenv::fixture(QStringLiteral("service_output/") + QString::fromUtf8(name)));
    // ADD_FAILURE records the failure without returning, as the fatal ASSERT macros cannot be used
    // in a function that returns a value. The test goes on with an empty list.
    if (!f.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    // The text is decoded as a whole before it is split, so no accented letter can be cut here.
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // A file that ends with a line feed gives one empty string after the split. Just that one is
    // dropped; blank lines further up remain part of the recording.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

/// The lines up to and with the first `stop` that comes after the first `after` (empty: from
/// the start).
QStringList upTo(const QStringList& lines, const QString& after, const QString& stop)
{
    // The same count line can turn up under more than one table, so `after` chooses the table
    // whose count is meant. The comparison is with whole lines, prefix and blanks included.
    const qsizetype from = after.isEmpty() ? 0 : lines.indexOf(after);
    EXPECT_GE(from, 0) << after.toStdString();
    // When `after` is missing, indexOf has given -1; the search then starts at 0 and the failure
    // is already noted above.
    const qsizetype at = lines.indexOf(stop, std::max<qsizetype>(from, 0));
    EXPECT_GE(at, 0) << stop.toStdString();
    // The result starts at the first line and not at `after`, because the parser needs the earlier
    // lines that name the tables. If `stop` is not found, at is -1 and the list comes out empty.
    return lines.mid(0, at + 1);
}

// Gives the state after the last line fed; the parser has no end-of-input call here, so a cut list
// leaves it in the middle of the job.
ServiceProgress parsed(const QStringList& lines)
{
    ServiceProgress p;
    for (const QString& l : lines)
        p.feed(l);
    return p;
}

/// Every table as "name=records", in the parser's order.
QStringList counts(const ServiceProgress& p)
{
    QStringList out;
    for (const auto& t : p.tables())
        out << QStringLiteral("%1=%2").arg(t.name).arg(t.records);
    return out;
}

// The cases fill this by position, so the order of the fields must stay in step with their
// initialisers.
struct Expected
{
    Job job;
    int total;
    // The table being read is not yet counted: with NAPLO at 60000 records in the backup this is
    // 2, though NAPLO is the third table with data.
    int done;
    // Empty between tables and once the data part is over.
    QString current;
    // Goes back to 0 when there is no current table, while the table's own count stays in
    // `counts`.
    qint64 currentRecords;
    // Set when the data part has closed, which comes before the end of the job: triggers and
    // privileges still follow.
    bool finished;
    // In the order the tables were first named, which is not the order their data comes in.
    QStringList counts;
};

// Uses EXPECT throughout, so one wrong value does not hide the others of the same case.
void expectState(const ServiceProgress& p, const Expected& e)
{
    EXPECT_EQ(p.job(), e.job);
    EXPECT_EQ(p.tablesTotal(), e.total);
    EXPECT_EQ(p.tablesDone(), e.done);
    EXPECT_EQ(p.currentTable(), e.current);
    EXPECT_EQ(p.currentRecords(), e.currentRecords);
    EXPECT_EQ(p.dataFinished(), e.finished);
    EXPECT_EQ(counts(p), e.counts);
}

TEST(ServiceProgress, RecordedOutputs)
{
    const QStringList backup = recorded("backup.txt");
    const QStringList restore = recorded("restore.txt");
    // Held without the gbak: prefix, which the cases add. A backup indents its data lines by four
    // blanks and a restore does not, so each job needs its own spelling.
    const QString naplo = QStringLiteral("    writing data for table NAPLO");
    const QString naploRestore = QStringLiteral("restoring data for table NAPLO");
    const QString blanksBackup = QStringLiteral("gbak:    writing data for table ") + kBlanks;
    const QString blanksRestore = QStringLiteral("gbak:restoring data for table ") + kBlanks;
    // The tables in the order the server names them, with nothing counted yet.
    auto tables = [&](qint64 ugyfel, qint64 blanks, qint64 naploRows, qint64 kerek) {
        // The two empty tables are fixed at 0, and the arguments follow the naming order. In the
        // backup the data comes otherwise: NAPLO with 2 tables done, Szállítási címek with 3, URES
        // with 4, and UGYFEL last.
        return QStringList{
            QStringLiteral("UGYFEL=%1").arg(ugyfel),     QStringLiteral("URES=0"),
            kBlanks + QStringLiteral("=%1").arg(blanks), QStringLiteral("NAPLO=%1").arg(naploRows),
            QStringLiteral("KEREK=%1").arg(kerek),       QStringLiteral("IDEIGLENES=0")};
    };

    struct Case
    {
        const char* what;
        QStringList lines;
        Expected expected;
    };
    // A count replaces the one before it and is never added: NAPLO at 60000 and later at 123456
    // ends as 123456. In a restore the empty tables get no data line, so the done count climbs by
    // the four filled tables and reaches 6 only when the data part closes. In both failed
    // recordings the table being read stays current and the data part stays open.
    const Case cases[] = {
        {"a whole backup", backup, {Job::Backup, 6, 6, {}, 0, true, tables(3, 4, 123456, 20000)}},
        {"a whole restore: the view is no table, empty tables have no data part",
         restore,
         {Job::Restore, 6, 6, {}, 0, true, tables(3, 4, 123456, 20000)}},
        {"tables named, no data yet",
         upTo(backup, {}, QStringLiteral("gbak:writing packages")),
         {Job::Backup, 6, 0, {}, 0, false, tables(0, 0, 0, 0)}},
        {"a table of exactly 20,000 rows counts its last count once",
         upTo(backup, {}, QStringLiteral("gbak:    writing index RDB$PRIMARY3")),
         {Job::Backup, 6, 2, {}, 0, false, tables(0, 0, 0, 20000)}},
        {"a long table at an interim count",
         upTo(backup, QStringLiteral("gbak:") + naplo, QStringLiteral("gbak:60000 records written")),
         {Job::Backup, 6, 2, QStringLiteral("NAPLO"), 60000, false, tables(0, 0, 60000, 20000)}},
        {"a long table's last count, not on the interval",
         upTo(backup, QStringLiteral("gbak:") + naplo, QStringLiteral("gbak:123456 records written")),
         {Job::Backup, 6, 2, QStringLiteral("NAPLO"), 123456, false, tables(0, 0, 123456, 20000)}},
        {"a long table restoring",
         upTo(restore, QStringLiteral("gbak:") + naploRestore,
              QStringLiteral("gbak:   110000 records restored")),
         {Job::Restore, 6, 1, QStringLiteral("NAPLO"), 110000, false, tables(0, 0, 110000, 20000)}},
        {"a table name with blanks and accents, backup",
         upTo(backup, blanksBackup, QStringLiteral("gbak:4 records written")),
         {Job::Backup, 6, 3, kBlanks, 4, false, tables(0, 4, 123456, 20000)}},
        {"a table name with blanks and accents, restore",
         upTo(restore, blanksRestore, QStringLiteral("gbak:   4 records restored")),
         {Job::Restore, 6, 2, kBlanks, 4, false, tables(0, 4, 123456, 20000)}},
        {"an empty table",
         upTo(backup, QStringLiteral("gbak:    writing data for table URES"),
              QStringLiteral("gbak:0 records written")),
         {Job::Backup, 6, 4, QStringLiteral("URES"), 0, false, tables(0, 4, 123456, 20000)}},
        {"the last table done: the bar is full before the backup's closing steps",
         upTo(backup, {}, QStringLiteral("gbak:writing triggers")),
         {Job::Backup, 6, 6, {}, 0, true, tables(3, 4, 123456, 20000)}},
        {"the last table done: a restore's privileges follow its data",
         upTo(restore, {}, QStringLiteral("gbak:    restoring privilege for user SYSDBA")),
         {Job::Restore, 6, 6, {}, 0, true, tables(3, 4, 123456, 20000)}},
        {"a backup failing mid-way",
         recorded("backup_failed.txt"),
         {Job::Backup, 6, 2, QStringLiteral("NAPLO"), 60000, false, tables(0, 0, 60000, 20000)}},
        {"a restore failing mid-way",
         recorded("restore_failed.txt"),
         {Job::Restore, 6, 0, QStringLiteral("KEREK"), 0, false, tables(0, 0, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectState(parsed(c.lines), c.expected);
    }
}

// The splitter must give the same lines however the bytes are cut, so the result is compared both
// as text and as parser state.
TEST(ServiceProgress, LinesSplitAcrossServiceReadsComeOutWhole)
{
    for (const char* name : {"backup.txt", "restore.txt", "backup_failed.txt"}) {
        SCOPED_TRACE(name);
        const QStringList lines = recorded(name);
        const ServiceProgress whole = parsed(lines);
        // As the server sends it: each line ends with a blank and a line feed.
        QByteArray raw;
        // The recordings lack the trailing blank, so it is put back here; the splitter has to take
        // it off again for the lines to match.
        for (const QString& l : lines)
            raw += l.toUtf8() + " \n";
        // Pieces of one byte cut every accented letter in two.
        for (int piece : {1, 2, 7, 64, 1000, 4096}) {
            SCOPED_TRACE(piece);
            db::ServiceLineSplitter splitter;
            ServiceProgress p;
            QStringList got;
            // Parsing happens inside the callback, as lines are completed, and not on a finished
            // list.
            const db::ServiceLineCallback onLine = [&](const QString& l) {
                got << l;
                p.feed(l);
            };
            // mid shortens the last piece when fewer bytes are left than asked for.
            for (qsizetype at = 0; at < raw.size(); at += piece)
                splitter.add(raw.mid(at, piece), onLine);
            // The raw text ends with a line feed, so nothing should be pending here; an extra
            // empty line would make the comparison of `got` with `lines` fail.
            splitter.finish(onLine);
            EXPECT_EQ(got, lines);
            EXPECT_EQ(counts(p), counts(whole));
            EXPECT_EQ(p.tablesDone(), whole.tablesDone());
            EXPECT_EQ(p.currentTable(), whole.currentTable());
        }
    }
    {
        SCOPED_TRACE("output that ends without a line end");
        db::ServiceLineSplitter splitter;
        QStringList got;
        const db::ServiceLineCallback onLine = [&](const QString& l) { got << l; };
        // The cut falls inside a word, and this call completes no line. The next one completes the
        // first line and begins another.
        splitter.add("gbak:   3 rec", onLine);
        splitter.add("ords restored \ngbak:closing", onLine);
        // Checked before finish: text without a line feed may still grow, so gbak:closing must be
        // held back until then.
        EXPECT_EQ(got, QStringList{QStringLiteral("gbak:   3 records restored")});
        splitter.finish(onLine);
        EXPECT_EQ(
            got, (QStringList{QStringLiteral("gbak:   3 records restored"), QStringLiteral("gbak:closing")}));
    }
}

// Uses lines made up by hand, for orders and names the recordings do not hold.
TEST(ServiceProgress, LinesOutOfTheOrdinaryMisleadNothing)
{
    struct Case
    {
        const char* what;
        QStringList lines;
        Expected expected;
    };
    // A data line is recognised before a count, so "5 records written" can be a table name and the
    // following 7 is its count. Only one blank separates the name, hence the second blank in " X"
    // belongs to it. The 12 comes before any data line and is dropped, and the long run of nines
    // does not fit in 64 bits, so A ends at 4. Data for the unnamed C adds C to the total. After
    // the error line A counts as done with 3 records, but B is open, so the data is not finished.
    const Case cases[] = {
        {"a backup's section head is no table; only indented lines name tables",
         {QStringLiteral("gbak:writing tables"), QStringLiteral("gbak:    writing table A"),
          QStringLiteral("gbak:writing table constraints"), QStringLiteral("gbak:writing table B")},
         {Job::Backup, 1, 0, {}, 0, false, {QStringLiteral("A=0")}}},
        {"a table named like a count, and one with a leading blank",
         {QStringLiteral("gbak:    writing table 5 records written"),
          QStringLiteral("gbak:    writing table  X"),
          QStringLiteral("gbak:    writing data for table 5 records written"),
          QStringLiteral("gbak:7 records written")},
         {Job::Backup,
          2,
          0,
          QStringLiteral("5 records written"),
          7,
          false,
          {QStringLiteral("5 records written=7"), QStringLiteral(" X=0")}}},
        {"counts with no table, or too long to be one",
         {QStringLiteral("gbak:restoring table A"), QStringLiteral("gbak:   12 records restored"),
          QStringLiteral("gbak:restoring data for table A"),
          QStringLiteral("gbak:   99999999999999999999999 records restored"),
          QStringLiteral("gbak:   4 records restored")},
         {Job::Restore, 1, 0, QStringLiteral("A"), 4, false, {QStringLiteral("A=4")}}},
        {"data of a table never named, a view said of a table unknown, blank lines",
         {QString(), QStringLiteral("gbak:"), QStringLiteral("gbak:restoring table A"),
          QStringLiteral("gbak:    table B is a view"), QStringLiteral("gbak:restoring data for table C"),
          QStringLiteral("gbak:   2 records restored")},
         {Job::Restore, 2, 0, QStringLiteral("C"), 2, false, {QStringLiteral("A=0"), QStringLiteral("C=2")}}},
        {"an error line ends the table but not the data part",
         {QStringLiteral("gbak:    writing table A"), QStringLiteral("gbak:    writing table B"),
          QStringLiteral("gbak:    writing data for table A"), QStringLiteral("gbak:3 records written"),
          QStringLiteral("gbak: ERROR:database file appears corrupt")},
         {Job::Backup, 2, 1, {}, 0, false, {QStringLiteral("A=3"), QStringLiteral("B=0")}}},
        {"lines without the gbak: prefix",
         {QStringLiteral("    writing table A"), QStringLiteral("    writing data for table A"),
          QStringLiteral("1 records written"), QStringLiteral("writing triggers")},
         {Job::Backup, 1, 1, {}, 0, true, {QStringLiteral("A=1")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectState(parsed(c.lines), c.expected);
    }
}

using RecordingDisplay = testenv::RecordingProgress;

// Follows the display's events line by line, so a bar that fills too early or too late is caught
// at the line that caused it.
TEST(ServiceJobProgress, BarIsFullExactlyWhenTheLastTableIsDoneAndHiddenAtTheEnd)
{
    struct Case
    {
        const char* what;
        const char* file;
        Job job;
        QString lastTableDoneAt; ///< the line after which every table is done
        // The status shown by the constructor, before any line has been read.
        QString first;
    };
    const Case cases[] = {
        {"backup", "backup.txt", Job::Backup, QStringLiteral("gbak:writing triggers"),
         QStringLiteral("Mentés folyamatban…")},
        {"restore", "restore.txt", Job::Restore,
         QStringLiteral("gbak:    restoring privilege for user SYSDBA"),
         QStringLiteral("Visszatöltés folyamatban…")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList lines = recorded(c.file);
        // Declared outside the inner block because the progress object keeps using it until its
        // destructor has run, and the events are read after that.
        RecordingDisplay display;
        {
            ServiceJobProgress progress(&display, c.job);
            // Has to be an ASSERT, since the next checks read element 0.
            ASSERT_EQ(display.events.size(), 1u);
            EXPECT_TRUE(display.events[0].shown);
            EXPECT_EQ(display.events[0].done, 0);
            EXPECT_EQ(display.events[0].status, c.first);
            const auto feed = progress.observer();
            for (const QString& line : lines) {
                // Marks where this line's events begin; a line may produce none, as updates are
                // limited in time.
                const size_t before = display.events.size();
                feed(line);
                if (line == c.lastTableDoneAt) {
                    // The line that completes the last table must be shown even if the previous
                    // update was less than 20 ms ago; otherwise the bar could stay short of full
                    // during the closing steps.
                    ASSERT_GT(display.events.size(), before) << "not shown at once";
                    EXPECT_EQ(display.events.back().done, 6);
                    EXPECT_EQ(display.events.back().total, 6);
                    break;
                }
                // Reached only for lines before the last table is done, because of the break
                // above.
                for (size_t i = before; i < display.events.size(); ++i)
                    EXPECT_LT(display.events[i].done, 6) << line.toStdString();
            }
            EXPECT_EQ(progress.progress().tablesDone(), 6);
        }
        // The progress object is gone by now, and its destructor must have hidden the bar as its
        // last event.
        EXPECT_FALSE(display.events.back().shown);
    }
    {
        SCOPED_TRACE("an error: the bar goes with the job");
        RecordingDisplay display;
        try {
            ServiceJobProgress progress(&display, Job::Backup);
            for (const QString& line : recorded("backup_failed.txt"))
                progress.feed(line);
            // Stands for a job that fails while the progress object is alive. Stack unwinding
            // destroys it before the handler is entered, so the hiding event is already recorded
            // when it is checked.
            throw std::runtime_error("database file appears corrupt");
        } catch (const std::runtime_error&) {
        }
        EXPECT_FALSE(display.events.back().shown);
        // The hiding event is included: a failed job must not show a full bar even as it goes
        // away.
        for (const auto& e : display.events)
            EXPECT_LT(e.done, 6);
    }
    {
        SCOPED_TRACE("no display: the lines are read all the same");
        // A null display is allowed; the counts are still needed, and here they add up to 143463.
        ServiceJobProgress progress(nullptr, Job::Backup);
        for (const QString& line : recorded("backup.txt"))
            progress.feed(line);
        EXPECT_EQ(progress.progress().recordsTotal(), 3 + 4 + 123456 + 20000);
    }
}

TEST(ServiceJobProgress, StatusLine)
{
    const QStringList backup = recorded("backup.txt");
    const QStringList restore = recorded("restore.txt");
    struct Case
    {
        Job job;
        QStringList lines;
        QString status;
    };
    // The text grows with what is known: no numbers until a table is named, then done and total,
    // then the current table while one is being read. The index line after NAPLO ends that table,
    // so its name disappears and 2/6 becomes 3/6.
    const Case cases[] = {
        {Job::Backup, {}, QStringLiteral("Mentés folyamatban…")},
        {Job::Backup, upTo(backup, {}, QStringLiteral("gbak:writing packages")),
         QStringLiteral("Mentés: 0/6 tábla kész")},
        {Job::Backup,
         upTo(backup, QStringLiteral("gbak:    writing data for table NAPLO"),
              QStringLiteral("gbak:60000 records written")),
         QStringLiteral("Mentés: 2/6 tábla kész – NAPLO: 60000 rekord")},
        {Job::Backup, upTo(backup, {}, QStringLiteral("gbak:    writing index RDB$PRIMARY2")),
         QStringLiteral("Mentés: 3/6 tábla kész")},
        {Job::Backup, backup, QStringLiteral("Mentés: 6/6 tábla kész, befejező lépések…")},
        {Job::Restore,
         upTo(restore, QStringLiteral("gbak:restoring data for table ") + kBlanks,
              QStringLiteral("gbak:   4 records restored")),
         QStringLiteral("Visszatöltés: 2/6 tábla kész – Szállítási címek: 4 rekord")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        RecordingDisplay display;
        ServiceJobProgress progress(&display, c.job);
        for (const QString& line : c.lines)
            progress.feed(line);
        // Asks the object and not the display, whose last event may lag behind because of the time
        // limit.
        EXPECT_EQ(progress.status(), c.status);
    }
}

TEST(ServiceJobProgress, TheBarIsUpdatedAtMostEveryTwentyMilliseconds)
{
    RecordingDisplay display;
    ServiceJobProgress progress(&display, Job::Restore);
    // Two tables are named and only A gets data, so the data part never closes and no completing
    // line forces an update.
    progress.feed(QStringLiteral("gbak:restoring table A"));
    progress.feed(QStringLiteral("gbak:restoring table B"));
    progress.feed(QStringLiteral("gbak:restoring data for table A"));
    QElapsedTimer clock;
    clock.start();
    constexpr int kLines = 200000;
    for (int i = 1; i <= kLines; ++i)
        progress.feed(QStringLiteral("gbak:   %1 records restored").arg(i));
    // The limit is taken from the time really spent, so a slow machine is allowed more events: 100
    // ms permits 2 + 5 = 7, however many lines were fed.
    const qint64 ms = clock.elapsed();
    // Skipping updates must not skip lines: the parser has to stand at the last count.
    EXPECT_EQ(progress.progress().currentRecords(), kLines);
    // The first show, and one per 20 ms at most.
    EXPECT_LE(qint64(display.events.size()), 2 + ms / 20) << ms << " ms";
}

TEST(CountCheck, BackupAgainstRestore)
{
    const QStringList backup = recorded("backup.txt");
    const QStringList restore = recorded("restore.txt");
    QStringList oneLess = restore;
    // Changes NAPLO's final count alone; the interim counts before it are left as they are, since
    // the last one decides.
    oneLess.replace(oneLess.indexOf(QStringLiteral("gbak:   123456 records restored")),
                    QStringLiteral("gbak:   123455 records restored"));
    QStringList renamed = restore;
    // Changes the line that names the table as well as its data line, so the restore knows KEREK2
    // throughout and KEREK not at all.
    for (QString& l : renamed)
        l.replace(QStringLiteral("table KEREK"), QStringLiteral("table KEREK2"));

    struct Case
    {
        const char* what;
        QStringList backup;
        QStringList restore;
        // An empty optional means that the side never named the table, while 0 means it was named
        // and got no records.
        std::vector<CountDifference> differences;
        QStringList text;
    };
    // Differences come in the backup's table order, and a table found only in the restore follows,
    // as KEREK2 does after KEREK. In the stopped restore all the tables had been named, so they
    // compare as 0 and not as missing; URES and IDEIGLENES are 0 on both sides and give no
    // difference.
    const Case cases[] = {
        {"the recorded pair matches, empty tables too", backup, restore, {}, {}},
        {"one record less",
         backup,
         oneLess,
         {{QStringLiteral("NAPLO"), 123456, 123455}},
         {QStringLiteral("NAPLO: a mentésben 123456, a visszatöltöttben 123455 rekord")}},
        {"a restore that stopped: the tables it never filled hold nothing",
         backup,
         recorded("restore_failed.txt"),
         {{QStringLiteral("UGYFEL"), 3, 0},
          {kBlanks, 4, 0},
          {QStringLiteral("NAPLO"), 123456, 0},
          {QStringLiteral("KEREK"), 20000, 0}},
         {QStringLiteral("UGYFEL: a mentésben 3, a visszatöltöttben 0 rekord"),
          QStringLiteral("Szállítási címek: a mentésben 4, a visszatöltöttben 0 rekord"),
          QStringLiteral("NAPLO: a mentésben 123456, a visszatöltöttben 0 rekord"),
          QStringLiteral("KEREK: a mentésben 20000, a visszatöltöttben 0 rekord")}},
        {"a table on one side only",
         backup,
         renamed,
         {{QStringLiteral("KEREK"), 20000, std::nullopt}, {QStringLiteral("KEREK2"), std::nullopt, 20000}},
         {QStringLiteral("KEREK: a mentésben 20000 rekord, a visszatöltöttből hiányzik"),
          QStringLiteral("KEREK2: a mentésben nem szerepel, a visszatöltöttben 20000 rekord")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto differences = maintenance::compareCounts(parsed(c.backup), parsed(c.restore));
        EXPECT_EQ(differences, c.differences);
        EXPECT_EQ(maintenance::differenceLines(differences), c.text);
    }
    {
        SCOPED_TRACE("a long list is cut, saying how many more");
        std::vector<CountDifference> many;
        // Makes T0 to T24, each differing by one record, so a line's number can be read from its
        // text.
        for (int i = 0; i < 25; ++i)
            many.push_back({QStringLiteral("T%1").arg(i), i, i + 1});
        const QStringList lines = maintenance::differenceLines(many);
        // Twenty tables are listed and one closing line tells of the other 25 - 20 = 5. It must be
        // an ASSERT because elements 19 and 20 are read next.
        ASSERT_EQ(lines.size(), 21);
        EXPECT_EQ(lines[19], QStringLiteral("T19: a mentésben 19, a visszatöltöttben 20 rekord"));
        EXPECT_EQ(lines[20], QStringLiteral("… és további 5 tábla"));
        // Exactly twenty differences fit without a closing line; the cut starts at the
        // twenty-first.
        EXPECT_EQ(maintenance::differenceLines(std::vector<CountDifference>(many.begin(), many.begin() + 20))
                      .size(),
                  20);
    }
}

} // namespace

TEST(ServiceFeed, APieceIsAsLongAsAskedUpToWhatOneQueryCarries)
{
    // One query: the timeout item (7 bytes), the piece's tag and length (3) and the piece; the
    // server reads the whole as at most 65,535 bytes.
    struct Case
    {
        unsigned asked;
        unsigned piece;
    };
    // The limit is 65,535 - 7 - 3 = 65,525: that length passes unchanged and 65,526 is cut by one.
    // The pair 32767 and 32768 lies on either side of the largest signed 16-bit number, where a
    // length kept in a signed type would turn negative. Asking for 0 gives 0.
    const Case cases[] = {
        {0, 0}, {1, 1}, {32767, 32767}, {32768, 32768}, {65525, 65525}, {65526, 65525}, {262144, 65525},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(db::feedPieceLength(c.asked), c.piece);
    }
}
