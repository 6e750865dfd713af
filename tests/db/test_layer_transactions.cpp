// The database layer's transactions, prepared statements, table writes and kept rows against
// the private server: RAII transactions and their options, two-phase commit over two
// databases (and what gfix does with a limbo transaction), a statement run many times, the
// insert that names only the fields set, editing, batched posts, and rows for a grid.

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/db/Statement.h"
#include "platform/db/Table.h"
#include "platform/db/Transaction.h"
#include "platform/db/Value.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace db;

namespace {

// Drives transactions, statements, tables and queries on two temporary databases and checks what
// is left in them. Tests write through one pair of connections and mostly read back through a
// second pair, so the checks see what was committed and not what the writing transaction sees of
// itself. A Transaction is passed to Statement::execute or set on a Query or Table; several blocks
// end its scope before reading back, so that the rollback on leaving is part of the test. scalar()
// opens a Query with no transaction set and takes the first column of the current row, and count()
// builds on it.
QVariant scalar(Connection& c, const QString& sql)
{
    Query q(&c);
    q.setSql(sql);
    q.open();
    return q.value(0);
}

// Gives a test two fresh databases that both have the table csop, with two connections to each.
// The connections only get their parameters here and no test opens one explicitly: they attach
// when first used, which the fork test relies on.
class TxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_a = m_dir.file(QStringLiteral("a.fdb"));
        m_b = m_dir.file(QStringLiteral("b.fdb"));
        testenv::createMainDatabase(m_a);
        testenv::createArchiveDatabase(m_b);
        m_ca.setParams(testenv::params(m_a));
        m_cb.setParams(testenv::params(m_b));
        m_checkA.setParams(testenv::params(m_a));
        m_checkB.setParams(testenv::params(m_b));
    }
    void TearDown() override
    {
        // The four attachments end before the drop, since Firebird does not drop a database that
        // others are still attached to.
        m_ca.close();
        m_cb.close();
        m_checkA.close();
        m_checkB.close();
        testenv::dropDatabase(m_a);
        testenv::dropDatabase(m_b);
    }
    // The condition is pasted into the SQL text as it stands, so it must be a complete expression
    // on csop, such as "csop_id = 501".
    int count(Connection& c, const QString& where)
    {
        return scalar(c, QStringLiteral("select count(*) from csop where ") + where).toInt();
    }

    testenv::TempDir m_dir;
    QString m_a, m_b;
    Connection m_ca, m_cb, m_checkA, m_checkB;
};

TEST_F(TxTest, EndsByCommitOrRollsBackWhenLeft)
{
    // throwBefore is tested ahead of commit, so the third case throws although its commit flag is
    // set, and its row must not remain.
    struct Case
    {
        const char* name;
        bool commit;
        bool throwBefore;
        int expected;
    } cases[] = {{"committed", true, false, 1},
                 {"left without commit", false, false, 0},
                 {"left by an exception", true, true, 0}};
    // Counts up to 101, 102 and 103, one id a case, so a row kept by one case cannot satisfy or
    // disturb the check of the next.
    int id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        try {
            // Declared inside the try block so that its destructor has run by the time the row is
            // counted again below, whether the block ends normally or by the exception.
            Transaction tx(m_ca);
            Query q(&m_ca);
            q.setTransaction(&tx);
            q.setSql(QStringLiteral("insert into csop values (:id, 'tx')"));
            q.setParam(QStringLiteral("id"), id);
            q.execute();
            // Not yet visible to another attachment.
            EXPECT_EQ(count(m_checkA, QStringLiteral("csop_id = %1").arg(id)), 0);
            if (c.throwBefore)
                throw std::runtime_error("stop");
            if (c.commit)
                tx.commit();
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(count(m_checkA, QStringLiteral("csop_id = %1").arg(id)), c.expected);
    }
}

TEST_F(TxTest, OptionsReadOnlyAndLockTimeout)
{
    TransactionOptions ro;
    ro.readOnly = true;
    {
        Transaction tx(m_ca, ro);
        // The refused delete must not end the transaction: the query after it reads in the same
        // one, and a count above zero also shows that the rows are still there.
        Statement s(m_ca, QStringLiteral("delete from csop"));
        EXPECT_THROW(s.execute(tx), DbError);
        Query q(&m_ca);
        q.setTransaction(&tx);
        q.setSql(QStringLiteral("select count(*) from csop"));
        q.open();
        EXPECT_GT(q.value(0).toInt(), 0);
    }
    // A row locked by another attachment: with a lock time-out the wait ends with a conflict.
    Transaction holder(m_checkA);
    Statement lock(m_checkA, QStringLiteral("update csop set csop_nev = 'zár' where csop_id = 1"));
    // holder is neither committed nor rolled back before the test ends, so the row stays locked
    // during the whole wait of the second update.
    lock.execute(holder);
    TransactionOptions brief;
    brief.lockTimeout = 2; // the server ends the wait on its whole-second tick: 1 to 2 seconds
    Transaction tx(m_ca, brief);
    Statement s(m_ca, QStringLiteral("update csop set csop_nev = 'más' where csop_id = 1"));
    QElapsedTimer t;
    t.start();
    try {
        s.execute(tx);
        ADD_FAILURE() << "no conflict";
    } catch (const DbError& e) {
        EXPECT_TRUE(isLockConflict(e)) << e.message().toStdString();
    }
    // The lower bound shows that the update really waited instead of failing at once, with some
    // room under the one-second tick. The upper bound catches a time-out that was not applied.
    EXPECT_GE(t.elapsed(), 800);
    EXPECT_LT(t.elapsed(), 10000);
    // A snapshot does not see what was committed after it started.
    TransactionOptions snap;
    snap.isolation = TransactionOptions::Isolation::Snapshot;
    Transaction view(m_cb, snap);
    Query q(&m_cb);
    q.setTransaction(&view);
    q.setSql(QStringLiteral("select count(*) from csop"));
    q.open();
    // The count is taken inside the snapshot before the other attachment inserts row 900. Opening
    // the same query again runs it anew in the same transaction, so an equal count comes from the
    // snapshot and not from rows kept by the query.
    const int before = q.value(0).toInt();
    m_checkB.executeSql(QStringLiteral("insert into csop values (900, 'új')"));
    q.open();
    EXPECT_EQ(q.value(0).toInt(), before);
}

TEST_F(TxTest, TwoPhaseCommitsOnBothOrRollsBackOnBoth)
{
    {
        // One transaction spans both connections. Each statement belongs to its own connection,
        // yet both are executed with this same tx.
        Transaction tx({&m_ca, &m_cb});
        EXPECT_TRUE(tx.isDistributed());
        Statement a(m_ca, QStringLiteral("insert into csop values (501, 'két fázis')"));
        Statement b(m_cb, QStringLiteral("insert into csop values (501, 'két fázis')"));
        a.execute(tx);
        b.execute(tx);
        EXPECT_EQ(count(m_checkA, QStringLiteral("csop_id = 501")), 0);
        tx.commit();
        EXPECT_FALSE(tx.isActive());
    }
    EXPECT_EQ(count(m_checkA, QStringLiteral("csop_id = 501")), 1);
    EXPECT_EQ(count(m_checkB, QStringLiteral("csop_id = 501")), 1);

    // The second database refuses its part (duplicate key): neither keeps anything.
    try {
        Transaction tx({&m_ca, &m_cb});
        Statement a(m_ca, QStringLiteral("insert into csop values (502, 'első')"));
        // Id 501 is already in the second database from the block above, so this part depends on
        // that commit. The insert of 502 has succeeded by then and has to be undone when the
        // exception leaves the scope of tx.
        Statement b(m_cb, QStringLiteral("insert into csop values (501, 'ütközik')"));
        a.execute(tx);
        b.execute(tx);
        tx.commit();
        ADD_FAILURE() << "the duplicate went through";
    } catch (const DbError& e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
    EXPECT_EQ(count(m_checkA, QStringLiteral("csop_id = 502")), 0);
    // Looks for the name and not the id, because a row 501 is rightly there from the first commit.
    EXPECT_EQ(count(m_checkB, QStringLiteral("csop_nev = 'ütközik'")), 0);

    // A failure after the first phase rolls back on both too.
    {
        Transaction tx({&m_ca, &m_cb});
        Statement a(m_ca, QStringLiteral("insert into csop values (503, 'előkészítve')"));
        Statement b(m_cb, QStringLiteral("insert into csop values (503, 'előkészítve')"));
        a.execute(tx);
        b.execute(tx);
        // After this call both databases hold the transaction as prepared, a state that outlives a
        // lost connection. An explicit rollback must still be able to undo it on both.
        tx.prepare();
        tx.rollback();
    }
    EXPECT_EQ(count(m_checkA, QStringLiteral("csop_id = 503")), 0);
    EXPECT_EQ(count(m_checkB, QStringLiteral("csop_id = 503")), 0);
}

TEST_F(TxTest, ACrashBetweenThePhasesLeavesLimboThatGfixResolves)
{
    // Closed before the fork so that the child does not inherit a live attachment whose socket it
    // would share with the parent. The child makes its own connections instead.
    m_ca.close();
    m_cb.close();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Dies after the first phase, as a crashed program would.
        try {
            Connection a, b;
            a.setParams(testenv::params(m_a));
            b.setParams(testenv::params(m_b));
            Transaction tx({&a, &b});
            Statement(a, QStringLiteral("insert into csop values (601, 'limbo')")).execute(tx);
            Statement(b, QStringLiteral("insert into csop values (601, 'limbo')")).execute(tx);
            tx.prepare();
            // _exit runs no destructors and no exit handlers, so neither tx nor the connections
            // are closed in an orderly way. It also keeps the child from returning into the test
            // runner, as does the _exit(1) after a failure.
            _exit(0); // with the transaction still alive: nothing rolls it back
        } catch (...) {
        }
        _exit(1);
    }
    // A child that hangs (a lock of the client library taken by another thread at the fork)
    // fails the test instead of stopping the run.
    int status = 0;
    pid_t done = 0;
    // WNOHANG makes waitpid return 0 while the child still runs. With 600 rounds of 100 ms the
    // parent waits about a minute before it kills the child.
    for (int i = 0; i < 600 && done == 0; ++i) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0)
            usleep(100000);
    }
    if (done == 0) {
        kill(child, SIGKILL);
        // Collects the killed child, which would otherwise stay behind as a zombie process.
        waitpid(child, &status, 0);
        FAIL() << "the child that prepares the transaction did not end";
    }
    // Exit code 0 is reached only after both inserts and the prepare went through, so from here on
    // a limbo transaction is to be expected.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Runs gfix on one database and returns its standard output and error output as one text. The
    // answer is written to its input and the channel then closed, so a question without an answer
    // meets the end of input instead of waiting.
    auto gfix = [&](const QStringList& args, const QString& db, const QByteArray& answer = {}) {
        QProcess p;
        p.start(QStringLiteral("gfix"),
                args + QStringList{QStringLiteral("-user"), testenv::user(), QStringLiteral("-password"),
                                   testenv::password(), testenv::serverPath(db)});
        p.waitForStarted(10000);
        p.write(answer);
        p.closeWriteChannel();
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    };
    for (const QString& db : {m_a, m_b}) {
        const QString listed = gfix({QStringLiteral("-list")}, db);
        EXPECT_TRUE(listed.contains(QStringLiteral("is in limbo"))) << listed.toStdString();
    }
    // Prepared everywhere, nothing decided: the recovery asks, and resolves the part on the
    // other database too (it attaches there by the path kept with the transaction).
    const QString asked = gfix({QStringLiteral("-two_phase"), QStringLiteral("all")}, m_a, "c\n");
    EXPECT_TRUE(asked.contains(QStringLiteral("Commit, rollback, or neither"))) << asked.toStdString();
    // The recovery was started on the first database only, so an empty list on the second one
    // shows that its part was resolved as well.
    for (const QString& db : {m_a, m_b})
        EXPECT_FALSE(
            gfix({QStringLiteral("-list")}, db).contains(QStringLiteral("limbo"), Qt::CaseInsensitive));
    // Answered "c": committed on both.
    EXPECT_EQ(count(m_checkA, QStringLiteral("csop_id = 601")), 1);
    EXPECT_EQ(count(m_checkB, QStringLiteral("csop_id = 601")), 1);
}

TEST_F(TxTest, AStatementPreparedOnceRunsTenThousandTimes)
{
    m_ca.executeSql(QStringLiteral("create table sok (id integer not null primary key, nev varchar(40), "
                                   "ertek numeric(15,2))"));
    Transaction tx(m_ca);
    Statement s(m_ca, QStringLiteral("insert into sok (id, nev, ertek) values (:id, :nev, :ertek)"));
    s.prepare();
    for (int i = 1; i <= 10000; ++i) {
        s.setParam(QStringLiteral("id"), i);
        // Every seventh name is NULL, which makes the same prepared statement switch between null
        // and text: 10000 / 7 gives 1428 such rows. Row 9999, read back below, leaves remainder 3
        // and so has a text.
        s.setParam(QStringLiteral("nev"),
                   i % 7 == 0 ? QVariant() : QVariant(QStringLiteral("sor %1 ő").arg(i)));
        // The amount is bound as text, with i % 100 padded to two digits as the fraction: 7
        // becomes "7.07" and 101 becomes "101.01".
        s.setParam(QStringLiteral("ertek"),
                   QStringLiteral("%1.%2").arg(i).arg(i % 100, 2, 10, QLatin1Char('0')));
        ASSERT_EQ(s.execute(tx), 1);
        ASSERT_TRUE(s.isPrepared());
    }
    tx.commit();
    EXPECT_EQ(scalar(m_checkA, QStringLiteral("select count(*) from sok")).toInt(), 10000);
    EXPECT_EQ(scalar(m_checkA, QStringLiteral("select count(*) from sok where nev is null")).toInt(), 1428);
    EXPECT_EQ(scalar(m_checkA, QStringLiteral("select nev from sok where id = 9999")).toString(),
              QStringLiteral("sor 9999 ő"));
    // The whole parts add up to 50005000. The fractions add 4950 hundredths for each hundred rows,
    // 4950.00 in total, hence 50009950.00. The cast to text compares the exact decimal without a
    // detour through a double.
    EXPECT_EQ(scalar(m_checkA, QStringLiteral("select cast(sum(ertek) as varchar(30)) from sok")).toString(),
              QStringLiteral("50009950.00"));
    // Unprepared, the table can be dropped; prepared, it is in use.
    s.unprepare();
    m_ca.executeSql(QStringLiteral("drop table sok"));
}

TEST_F(TxTest, TableInsertsOnlyTheFieldsSetAndEditsTheCurrentRow)
{
    m_ca.executeSql(QStringLiteral("create table dflt (id integer not null primary key, "
                                   "nev varchar(20) default 'alap', megj varchar(20))"));
    Table t(&m_ca);
    t.setTableName(QStringLiteral("dflt"));
    t.open();
    for (int i = 1; i <= 3; ++i) {
        // For rows 1 and 3 nev is never touched, so the insert leaves the column out and the
        // server fills in 'alap'. An explicit NULL in row 2 is a value that was set and must be
        // stored as such.
        t.append();
        t.setFieldValue(QStringLiteral("id"), i);
        if (i == 2)
            t.setFieldValue(QStringLiteral("nev"), QVariant()); // set to NULL: no default
        t.post();
    }
    EXPECT_EQ(scalar(m_checkA, QStringLiteral("select list(coalesce(nev, '-'), ',') from "
                                              "(select nev from dflt order by id)"))
                  .toString(),
              QStringLiteral("alap,-,alap"));

    t.open();
    // Rows are counted from zero, so this is the row with id 2, whose nev is NULL. Editing megj
    // must leave that NULL alone.
    ASSERT_TRUE(t.moveTo(1));
    t.edit();
    t.setFieldValue(QStringLiteral("megj"), QStringLiteral("módosítva"));
    t.post();
    EXPECT_EQ(
        scalar(m_checkA, QStringLiteral("select megj || '/' || coalesce(nev, '-') from dflt where id = 2"))
            .toString(),
        QStringLiteral("módosítva/-"));
    // A row deleted meanwhile is not silently passed over.
    t.first();
    // The edit begins while the row still exists; the other attachment deletes it before the post,
    // whose update then finds no row.
    t.edit();
    m_checkA.executeSql(QStringLiteral("delete from dflt where id = 1"));
    t.setFieldValue(QStringLiteral("megj"), QStringLiteral("x"));
    EXPECT_THROW(t.post(), DbError);
}

TEST_F(TxTest, BatchedPostsStoreTheSameRowsAsSinglePosts)
{
    m_ca.executeSql(QStringLiteral("create table cel (id integer not null primary key, nev varchar(30), "
                                   "n numeric(18,4), b blob sub_type 0)"));
    // Not a multiple of 100 on purpose of the check: with batches of 100, twelve go out full and
    // 34 rows are left for the commit to send.
    const int rows = 1234;
    for (const int batch : {1, 100}) {
        SCOPED_TRACE(batch);
        // Empties the table so that the second pass can insert the same ids again and be held to
        // the same totals.
        m_ca.executeSql(QStringLiteral("delete from cel"));
        Transaction tx(m_ca);
        Table t(&m_ca);
        t.setTableName(QStringLiteral("cel"));
        t.setTransaction(&tx);
        t.setBatchRows(batch);
        t.open();
        for (int i = 1; i <= rows; ++i) {
            t.append();
            t.setFieldValue(QStringLiteral("id"), i);
            if (i % 3)
                t.setFieldValue(QStringLiteral("nev"), QStringLiteral("név %1").arg(i));
            // The decimal is a whole number with a power of ten: row 3 holds 30003 at scale -4,
            // which is 3.0003. The sum is 761995 * 1.0001 = 762071.1995.
            t.setFieldValue(QStringLiteral("n"), QVariant::fromValue(Decimal{qint64(i) * 10001, -4}));
            // 24 of the 1234 rows get a blob, each longer than 65535 bytes, so the batch has to
            // carry large blobs as well as rows without one.
            if (i % 50 == 0)
                t.setFieldValue(QStringLiteral("b"), QByteArray(70000, char(i)));
            t.post();
        }
        tx.commit(); // sends the rows still waiting
        EXPECT_EQ(scalar(m_checkA, QStringLiteral("select count(*) from cel")).toInt(), rows);
        EXPECT_EQ(scalar(m_checkA, QStringLiteral("select count(nev) from cel")).toInt(), rows - rows / 3);
        EXPECT_EQ(scalar(m_checkA, QStringLiteral("select cast(sum(n) as varchar(30)) from cel")).toString(),
                  QStringLiteral("762071.1995"));
        EXPECT_EQ(scalar(m_checkA, QStringLiteral("select sum(octet_length(b)) from cel")).toLongLong(),
                  qint64(rows / 50) * 70000);
    }
    // A failing row fails the batch and the transaction keeps nothing of it.
    {
        Transaction tx(m_ca);
        Table t(&m_ca);
        t.setTableName(QStringLiteral("cel"));
        t.setTransaction(&tx);
        t.setBatchRows(10);
        t.open();
        for (int i = 5000; i < 5005; ++i) {
            t.append();
            // Id 1 was stored by the loop above, so the fourth row is a duplicate. Five rows do
            // not fill a batch of 10, which is why the posts pass and the error only comes at the
            // commit.
            t.setFieldValue(QStringLiteral("id"), i == 5003 ? 1 : i);
            t.post();
        }
        EXPECT_THROW(tx.commit(), DbError);
    }
    EXPECT_EQ(scalar(m_checkA, QStringLiteral("select count(*) from cel where id >= 5000")).toInt(), 0);
    // Rows still waiting when the table closes: the transaction cannot commit without them.
    {
        Transaction tx(m_ca);
        // Row 6000 is executed directly and would be ready to commit. It must be lost together
        // with the waiting row 6001, since a commit without the latter would keep half of the
        // work.
        Statement(m_ca, QStringLiteral("insert into cel (id) values (6000)")).execute(tx);
        Table t(&m_ca);
        t.setTableName(QStringLiteral("cel"));
        t.setTransaction(&tx);
        t.setBatchRows(10);
        t.append();
        t.setFieldValue(QStringLiteral("id"), 6001);
        t.post();
        t.close();
        EXPECT_FALSE(tx.isActive());
        EXPECT_THROW(tx.commit(), DbError);
    }
    EXPECT_EQ(scalar(m_checkA, QStringLiteral("select count(*) from cel where id >= 6000")).toInt(), 0);
}

TEST_F(TxTest, BatchesStoredWhileTheNextRowsComeKeepEveryRowOrFailTheTransaction)
{
    // Rows of 2 KB: one batch of 250 is a message far past 64 KiB.
    m_ca.executeSql(
        QStringLiteral("create table szeles (id integer not null primary key, szoveg varchar(2000))"));
    m_ca.executeSql(QStringLiteral("insert into szeles values (100000, 'megvolt')"));
    // Length and ending both depend on i, so a shifted or mixed-up row shows: 377 gives 1377
    // letters and then "377". The cut at 1990 leaves room for the number within varchar(2000).
    const auto text = [](int i) {
        return QString(1000 + i % 1000, QChar(u'ő')).left(1990) + QString::number(i);
    };
    // The id is passed apart from i so that a row can be given an id that is already taken while
    // its text still follows i.
    const auto post = [&](Table& t, int id, int i) {
        t.append();
        t.setFieldValue(QStringLiteral("id"), id);
        t.setFieldValue(QStringLiteral("szoveg"), text(i));
        t.post();
    };
    // Leaves out row 100000, which is there from the start to cause the duplicate key later.
    const auto stored = [&] {
        return scalar(m_checkA, QStringLiteral("select count(*) from szeles where id < 100000")).toInt();
    };
    {
        Transaction tx(m_ca);
        Table t(&m_ca);
        t.setTableName(QStringLiteral("szeles"));
        t.setTransaction(&tx);
        t.setBatchRows(250);
        for (int i = 1; i <= 500; ++i)
            post(t, i, i);
        // Two full batches went, the second one just now: it is stored before the commit.
        tx.commitRetaining();
        EXPECT_EQ(stored(), 500);
        for (int i = 501; i <= 600; ++i)
            post(t, i, i);
        tx.commitRetaining(); // rows still waiting for a batch stay waiting
        EXPECT_EQ(stored(), 500);
        tx.commit();
        EXPECT_EQ(stored(), 600);
        long long chars = 0;
        for (int i = 1; i <= 600; ++i)
            chars += text(i).size();
        EXPECT_EQ(
            scalar(m_checkA, QStringLiteral("select sum(char_length(szoveg)) from szeles where id < 100000"))
                .toLongLong(),
            chars);
        EXPECT_EQ(scalar(m_checkA, QStringLiteral("select szoveg from szeles where id = 377")).toString(),
                  text(377));
    }
    m_ca.executeSql(QStringLiteral("delete from szeles where id < 100000"));
    // A batch that fails while the next rows are posted fails every later post and the commit:
    // no row after it may look stored.
    {
        Transaction tx(m_ca);
        Table t(&m_ca);
        t.setTableName(QStringLiteral("szeles"));
        t.setTransaction(&tx);
        t.setBatchRows(250);
        int failedAt = 0;
        for (int i = 1; i <= 1250 && !failedAt; ++i) {
            try {
                // Row 300 falls into the second batch, rows 251 to 500, and takes the id 100000
                // that already exists.
                post(t, i == 300 ? 100000 : i, i);
            } catch (const DbError&) {
                failedAt = i;
            }
        }
        // It shows when a later batch goes (the one after the next at the latest).
        EXPECT_GT(failedAt, 500);
        EXPECT_LE(failedAt, 1000);
        EXPECT_THROW(post(t, 5000, 1), DbError);
        EXPECT_THROW(tx.commit(), DbError);
        EXPECT_FALSE(tx.isActive());
    }
    EXPECT_EQ(stored(), 0);
    // A table that goes away with rows still waiting takes the transaction with it.
    {
        Transaction tx(m_ca);
        {
            Table t(&m_ca);
            t.setTableName(QStringLiteral("szeles"));
            t.setTransaction(&tx);
            t.setBatchRows(250);
            // One batch of 250 has gone and ten rows wait when the table is destroyed. The rows
            // already sent must not stay either.
            for (int i = 1; i <= 260; ++i)
                post(t, i, i);
        }
        EXPECT_FALSE(tx.isActive());
        EXPECT_THROW(tx.commit(), DbError);
    }
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(scalar(m_checkA, QStringLiteral("select szoveg from szeles where id = 100000")).toString(),
              QStringLiteral("megvolt"));
}

// Records the events in the order they arrive. It is declared before the query's block in the
// test, so it outlives the query and can still be told of its destruction.
class Watcher final : public DatasetObserver
{
public:
    void datasetOpened(Dataset&) override { events << QStringLiteral("open"); }
    void datasetClosed(Dataset&) override { events << QStringLiteral("close"); }
    void datasetDestroyed(Dataset&) override { events << QStringLiteral("gone"); }
    QStringList events;
};

TEST_F(TxTest, GridRowsComeOnDemandAndSurviveAnOperationsCommit)
{
    m_ca.executeSql(
        QStringLiteral("create table sorok (id integer not null primary key, szoveg varchar(200))"));
    // Inside the block :i is the block's own variable, whereas the colon names in the statements
    // and queries above are parameters to be bound.
    m_ca.executeImmediate(
        QStringLiteral("execute block as declare i integer = 1; begin while (i <= 5000) do begin "
                       "insert into sorok values (:i, 'sor ' || :i || ' árvíztűrő'); i = i + 1; end end"));
    Watcher w;
    {
        Query grid(&m_ca);
        grid.addObserver(&w);
        grid.setReadOnlyCursor(true);
        grid.setSql(QStringLiteral("select id, szoveg from sorok order by id"));
        grid.open();
        // Opening brings in just the first row, so 99 more make 100 and the other 4900 are still
        // to be fetched.
        EXPECT_EQ(grid.fetchedCount(), 1);
        EXPECT_EQ(grid.fetchMore(99), 99);
        EXPECT_EQ(grid.fetchedCount(), 100);
        EXPECT_TRUE(grid.canFetchMore());
        EXPECT_EQ(grid.valueAt(57, 1).toString(), QStringLiteral("sor 58 árvíztűrő"));

        // An operation commits on the same connection, both ways.
        m_ca.startTransaction();
        m_ca.executeSql(QStringLiteral("update sorok set szoveg = 'más' where id = 4000"));
        m_ca.commit();
        {
            Transaction tx(m_ca);
            Statement(m_ca, QStringLiteral("update sorok set szoveg = 'megint' where id = 4001")).execute(tx);
            tx.commit();
        }
        ASSERT_TRUE(grid.isOpen());
        // Asks for row 2000 with only 100 rows fetched: the value can only come if the cursor
        // outlived both commits and goes on reading.
        EXPECT_EQ(grid.valueAt(1999, 0).toInt(), 2000);
        // The row was changed and committed before it was fetched, so it carries the new text.
        EXPECT_EQ(grid.valueAt(3999, 1).toString(), QStringLiteral("más")); // read committed
        ASSERT_TRUE(grid.moveTo(4999));
        EXPECT_EQ(grid.value(0).toInt(), 5000);
        // Row 4999 is the last one, counted from zero. Moving past it fails, and the end is then
        // known, so recordCount is the full number.
        EXPECT_FALSE(grid.moveTo(5000));
        EXPECT_EQ(grid.recordCount(), 5000);
        EXPECT_FALSE(grid.canFetchMore());
        // Kept compactly: far less than a full message buffer a row.
        EXPECT_LT(grid.keptBytes(), 5000 * 100 + (2 << 20));
        grid.open(); // reopened
        grid.close();
    }
    // Opening the query again while it is open first closes it, which gives the first "close". The
    // second comes from close() itself, and the destructor adds only "gone", with no further
    // "close".
    EXPECT_EQ(w.events, (QStringList{QStringLiteral("open"), QStringLiteral("close"), QStringLiteral("open"),
                                     QStringLiteral("close"), QStringLiteral("gone")}));
}

} // namespace
