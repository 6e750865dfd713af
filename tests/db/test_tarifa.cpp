// Tariff loading against the private server: a failing line is dropped and never undoes another,
// DDL is usable by the next line, every encoding lands as the same text, hostile lines and files
// change nothing, a locked row neither hangs the run nor holds back the lines before it, a lost
// connection ends the run, and the outcome is the same whether each line is committed by itself
// or lines share a transaction.

#include "loading/TarifaLoading.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/os/StopRequest.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace loading;

namespace {

using Progress = std::vector<std::pair<int, int>>;

// The letters ő and ű exist in Windows-1250 but not in Latin-1, so text decoded with the wrong one
// of the two compares unequal. The cp1250 bytes in the encoding test spell this same string by
// hand: change one and the other must follow.
const QString kHungarian = QStringLiteral("Árvíztűrő tükörfúrógép, őŐűŰ äÄ");

// Returns the first column of the first row. An empty result gives an invalid QVariant, which
// toInt() turns into 0 and toString() into an empty string, so a missing row shows up as a failed
// comparison and not as an exception.
QVariant scalar(db::Connection& conn, const QString& sql)
{
    db::Query q(&conn);
    q.setSql(sql);
    q.open();
    return q.eof() ? QVariant() : q.value(0);
}

class TarifaDb : public ::testing::Test
{
protected:
    // Every test gets its own database file, holding two tariffs (ids 1 and 2) and three rows in
    // logt; many expected counts rest on those. Only m_conn attaches here. m_check gets its
    // parameters and attaches at its first query, so a test can still change the schema before
    // that.
    void SetUp() override
    {
        m_path = m_dir.file(QStringLiteral("posta.gdb"));
        testenv::createMainDatabase(m_path);
        m_conn.setParams(testenv::params(m_path));
        m_conn.open();
        m_check.setParams(testenv::params(m_path));
    }
    // Both attachments are closed before the drop, because Firebird won't drop a database that
    // other attachments still use.
    void TearDown() override
    {
        m_conn.close();
        m_check.close();
        testenv::dropDatabase(m_path);
    }

    // Progress and waits are reset on each call, so a test that runs several scripts sees only the
    // last one's values and must copy m_progress if it needs an earlier set. Without a batching
    // argument the run uses the defaults of TarifaBatching. The transaction check at the end
    // applies to every script that goes through here.
    TarifaRun run(const QStringList& lines, const TarifaBatching& batching = {})
    {
        db::Query query(&m_conn);
        m_progress.clear();
        m_waits = 0;
        const TarifaRun r = runTarifaLines(
            query, lines, [&](int n, int i) { m_progress.emplace_back(n, i); }, batching, [&] { ++m_waits; });
        EXPECT_FALSE(m_conn.inTransaction()) << "the run left its transaction open";
        return r;
    }

    // Read on a second attachment: only committed work shows there.
    QVariant committed(const QString& sql) { return scalar(m_check, sql); }
    // The condition is appended as it stands, so it must be a complete one; "1 = 1" counts the
    // whole table.
    int count(const QString& where)
    {
        return committed(QStringLiteral("select count(*) from tarifa where ") + where).toInt();
    }

    // Declared first and so destroyed last: the connections below are gone before the directory
    // that holds their database.
    testenv::TempDir m_dir;
    QString m_path;
    db::Connection m_conn;
    db::Connection m_check;
    // Pairs of the script's line count and the zero-based index of the line just done. A line that
    // fails on execution leaves no entry, while a blank or comment line does: with three lines and
    // a failing middle one the list is {3,0}, {3,2}.
    Progress m_progress;
    int m_waits = 0; // calls while a line waited for a locked row
};

// Each case holds for a commit after every line as well as for lines sharing a transaction.
class TarifaBatched : public TarifaDb, public ::testing::WithParamInterface<TarifaBatching>
{
};

// The first value is maxLines, the number of lines that may share a transaction: 0 commits after
// each line and 2 after every second one. The fourth set also has blockLines above 1, so several
// lines go to the server together. Tests that expect different results per set branch on these two
// fields.
INSTANTIATE_TEST_SUITE_P(Commits, TarifaBatched,
                         ::testing::Values(TarifaBatching{0, 0}, TarifaBatching{}, TarifaBatching{2, 60000},
                                           TarifaBatching{2000, 1000, 1, 60, kTarifaUnattendedBlockLines}),
                         [](const auto& info) {
                             // Tested first because the block set's maxLines of 2000 would fall
                             // through to "Default" below. googletest demands unique names within
                             // a suite, made of letters, digits and underscores.
                             if (info.param.blockLines > 1)
                                 return std::string("InBlocks");
                             return info.param.maxLines == 0   ? std::string("EveryLine")
                                    : info.param.maxLines == 2 ? std::string("EveryTwoLines")
                                                               : std::string("Default");
                         });

TEST_P(TarifaBatched, FailingLineIsDroppedAndTheRunGoesOn)
{
    // Four of the eight lines fail: the repeated key, the insert from select, the syntax error and
    // the unknown table. When the insert from select runs, the table holds ids 1, 2, 200 and 201.
    // The first three map to 301, 300 and 300, so the third row repeats a key this same statement
    // has just used.
    const TarifaRun r = run({QStringLiteral("insert into tarifa values (200, 'Első', 0, 20, 100.00);"),
                             QStringLiteral("insert into tarifa values (200, 'Kulcsütközés', 0, 20, 1.00);"),
                             QStringLiteral("insert into tarifa values (201, 'Harmadik', 21, 50, 150.00)"),
                             // Fails on its third row: the two rows it had inserted go with it.
                             QStringLiteral("insert into tarifa (tarifa_id, tarifa_nev) "
                                            "select 300 + mod(tarifa_id, 2), 'x' from tarifa;"),
                             QStringLiteral("selec rossz szintaxis;"),
                             QStringLiteral("update tarifa set tarifa_dij = 300.00 where tarifa_id = 1;"),
                             QStringLiteral("insert into nincs_ilyen_tabla values (1);"),
                             QStringLiteral("delete from tarifa where tarifa_id = 2;")},
                            GetParam());
    EXPECT_EQ(r.lines, 8);
    EXPECT_EQ(r.failed, 4);
    // The name tells the two inserts of id 200 apart: the first one must have stayed, not been
    // replaced by the second.
    EXPECT_EQ(committed(QStringLiteral("select tarifa_nev from tarifa where tarifa_id = 200")).toString(),
              QStringLiteral("Első"));
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 201")), 1);
    // A failed statement must be undone as a whole. If only its failing row were dropped, 300 and
    // 301 would be left here.
    EXPECT_EQ(count(QStringLiteral("tarifa_id >= 300")), 0);
    EXPECT_EQ(committed(QStringLiteral("select tarifa_dij from tarifa where tarifa_id = 1")).toDouble(),
              300.0);
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 2")), 0);
    // Indexes 1, 3, 4 and 6 are absent because those lines failed. The last entry is the script's
    // last line, so the counter still reaches the end.
    EXPECT_EQ(m_progress, (Progress{{8, 0}, {8, 2}, {8, 5}, {8, 7}}));
}

// Each failed line is named by its number in the file (blank and comment lines counted) and the
// first line of the server's text, in line order, also when a refused commit names an earlier
// line after a later one.
TEST_P(TarifaBatched, EachFailedLineIsNamedByItsNumberAndTheServersFirstLine)
{
    // A commit trigger turns down any transaction that leaves the row 666 behind.
    testenv::isql(m_path, QStringLiteral("set term ^;\n"
                                         "create exception no_666 'A 666-os tarifa tilos'^\n"
                                         "create trigger tarifa_commit on transaction commit as\n"
                                         "begin\n"
                                         "  if (exists(select 1 from tarifa where tarifa_id = 666)) then\n"
                                         "    exception no_666;\n"
                                         "end^\n"
                                         "set term ;^\n"
                                         "commit;\n"));
    m_conn.close(); // database triggers are read when attaching
    // The key's name is looked up because the server makes one up when the table definition gives
    // none. System names are stored padded with blanks, hence the trim. This is also m_check's
    // first query, so it attaches after the trigger was created.
    const QString key =
        committed(QStringLiteral("select trim(rdb$constraint_name) from rdb$relation_constraints "
                                 "where rdb$relation_name = 'TARIFA' and "
                                 "rdb$constraint_type = 'PRIMARY KEY'"))
            .toString();
    const QString duplicate =
        QStringLiteral("violation of PRIMARY or UNIQUE KEY constraint \"%1\" on table \"TARIFA\"").arg(key);
    const TarifaRun r =
        run({QStringLiteral("-- Díjszabás 2026"), QString(),
             QStringLiteral("insert into tarifa values (200, 'Első', 0, 20, 100.00);"),
             QStringLiteral("insert into tarifa values (200, 'Kulcsütközés', 0, 20, 1.00);"),
             QStringLiteral("selec rossz szintaxis;"),
             QStringLiteral("delete from logt") + QChar(0) + QStringLiteral(" where logt_id = 999999;"),
             QStringLiteral("insert into tarifa values (666, 'Tilos', 0, 1, 1.00);"),
             QStringLiteral("/* megint */ insert into tarifa values (200, 'Kulcsütközés', 0, 20, 1.00);"),
             QStringLiteral("insert into tarifa values (201, 'Utolsó', 21, 50, 150.00);")},
            GetParam());
    EXPECT_EQ(r.failed, 5);
    EXPECT_EQ(tarifaFailureLines(r).join(QLatin1Char('\n')).toStdString(),
              (QStringList{QStringLiteral("A(z) 4. sor hibás: ") + duplicate,
                           QStringLiteral("A(z) 5. sor hibás: Dynamic SQL Error"),
                           QStringLiteral("A(z) 6. sor hibás: A sor NUL karaktert tartalmaz, ezért nem "
                                          "került elküldésre."),
                           QStringLiteral("A(z) 7. sor hibás: exception 1"),
                           QStringLiteral("A(z) 8. sor hibás: ") + duplicate})
                  .join(QLatin1Char('\n'))
                  .toStdString());
    EXPECT_EQ(tarifaFailedLineNumbers(r).toStdString(), "Hibás sorok: 4, 5, 6, 7, 8");
    EXPECT_EQ(count(QStringLiteral("tarifa_id in (200, 201)")), 2);
}

// Past the first twenty only a count is kept, also when the lines that fail last in time are the
// earliest in the file.
TEST_P(TarifaBatched, TwentyFailedLinesAreNamedAndTheRestCounted)
{
    testenv::isql(m_path, QStringLiteral("set term ^;\n"
                                         "create exception no_666 'A 666-os tarifa tilos'^\n"
                                         "create trigger tarifa_commit on transaction commit as\n"
                                         "begin\n"
                                         "  if (exists(select 1 from tarifa where tarifa_id = 666)) then\n"
                                         "    exception no_666;\n"
                                         "end^\n"
                                         "set term ;^\n"
                                         "commit;\n"));
    // SetUp attached before the trigger existed. Without this close the run would go on using an
    // attachment that doesn't fire it, row 666 would be committed and only 29 lines would fail.
    m_conn.close();
    // Line 1 is refused only at the end's commit when lines share a transaction.
    QStringList lines{QStringLiteral("insert into tarifa values (666, 'Tilos', 0, 1, 1.00);")};
    for (int i = 0; i < 29; ++i)
        lines << QStringLiteral("insert into nincs_ilyen_tabla values (%1);").arg(i);
    const TarifaRun r = run(lines, GetParam());
    EXPECT_EQ(r.failed, 30);
    // Fatal on a mismatch, because the loop and the checks below index into the list.
    ASSERT_EQ(r.failures.size(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(r.failures[i].line, i + 1);
    EXPECT_EQ(r.failures[0].reason, QStringLiteral("exception 1"));
    EXPECT_EQ(r.failures[1].reason, QStringLiteral("Dynamic SQL Error"));
    const QStringList out = tarifaFailureLines(r);
    // Twenty named lines plus one closing line for the remaining 30 - 20 = 10.
    ASSERT_EQ(out.size(), 21);
    EXPECT_EQ(out.last(), QStringLiteral("További 10 hibás sor."));
    EXPECT_EQ(
        tarifaFailedLineNumbers(r),
        QStringLiteral("Hibás sorok: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, "
                       "20 (és még 10)"));
}

// One line of the file is one statement: nothing is joined up to the next semicolon. Both halves
// are sent and refused on their own, so statements counts 3 for what its writer meant as two, and
// the good line after them still runs.
TEST_P(TarifaBatched, AStatementOverTwoLinesFailsAsTwoFragments)
{
    const TarifaRun r = run({QStringLiteral("insert into tarifa values (210, 'Két sorban',"),
                             QStringLiteral("  0, 50, 100.00);"),
                             QStringLiteral("insert into tarifa values (211, 'Egy sorban', 0, 50, 100.00);")},
                            GetParam());
    EXPECT_EQ(r.lines, 3);
    EXPECT_EQ(r.statements, 3);
    EXPECT_EQ(r.failed, 2);
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 210")), 0);
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 211")), 1);
    EXPECT_EQ(m_progress, (Progress{{3, 2}}));
}

// Each line stands between two good inserts: whatever it is, they are committed, the table of
// the log keeps its rows, and the line counts as expected.
TEST_P(TarifaBatched, HostileLinesNeitherCrashNorChangeAnything)
{
    // Skipped lines are not counted as statements. Ran and Failed lines both are, and only Failed
    // ones add to the failures and change the exit code.
    enum Outcome { Skipped, Ran, Failed };
    struct Case
    {
        const char* what;
        QString line;
        Outcome outcome;
    };
    const QChar nul(0);
    // Every case is a run of its own, so no savepoint sp1 exists when the release and rollback
    // lines come up. The server would refuse an unknown savepoint; that they count as Ran shows
    // that such lines are accepted without being carried out. The NUL is joined in as a QChar so
    // that it stays inside the text handed to the run.
    const Case cases[] = {
        {"empty", QString(), Skipped},
        {"blanks", QStringLiteral("   "), Skipped},
        {"a tab", QStringLiteral("\t"), Skipped},
        {"a line comment", QStringLiteral("-- csak megjegyzés; delete from logt;"), Skipped},
        {"a block comment", QStringLiteral("  /* delete from logt; */  "), Skipped},
        {"both comments", QStringLiteral("/* a */ /* b */ -- c"), Skipped},
        {"an open block comment", QStringLiteral("/* nincs vége"), Failed},
        // The server would cut the text at the NUL and empty the whole table.
        {"NUL before a where clause",
         QStringLiteral("delete from logt") + nul + QStringLiteral(" where logt_id = 999999;"), Failed},
        {"NUL in a value",
         QStringLiteral("insert into logt (logt_id, logt_szoveg) values (90, 'a") + nul +
             QStringLiteral("b');"),
         Failed},
        {"NUL in a comment", QStringLiteral("-- megjegyzés") + nul, Failed},
        {"commit", QStringLiteral("commit;"), Ran},
        {"commit work", QStringLiteral("commit work;"), Ran},
        {"commit without semicolon", QStringLiteral("COMMIT"), Ran},
        {"commit retain", QStringLiteral("Commit Work Retain;"), Ran},
        {"commit after a comment", QStringLiteral("/* vége */ commit; -- mentés"), Ran},
        {"rollback", QStringLiteral("rollback;"), Ran},
        {"rollback work", QStringLiteral("rollback work;"), Ran},
        {"rollback retain", QStringLiteral("rollback retain;"), Ran},
        {"set transaction", QStringLiteral("set transaction read committed no wait;"), Ran},
        {"savepoint", QStringLiteral("savepoint sp1;"), Ran},
        {"release savepoint", QStringLiteral("release savepoint sp1 only;"), Ran},
        {"rollback to savepoint", QStringLiteral("rollback to savepoint sp1;"), Ran},
        {"rollback to", QStringLiteral("rollback work to \"Sp 1\";"), Ran},
        // Not transaction control as written: sent, and refused by the server.
        {"commit with garbage", QStringLiteral("commit minden;"), Failed},
        {"savepoint without a name", QStringLiteral("savepoint;"), Failed},
        {"rollback to nothing", QStringLiteral("rollback to;"), Failed},
        // A WIN1250 database can't hold these: sent, they would be stored as "?".
        {"Cyrillic in a value",
         QStringLiteral("insert into logt (logt_id, logt_szoveg) values (91, 'Тариф');"), Failed},
        {"an emoji in a value",
         QStringLiteral("insert into logt (logt_id, logt_szoveg) values (92, '\U0001F4E6');"), Failed},
        {"half a surrogate pair in a value",
         QStringLiteral("insert into logt (logt_id, logt_szoveg) values (93, 'a") + QChar(0xD83D) +
             QStringLiteral("');"),
         Failed},
    };
    const int logRows = committed(QStringLiteral("select count(*) from logt")).toInt();
    // The log must start with rows in it. On an empty table a "delete from logt" that slipped
    // through would change nothing, and the comparison in the loop would pass without proving
    // anything.
    ASSERT_EQ(logRows, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TarifaRun r =
            run({QStringLiteral("insert into tarifa values (280, 'Előtte', 0, 1, 1.00);"), c.line,
                 QStringLiteral("insert into tarifa values (281, 'Utána', 0, 1, 1.00);")},
                GetParam());
        EXPECT_EQ(r.lines, 3);
        // The two surrounding inserts always count; the line between them adds one unless it holds
        // nothing but blanks or comments.
        EXPECT_EQ(r.statements, c.outcome == Skipped ? 2 : 3);
        EXPECT_EQ(r.failed, c.outcome == Failed ? 1 : 0);
        EXPECT_EQ(r.stop, TarifaRun::Stop::None);
        // Exit code 3 means the run reached its end with failed lines, 0 that nothing failed. Code
        // 2, used by the connection tests, stands for a run that couldn't finish or start.
        EXPECT_EQ(tarifaExitCode(r), c.outcome == Failed ? 3 : 0);
        EXPECT_EQ(count(QStringLiteral("tarifa_id in (280, 281)")), 2);
        EXPECT_EQ(committed(QStringLiteral("select count(*) from logt")).toInt(), logRows);
        // A skipped line is reported just like one that ran, so the counter moves on over blanks
        // and comments; only the failed line leaves a gap.
        EXPECT_EQ(m_progress,
                  c.outcome == Failed ? (Progress{{3, 0}, {3, 2}}) : (Progress{{3, 0}, {3, 1}, {3, 2}}));
        m_check.close();
        // The next case inserts the same two keys again, so they have to go first, or both inserts
        // would fail as duplicates. The reading attachment closed above comes back with the next
        // committed() call.
        testenv::isql(m_path, QStringLiteral("delete from tarifa where tarifa_id in (280, 281); commit;"));
    }
}

TEST_P(TarifaBatched, ARollbackLineTakesNoEarlierLineBack)
{
    // Carried out literally, "rollback to savepoint" would remove row 283, the first "rollback"
    // both rows and the second one the new table, and the last insert would then fail. All eight
    // lines must count as statements without failure and leave both rows and the table behind.
    const TarifaRun r =
        run({QStringLiteral("insert into tarifa values (282, 'a', 0, 1, 1.00);"),
             QStringLiteral("savepoint elotte;"),
             QStringLiteral("insert into tarifa values (283, 'b', 0, 1, 1.00);"),
             QStringLiteral("rollback to savepoint elotte;"), QStringLiteral("rollback;"),
             QStringLiteral("create table tarifa_tmp (i integer);"), QStringLiteral("rollback;"),
             QStringLiteral("insert into tarifa_tmp values (1);")},
            GetParam());
    EXPECT_EQ(r.statements, 8);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(count(QStringLiteral("tarifa_id in (282, 283)")), 2);
    EXPECT_EQ(committed(QStringLiteral("select count(*) from tarifa_tmp")).toInt(), 1);
}

TEST_P(TarifaBatched, ALineWaitingForALockedRowRunsAloneWithTheLinesBeforeItCommitted)
{
    // Another user's open transaction holds row 1.
    db::Connection holder;
    // The holder attaches when its transaction starts. Its update stays uncommitted until after
    // the run, so the run's second line can't get at row 1 however long it waits.
    holder.setParams(testenv::params(m_path));
    holder.startTransaction();
    holder.executeSql(QStringLiteral("update tarifa set tarifa_dij = 11.00 where tarifa_id = 1"));

    // While the run waits, the line before the locked one must be visible to everybody.
    std::atomic<bool> running{true};
    std::atomic<bool> seenWhileWaiting{false};
    // The watcher has a connection of its own, because the main thread is busy inside the run.
    // Errors while attaching or reading are swallowed and tried again after 50 ms: an exception
    // leaving a thread function would end the whole test program.
    std::thread watcher([&] {
        db::Connection watch;
        watch.setParams(testenv::params(m_path));
        while (running && !seenWhileWaiting) {
            try {
                if (scalar(watch, QStringLiteral("select count(*) from tarifa where tarifa_id = 290"))
                        .toInt() == 1)
                    seenWhileWaiting = true;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // The parameter set keeps its way of committing and only the waits are shortened, to 1 second
    // while other lines share the transaction and 2 seconds for the line alone. The time limits
    // below are derived from these two values.
    TarifaBatching batching = GetParam();
    batching.lockTimeout = 1;
    batching.aloneLockTimeout = 2;
    QElapsedTimer clock;
    clock.start();
    const TarifaRun r = run({QStringLiteral("insert into tarifa values (290, 'Előtte', 0, 1, 1.00);"),
                             QStringLiteral("update tarifa set tarifa_dij = 22.00 where tarifa_id = 1;"),
                             QStringLiteral("insert into tarifa values (291, 'Utána', 0, 1, 1.00);")},
                            batching);
    // Taken before the join, so that the watcher's last sleep isn't counted as waiting time of the
    // run.
    const qint64 took = clock.elapsed();
    // The flag has to be cleared before the join, or a watcher that never saw the row would loop
    // forever. The join also has to come before the function ends, since destroying a thread that
    // is still joinable terminates the program.
    running = false;
    watcher.join();
    // Released only after the run is over, so the locked line had to fail by running out of time.
    // The holder's 11.00 is dropped along with its transaction.
    holder.rollback();

    EXPECT_TRUE(seenWhileWaiting) << "the line before the locked one stayed uncommitted";
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.stop, TarifaRun::Stop::None);
    EXPECT_EQ(count(QStringLiteral("tarifa_id in (290, 291)")), 2);
    // Only the run could have written 22.00, so any other value proves the failed line left no
    // trace.
    EXPECT_NE(committed(QStringLiteral("select tarifa_dij from tarifa where tarifa_id = 1")).toDouble(),
              22.0);
    // The long wait ran out; the short one of the shared transaction comes on top of it.
    EXPECT_GE(took, 1900);
    // One second of shared waiting plus two alone make about 3 seconds; the rest is slack for a
    // slow machine. The lower limit likewise stays 100 ms under the 2 seconds.
    EXPECT_LT(took, 8000);
    // The window is let live while the line waits.
    EXPECT_GE(m_waits, 1);
    EXPECT_EQ(m_progress, (Progress{{3, 0}, {3, 2}}));
}

TEST_P(TarifaBatched, ALockReleasedDuringTheWaitLetsTheLineRun)
{
    db::Connection holder;
    holder.setParams(testenv::params(m_path));
    holder.startTransaction();
    holder.executeSql(QStringLiteral("update tarifa set tarifa_dij = 11.00 where tarifa_id = 1"));
    // The holder commits while the line waits alone: the server reports a conflict at once,
    // and the line runs again on the committed row.
    std::thread releaser([&] {
        // 1.5 seconds is later than the 1-second shared wait and well within the 10 seconds the
        // line may wait alone. While this thread lives the main thread doesn't touch the holder
        // connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        holder.commit();
    });
    TarifaBatching batching = GetParam();
    batching.lockTimeout = 1;
    batching.aloneLockTimeout = 10;
    const TarifaRun r =
        run({QStringLiteral("insert into tarifa values (292, 'Előtte', 0, 1, 1.00);"),
             QStringLiteral("update tarifa set tarifa_dij = tarifa_dij + 1 where tarifa_id = 1;")},
            batching);
    // The releaser works on the local holder by reference, so it must be finished before that goes
    // out of scope.
    releaser.join();
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 292")), 1);
    // 11.00 from the holder plus 1. Any other result would mean that the line worked on the row as
    // it was before the holder's commit, or that it ran twice.
    EXPECT_EQ(committed(QStringLiteral("select tarifa_dij from tarifa where tarifa_id = 1")).toDouble(),
              12.0);
}

TEST_P(TarifaBatched, ALostConnectionEndsTheRunAndSaysWhatDidNotRun)
{
    // The id of the attachment SetUp opened, which the run goes on to use. It has to be read
    // beforehand, because the callback below needs it while the run is under way.
    const QString id =
        scalar(m_conn, QStringLiteral("select current_connection from rdb$database")).toString();
    // Calls runTarifaLines directly instead of run(), because the progress callback has to act on
    // the connection in the middle of the script.
    db::Query query(&m_conn);
    m_progress.clear();
    const QStringList lines{QStringLiteral("insert into tarifa values (300, 'a', 0, 1, 1.00);"),
                            QStringLiteral("insert into tarifa values (200, 'kulcs', 0, 1, 1.00);"),
                            QStringLiteral("insert into tarifa values (200, 'kulcs', 0, 1, 1.00);"),
                            QString(),
                            QStringLiteral("insert into tarifa values (301, 'b', 0, 1, 1.00);"),
                            QStringLiteral("insert into tarifa values (302, 'c', 0, 1, 1.00);"),
                            QStringLiteral("insert into tarifa values (303, 'd', 0, 1, 1.00);")};
    // After the fifth line the server drops the attachment (as a shutdown or a dead link would).
    const TarifaRun r = runTarifaLines(
        query, lines,
        [&](int n, int i) {
            m_progress.emplace_back(n, i);
            // Index 4 is the insert of 301. Deleting a row from mon$attachments makes Firebird end
            // that attachment, and it is done from m_check because the run's own connection is the
            // one to be cut.
            if (i == 4)
                m_check.executeSql(QStringLiteral("delete from mon$attachments where mon$attachment_id = ") +
                                   id);
        },
        GetParam());
    EXPECT_EQ(r.stop, TarifaRun::Stop::ConnectionLost);
    EXPECT_EQ(tarifaExitCode(r), 2);
    // Seven lines less the blank one. The single failure is the second insert of 200; the lines
    // cut off by the lost connection are not failures but count in notRun.
    EXPECT_EQ(r.statements, 6);
    EXPECT_EQ(r.failed, 1);
    // Exactly the statements that are neither failed nor counted as not run are in the database.
    const int landed = count(QStringLiteral("tarifa_id in (200, 300, 301, 302, 303)"));
    EXPECT_EQ(landed, r.statements - r.failed - r.notRun);
    EXPECT_EQ(count(QStringLiteral("tarifa_id in (302, 303)")), 0);
    // What was committed stays: with a commit after every line, all that ran; otherwise the
    // last commit's lines (the first two with a commit every two lines, none by default).
    const int maxLines = GetParam().maxLines;
    // With a commit after every line, 300, 200 and 301 are in. With one after every two, 300 and
    // 200 are in, and 301 was still open when the link went. The default and the block set had not
    // committed yet, so nothing is in.
    const int committedBefore = maxLines == 0 ? 3 : maxLines == 2 ? 2 : 0;
    // Six statements less the failed one less the committed ones: 2, 3 or 5. So notRun also covers
    // lines that did execute but were lost with their open transaction, and running exactly those
    // again completes the load.
    EXPECT_EQ(r.notRun, 6 - 1 - committedBefore);
    EXPECT_EQ(m_progress, (Progress{{7, 0}, {7, 1}, {7, 3}, {7, 4}}));
    EXPECT_FALSE(r.error.isEmpty());
    // The server's text can span several lines; simplified() folds its whitespace, so the expected
    // summary is a single line.
    EXPECT_EQ(tarifaSummary(r),
              QStringLiteral("Díjszabás betöltés: 7 sor, 6 utasítás, ebből 1 hibás, %1 nem futott "
                             "le, mert megszakadt a kapcsolat az adatbázissal: %2")
                  .arg(r.notRun)
                  .arg(r.error.simplified()));
    // Nothing is left half-open: the next user simply connects again.
    EXPECT_FALSE(m_conn.isOpen());
    EXPECT_FALSE(m_conn.inTransaction());
    // This query attaches m_conn again by itself. Row 300 was the first line, so it is there
    // exactly when at least one commit happened before the loss.
    EXPECT_EQ(scalar(m_conn, QStringLiteral("select count(*) from tarifa where tarifa_id = 300")).toInt(),
              committedBefore > 0 ? 1 : 0);
}

TEST_P(TarifaBatched, LaterLinesUseATableCreatedEarlier)
{
    // Firebird makes a new table or column usable only after a commit, so the create and alter
    // lines need one before the next line, even where lines otherwise share a transaction. The
    // comment in front of "alter" checks that such a line is still recognised as DDL.
    const TarifaRun r =
        run({QStringLiteral("insert into tarifa values (220, 'Előtte', 0, 1, 1.00);"),
             QStringLiteral("create table tarifa_uj (id integer not null primary key, nev varchar(40));"),
             QStringLiteral("insert into tarifa_uj values (1, 'Csomag 2 kg-ig');"),
             QStringLiteral("insert into tarifa_uj values (2, 'Csomag 5 kg-ig');"),
             QStringLiteral("/* régi díjak */ alter table tarifa_uj add dij numeric(12,2);"),
             QStringLiteral("update tarifa_uj set dij = 1000 * id;"),
             QStringLiteral("insert into tarifa select 500 + id, nev, 0, id, dij from tarifa_uj;"),
             QStringLiteral("insert into tarifa values (221, 'Utána', 0, 1, 1.00);")},
            GetParam());
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(count(QStringLiteral("tarifa_id in (220, 221)")), 2);
    // Id 502 comes from 500 + 2, the row 'Csomag 5 kg-ig', with the price 1000 * 2 = 2000. It can
    // only be right if the create, the alter and the update all took effect in order.
    EXPECT_EQ(committed(QStringLiteral("select tarifa_nev from tarifa where tarifa_id = 502")).toString(),
              QStringLiteral("Csomag 5 kg-ig"));
    EXPECT_EQ(committed(QStringLiteral("select tarifa_dij from tarifa where tarifa_id = 502")).toDouble(),
              2000.0);
    // Fatal on a mismatch, because front() and back() on an empty vector are undefined.
    ASSERT_EQ(m_progress.size(), 8u);
    EXPECT_EQ(m_progress.front(), std::make_pair(8, 0));
    EXPECT_EQ(m_progress.back(), std::make_pair(8, 7));
}

TEST_P(TarifaBatched, LinesThatNeedTheFullStatementPathStillRun)
{
    // A result to throw away, and a marker the query binds as NULL: prepared and run as usual.
    const TarifaRun r =
        run({QStringLiteral("insert into tarifa values (270, 'Vissza', 0, 1, 1.00) returning tarifa_id;"),
             QStringLiteral("insert into tarifa (tarifa_id, tarifa_nev) values (271, ?);"),
             QStringLiteral("select count(*) from tarifa;")},
            GetParam());
    // The plain select counts as a successful statement although nothing reads its row, and the
    // returned id of the first insert is dropped in the same way.
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 270")), 1);
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 271 and tarifa_nev is null")), 1);
}

TEST_P(TarifaBatched, ALineRefusedAtCommitTakesNoOtherLineWithIt)
{
    // A commit trigger turns down any transaction that leaves the row 666 behind.
    testenv::isql(m_path, QStringLiteral("set term ^;\n"
                                         "create exception no_666 'A 666-os tarifa tilos'^\n"
                                         "create trigger tarifa_commit on transaction commit as\n"
                                         "begin\n"
                                         "  if (exists(select 1 from tarifa where tarifa_id = 666)) then\n"
                                         "    exception no_666;\n"
                                         "end^\n"
                                         "set term ;^\n"
                                         "commit;\n"));
    m_conn.close(); // database triggers are read when attaching
    // A commit is refused for the transaction as a whole, without saying which line caused it.
    // With all three inserts in one transaction, the run still has to single out the middle one,
    // count just that as failed and get 230 and 231 committed.
    const TarifaRun r = run({QStringLiteral("insert into tarifa values (230, 'Előtte', 0, 1, 1.00);"),
                             QStringLiteral("insert into tarifa values (666, 'Tilos', 0, 1, 1.00);"),
                             QStringLiteral("insert into tarifa values (231, 'Utána', 0, 1, 1.00);")},
                            GetParam());
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(count(QStringLiteral("tarifa_id in (230, 231)")), 2);
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 666")), 0);
}

TEST_P(TarifaBatched, ProgressThatThrowsEndsTheRunWithWhatRanCommitted)
{
    db::Query query(&m_conn);
    int calls = 0;
    // The callback throws after the second line has run. The exception must reach the caller
    // unchanged, but only after the open work was committed: by default no commit is due yet after
    // two lines, and without one 240 and 241 would be lost.
    EXPECT_THROW(runTarifaLines(
                     query,
                     {QStringLiteral("insert into tarifa values (240, 'a', 0, 1, 1.00);"),
                      QStringLiteral("insert into tarifa values (241, 'b', 0, 1, 1.00);"),
                      QStringLiteral("insert into tarifa values (242, 'c', 0, 1, 1.00);")},
                     [&](int, int i) {
                         ++calls;
                         if (i == 1)
                             throw std::runtime_error("megszakítva");
                     },
                     GetParam()),
                 std::runtime_error);
    // No further progress call follows the one that threw, not even in blocks, where the third
    // line had already run.
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(m_conn.inTransaction());
    EXPECT_EQ(count(QStringLiteral("tarifa_id in (240, 241)")), 2);
    // Line by line the stop comes before the next line; in blocks, after the block it falls in,
    // whose lines all ran: either way each line is whole and what ran is committed.
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 242")), GetParam().blockLines > 1 ? 1 : 0);
}

TEST_P(TarifaBatched, AStopEndsTheRunBeforeTheNextLineWithWhatRanCommitted)
{
    TarifaBatching batching = GetParam();
    // Stopping has to be allowed explicitly; the parameter sets don't set it, which the unattended
    // run at the end of this test relies on.
    batching.stoppable = true;
    db::Query query(&m_conn);
    // The request is shared by the whole process. One left over from earlier would end this run
    // before its first line, and for the same reason it is cleared again after each run below.
    os::StopRequest::clear();
    const TarifaRun r = runTarifaLines(
        query,
        {QStringLiteral("insert into tarifa values (250, 'a', 0, 1, 1.00);"),
         QStringLiteral("insert into tarifa values (251, 'b', 0, 1, 1.00);"),
         QStringLiteral("insert into tarifa values (252, 'c', 0, 1, 1.00);"),
         QStringLiteral("insert into tarifa values (253, 'd', 0, 1, 1.00);")},
        [&](int, int i) {
            if (i == 1)
                os::StopRequest::request();
        },
        batching);
    os::StopRequest::clear();
    EXPECT_FALSE(m_conn.inTransaction());
    // Line by line the stop comes before the third line; a block's lines all run together,
    // and here the block is the whole script, which then ran to its end.
    const bool inBlocks = GetParam().blockLines > 1;
    // In blocks the request arrives when all four lines have already run, so nothing is left to
    // stop and the run counts as complete.
    EXPECT_EQ(r.stop, inBlocks ? TarifaRun::Stop::None : TarifaRun::Stop::ByUser);
    const int ran = inBlocks ? 4 : 2;
    EXPECT_EQ(count(QStringLiteral("tarifa_id between 250 and 253")), ran);
    // Line by line, 250 and 251 ran and 252 and 253 did not, so notRun is 2; in blocks it is 0.
    EXPECT_EQ(r.notRun, 4 - ran);
    if (GetParam().blockLines == 1) {
        EXPECT_EQ(count(QStringLiteral("tarifa_id in (250, 251)")), 2);
        EXPECT_EQ(tarifaSummary(r),
                  QStringLiteral("Díjszabás betöltés: 4 sor, 4 utasítás, ebből 2 lefutott (0 "
                                 "hibás), 2 nem futott le, mert a futást megszakította a "
                                 "felhasználó."));
    }
    // Without leave to stop (the unattended run), a request changes nothing.
    os::StopRequest::request();
    // The request is still standing when this run starts, so a run that looked at it without being
    // stoppable would skip row 254. The empty callback also shows that progress may be left out.
    const TarifaRun unattended = runTarifaLines(
        query, {QStringLiteral("insert into tarifa values (254, 'e', 0, 1, 1.00);")}, {}, GetParam());
    os::StopRequest::clear();
    EXPECT_EQ(unattended.stop, TarifaRun::Stop::None);
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 254")), 1);
}

TEST_F(TarifaDb, LinesSentInBlocksEndAsTheSameLinesOneByOne)
{
    // Each script runs in blocks and line by line on the same starting rows: the table, the
    // counts and the failed lines must come out the same.
    const QString ok = QStringLiteral("insert into tarifa values (%1, 'Levél %1 ő', 0, 1, 1.50);");
    struct Case
    {
        const char* what;
        QStringList lines;
    };
    const Case cases[] = {
        {"a taken key in the middle of a block",
         {ok.arg(300), ok.arg(301), ok.arg(300), ok.arg(302), ok.arg(303)}},
        {"a second statement after the first on one line",
         {ok.arg(310), ok.arg(311) + QStringLiteral(" delete from tarifa;"), ok.arg(312)}},
        {"a line that would close the block",
         {ok.arg(320), QStringLiteral("insert into tarifa values (321, 'x', 0, 1, 1.00) end"), ok.arg(322)}},
        {"an open block comment after a statement",
         {ok.arg(330), ok.arg(331) + QStringLiteral(" /* nyitva"), ok.arg(332), QStringLiteral("*/"),
          ok.arg(333)}},
        {"a line comment", {ok.arg(340), ok.arg(341) + QStringLiteral(" -- megjegyzés"), ok.arg(342)}},
        {"markers and variables",
         {ok.arg(350), QStringLiteral("insert into tarifa values (351, :nev, 0, 1, 1.00);"),
          QStringLiteral("insert into tarifa values (?, 'x', 0, 1, 1.00);"), ok.arg(352)}},
        {"quotes doubled and left open",
         {QStringLiteral("insert into tarifa values (360, 'it''s; -- /* :x ?', 0, 1, 1.00);"),
          QStringLiteral("insert into tarifa values (361, 'nyitva, 0, 1, 1.00);"), ok.arg(362)}},
        {"a returning clause, which a block refuses",
         {ok.arg(370),
          QStringLiteral("insert into tarifa values (371, 'r', 0, 1, 1.00) returning tarifa_id;"),
          ok.arg(372)}},
        {"updates and deletes between inserts, blank lines among them",
         {ok.arg(380), QString(),
          QStringLiteral("update tarifa set tarifa_dij = tarifa_dij * 2 where tarifa_id = 380;"),
          QStringLiteral("   "), QStringLiteral("delete from tarifa where tarifa_id = 1;"), ok.arg(381)}},
        {"a text the database can't hold",
         {ok.arg(390), QStringLiteral("insert into tarifa values (391, 'Тариф', 0, 1, 1.00);"), ok.arg(392)}},
    };
    // The table as one string, ordered by id so that two states compare equal whenever their rows
    // do. m_check is closed first, so the read starts on a new attachment and sees everything
    // committed up to then.
    const auto table = [&] {
        m_check.close();
        db::Query q(&m_check);
        q.setSql(QStringLiteral("select tarifa_id, tarifa_nev, tarifa_dij from tarifa order by 1"));
        QStringList rows;
        for (q.open(); !q.eof(); q.next())
            rows << q.value(0).toString() + QLatin1Char('|') + q.value(1).toString() + QLatin1Char('|') +
                        q.value(2).toString();
        return rows.join(QLatin1Char('\n'));
    };
    // Line numbers only, in the order they are listed. The reasons are left out of the comparison,
    // so the two ways of running may word a failure differently.
    const auto failures = [](const TarifaRun& r) {
        QStringList f;
        for (const TarifaFailure& x : r.failures)
            f << QString::number(x.line);
        return f.join(QLatin1Char(','));
    };
    // The fixture's two tariffs again, committed.
    const auto reset = [&] {
        testenv::isql(m_path,
                      QStringLiteral("delete from tarifa;\n"
                                     "insert into tarifa values (1, 'Levél 50 g-ig', 0, 50, 290.00);\n"
                                     "insert into tarifa values (2, 'Levél 500 g-ig', 51, 500, 555.00);\n"
                                     "commit;\n"));
    };
    // Default batching except for the block size, so that blocks are the only thing that differs
    // from the usual settings.
    TarifaBatching blocks;
    blocks.blockLines = kTarifaUnattendedBlockLines;
    const QString before = table();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TarifaRun inBlocks = run(c.lines, blocks);
        const QString afterBlocks = table();
        // Copied, because the second run() clears m_progress.
        const Progress progressInBlocks = m_progress;
        m_conn.close();
        m_check.close();
        reset();
        // The rows written by reset() must match the ones the fixture created, down to names and
        // prices. If they drifted apart, the two runs would start from different tables and the
        // comparison would mean nothing.
        ASSERT_EQ(table(), before);
        // One line per statement and per commit is the reference: each line stands entirely by
        // itself, and the blocks have to give the same result.
        const TarifaRun oneByOne = run(c.lines, TarifaBatching{0, 0});
        EXPECT_EQ(afterBlocks, table());
        EXPECT_EQ(inBlocks.statements, oneByOne.statements);
        EXPECT_EQ(inBlocks.failed, oneByOne.failed);
        EXPECT_EQ(failures(inBlocks), failures(oneByOne));
        EXPECT_EQ(progressInBlocks, m_progress);
        m_conn.close();
        m_check.close();
        // The next case's block run has to start from the fixture's rows too, with neither
        // connection still attached from this one.
        reset();
    }
}

TEST_F(TarifaDb, EmptyScriptRunsNothing)
{
    const TarifaRun r = run({});
    EXPECT_EQ(r.lines, 0);
    EXPECT_EQ(r.statements, 0);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(tarifaExitCode(r), 0);
    EXPECT_TRUE(m_progress.empty());
    // The fixture's two tariffs, untouched.
    EXPECT_EQ(count(QStringLiteral("1 = 1")), 2);
    EXPECT_EQ(tarifaSummary(r), QStringLiteral("Díjszabás betöltés: 0 sor, 0 utasítás, ebből 0 hibás."));
}

TEST_F(TarifaDb, TheSummaryCountsTheStatements)
{
    // A correct five-line script with two blank lines.
    const TarifaRun r = run({QStringLiteral("insert into tarifa values (212, 'a', 0, 1, 1.00);"), QString(),
                             QStringLiteral("-- második rész"),
                             QStringLiteral("insert into tarifa values (213, 'b', 0, 1, 1.00);"), QString()});
    // Five lines in the file but two statements: the two blank lines and the comment count as
    // lines only.
    EXPECT_EQ(r.lines, 5);
    EXPECT_EQ(r.statements, 2);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(tarifaExitCode(r), 0);
    EXPECT_EQ(tarifaSummary(r), QStringLiteral("Díjszabás betöltés: 5 sor, 2 utasítás, ebből 0 hibás."));
    // The counter runs over the script's lines and ends on its last line.
    EXPECT_EQ(m_progress.back(), std::make_pair(5, 4));
}

TEST_F(TarifaDb, EveryEncodingAndLineEndLandsAsTheSameText)
{
    const QString line1 =
        QStringLiteral("insert into tarifa values (250, '%1', 0, 1, 1.00);").arg(kHungarian);
    const QString line2 = QStringLiteral("update tarifa set tarifa_dij = 2.00 where tarifa_id = 250;");
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // The same statement as line1 in Windows-1250, written as escapes so that the encoding of this
    // source file has no influence. ő, Ő, ű and Ű are F5, D5, FB and DB.
    const QByteArray cp1250 =
        "insert into tarifa values (250, '\xc1rv\xedzt\xfbr\xf5 t\xfck\xf6rf\xfar\xf3g\xe9p, "
        "\xf5\xd5\xfb\xdb \xe4\xc4', 0, 1, 1.00);";
    const QByteArray utf8 = line1.toUtf8();
    const QByteArray upd = line2.toUtf8();
    // Two of the four carry no byte order mark, so their encoding has to be found from the bytes
    // alone. The CR case also has no line end after its last line. The UTF-16 text contains zero
    // bytes and therefore needs an explicit length: both lines plus 4 units for two CR LF pairs,
    // times 2 bytes per unit.
    const std::vector<Case> cases{
        {"Windows-1250, CR LF", cp1250 + "\r\n" + upd + "\r\n"},
        {"UTF-8, LF", utf8 + "\n" + upd + "\n"},
        {"UTF-8 with BOM, CR", "\xef\xbb\xbf" + utf8 + "\r" + upd},
        {"UTF-16LE with BOM, CR LF",
         QByteArray("\xff\xfe", 2) +
             QByteArray(reinterpret_cast<const char*>((line1 + "\r\n" + line2 + "\r\n").utf16()),
                        (line1.size() + line2.size() + 4) * 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = m_dir.file(QStringLiteral("tarifa.sql"));
        QFile f(path);
        // All cases write to the same path, so the previous content must be cut off, or a shorter
        // file would keep the tail of a longer one.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();

        const QStringList lines = readTarifaScript(path);
        // Exactly two lines, whichever line end is used: the final one must not add an empty third
        // line, and neither a byte order mark nor a CR may stay in the text.
        ASSERT_EQ(lines, (QStringList{line1, line2}));
        const TarifaRun r = run(lines);
        EXPECT_EQ(r.failed, 0);
        EXPECT_EQ(committed(QStringLiteral("select tarifa_nev from tarifa where tarifa_id = 250")).toString(),
                  kHungarian);
        // The same characters as the server hands them to a UTF-8 client of its own.
        EXPECT_TRUE(
            testenv::isql(m_path, QStringLiteral("select tarifa_nev from tarifa where tarifa_id = 250;"))
                .contains(kHungarian));
        m_check.close();
        testenv::isql(m_path, QStringLiteral("delete from tarifa where tarifa_id = 250; commit;"));
    }
}

TEST_F(TarifaDb, ScriptThatCannotBeReadThrowsBeforeAnythingRuns)
{
    EXPECT_EQ(tarifaScriptPath(QStringLiteral("/opt/dorvak")), QStringLiteral("/opt/dorvak/tarifa.sql"));
    const QString fifo = m_dir.file(QStringLiteral("fifo.sql"));
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so the reader has to look at the kind of file before it opens it.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = m_dir.file(QStringLiteral("zero.sql"));
    // /dev/zero never ends, so a reader that took it for a file would go on reading without limit.
    // The link checks that the target's kind counts, not the link's.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString folderLink = m_dir.file(QStringLiteral("mappa.sql"));
    ASSERT_TRUE(QFile::link(m_dir.path(), folderLink));
    // Sparse: takes no room on the disk, yet is one byte over the limit.
    const QString big = m_dir.file(QStringLiteral("nagy.sql"));
    {
        // The inner scope closes the file, so the first line is written out before truncate()
        // stretches the file to kTarifaMaxBytes + 1. That valid first line would be loaded if the
        // size weren't checked.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("insert into tarifa values (1, 'x', 0, 1, 1.00);\n");
    }
    ASSERT_EQ(truncate(QFile::encodeName(big).constData(), kTarifaMaxBytes + 1), 0);
    struct Case
    {
        const char* what;
        QString path;
        QString reason;
    };
    const Case cases[] = {
        {"missing", m_dir.file(QStringLiteral("nincs/tarifa.sql")), QStringLiteral("nem található")},
        {"a folder", m_dir.path(), QStringLiteral("nem közönséges fájl, hanem mappa")},
        {"a link to a folder", folderLink, QStringLiteral("nem közönséges fájl, hanem mappa")},
        {"a FIFO without a writer", fifo, QStringLiteral("nem közönséges fájl, hanem FIFO")},
        {"a link to /dev/zero", zero, QStringLiteral("nem közönséges fájl, hanem eszközfájl")},
        {"/dev/zero itself", QStringLiteral("/dev/zero"),
         QStringLiteral("nem közönséges fájl, hanem eszközfájl")},
        {"over the limit", big, QStringLiteral("túl nagy")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer clock;
        clock.start();
        try {
            readTarifaScript(c.path);
            // Reached only when the read returned without throwing. It records a failure but lets
            // the remaining cases run.
            ADD_FAILURE() << "no error for " << c.path.toStdString();
        } catch (const std::runtime_error& e) {
            const QString text = QString::fromUtf8(e.what());
            EXPECT_TRUE(text.startsWith(QStringLiteral("A díjszabás fájl "))) << e.what();
            // The message names the path as it was given, so for a link that is the link itself
            // and not its target.
            EXPECT_TRUE(text.contains(c.path)) << e.what();
            EXPECT_TRUE(text.contains(c.reason)) << e.what();
        }
        // A refusal needs only a look at the file's kind and size, so it is quick; a reader that
        // first works through the content would take noticeably longer.
        EXPECT_LT(clock.elapsed(), 2000);
    }
}

TEST_F(TarifaDb, ADatabaseThatCannotBeReachedRunsNothing)
{
    struct Case
    {
        const char* what;
        QStringList params;
        QString text; ///< part of the server's text the summary carries
    };
    // The test server's working parameters with one entry changed, so each case can fail only for
    // the reason it is named after. Port 1 in the list below stands for a server that doesn't
    // answer.
    QStringList wrongPassword = testenv::params(m_path);
    for (QString& p : wrongPassword)
        if (p.startsWith(QLatin1String("Password=")))
            p = QStringLiteral("Password=rossz-jelszo-123");
    QStringList serverDown = testenv::params(m_path);
    for (QString& p : serverDown)
        if (p.startsWith(QLatin1String("Port=")))
            p = QStringLiteral("Port=1");
    const Case cases[] = {
        {"no such database", testenv::params(m_dir.file(QStringLiteral("nincs.gdb"))),
         QStringLiteral("nincs.gdb")},
        {"no database given", {QStringLiteral("DriverID=FB")}, QStringLiteral("Nincs megadva az adatbázis.")},
        {"a wrong password", wrongPassword, QStringLiteral("password")},
        {"no server", serverDown, QStringLiteral("network request")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Never opened here: the run has to attach by itself and turn a failure into a result
        // instead of throwing it at the caller.
        db::Connection nowhere;
        nowhere.setParams(c.params);
        db::Query query(&nowhere);
        int calls = 0;
        const TarifaRun r =
            runTarifaLines(query,
                           {QStringLiteral("insert into tarifa values (260, 'a', 0, 1, 1.00);"), QString(),
                            QStringLiteral("create table x (i integer);")},
                           [&](int, int) { ++calls; });
        // Kept apart from ConnectionLost, because here not a single line was sent. Both give exit
        // code 2.
        EXPECT_EQ(r.stop, TarifaRun::Stop::Unreachable);
        EXPECT_EQ(tarifaExitCode(r), 2);
        EXPECT_EQ(r.lines, 3);
        // The statements are counted even without a database: two of the three lines, the blank
        // one left out. All of them are in notRun and none in failed, since no line was at fault.
        EXPECT_EQ(r.statements, 2);
        EXPECT_EQ(r.failed, 0);
        EXPECT_EQ(r.notRun, 2);
        EXPECT_EQ(calls, 0);
        const QString summary = tarifaSummary(r);
        EXPECT_TRUE(
            summary.startsWith(QStringLiteral("Díjszabás betöltés: 3 sor, 2 utasítás, egyik sem futott le, "
                                              "mert az adatbázis nem érhető el: ")))
            << summary.toStdString();
        EXPECT_TRUE(summary.contains(c.text)) << summary.toStdString();
        // The summary carries the server's text, and the password from the connection parameters
        // must not get into it. It also has to stay on one line, though the server's text may have
        // several.
        EXPECT_FALSE(summary.contains(QStringLiteral("rossz-jelszo-123")));
        EXPECT_FALSE(summary.contains(QLatin1Char('\n')));
    }
}

} // namespace
