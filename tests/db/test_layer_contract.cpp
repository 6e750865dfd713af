// The database layer's contract, run through its public interfaces on every engine it serves:
// the private Firebird server, and through ODBC the private PostgreSQL server that stands in
// for SQL Server.

#include "platform/db/BlobReader.h"
#include "platform/db/Connection.h"
#include "platform/db/OleDbConnection.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/db/Transaction.h"
#include "platform/db/Value.h"
#include "support/PgEnv.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <memory>

using namespace db;

namespace {

// Runs one set of tests against two engines, each test on a database of its own. SetUp creates the
// database for the engine given as the test parameter and opens m_conn. The tests then send SQL
// through exec and scalar, which use a short-lived Query, or drive Query, Table and Transaction
// directly. Where SQL types, error texts or SQLSTATEs differ by engine, the expectation is picked
// with odbc() or type(); the rest is expected to behave alike. A second Connection on the same
// parameters shows what has been committed. The last test stands outside the fixture and checks
// failed connections only.
enum class Engine { Firebird, Odbc };

// GoogleTest appends this to the test name, as in Engines/LayerContract.X/Odbc, so it may hold
// only letters, digits and underscores and must differ for each parameter.
std::string engineName(const ::testing::TestParamInfo<Engine>& info)
{
    return info.param == Engine::Firebird ? "Firebird" : "Odbc";
}

/// Peak resident memory of this process in KiB (VmHWM).
qint64 peakKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // A line looks like "VmHWM:   123456 kB". mid(6) drops the label, trimmed the padding, and the
    // part before the next blank is the number, here 123456.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    // -1 also stands for a failed open, so a caller has to check for a positive figure before it
    // compares two readings.
    return -1;
}

// GoogleTest builds a new fixture object for each test and parameter, so table names such as t or
// nums can be reused without clashing.
class LayerContract : public ::testing::TestWithParam<Engine>
{
protected:
    void SetUp() override
    {
        if (odbc()) {
            m_pg = std::make_unique<pgenv::TempDatabase>();
            m_params = pgenv::params(m_pg->name());
        } else {
            // m_fbPath is set on this branch only; TearDown takes an empty path to mean that there
            // is no Firebird file to drop.
            m_fbPath = m_fbDir.file(QStringLiteral("contract.fdb"));
            testenv::createDatabase(m_fbPath);
            m_params = testenv::params(m_fbPath);
        }
        m_conn.setParams(m_params);
        m_conn.open();
    }
    void TearDown() override
    {
        // The connection has to close before the drop, or the fixture itself would still be
        // attached to the database it removes.
        m_conn.close();
        if (!m_fbPath.isEmpty())
            testenv::dropDatabase(m_fbPath);
    }

    bool odbc() const { return GetParam() == Engine::Odbc; }

    /// The engine's own name for the binary and the text blob type.
    QString type(const QString& t) const
    {
        // A name other than "blob" or "memo" comes back unchanged, so callers can pass ordinary
        // SQL types through as they are.
        if (t == QLatin1String("blob"))
            return odbc() ? QStringLiteral("bytea") : QStringLiteral("blob sub_type 0");
        if (t == QLatin1String("memo"))
            return odbc() ? QStringLiteral("text") : QStringLiteral("blob sub_type 1");
        return t;
    }

    // Parameters are bound by position from 0, even when the SQL names them: with ":id, :v" the
    // first value goes to :id. Outside startTransaction the statement commits by itself; inside,
    // it belongs to the open transaction. A DbError passes through to the caller, which the error
    // tests rely on.
    void exec(const QString& sql, const std::vector<QVariant>& params = {})
    {
        Query q(&m_conn);
        q.setSql(sql);
        for (size_t i = 0; i < params.size(); ++i)
            q.setParam(int(i), params[i]);
        q.execute();
    }

    // Gives the first column of the first row. There is no check for an empty result, so use it
    // for queries that yield a row, such as count(*). The connection is an argument so that a test
    // can ask a second one what it sees.
    static QVariant scalar(Connection& c, const QString& sql)
    {
        Query q(&c);
        q.setSql(sql);
        q.open();
        return q.value(0);
    }

    /// A table nums (n 0 … count-1, a text, a blob of `blobBytes`), filled in one transaction.
    void makeNumbers(int count, int blobBytes)
    {
        // The table is created before the transaction below begins, so it is already committed
        // when the inserts use it.
        exec(QStringLiteral("create table nums (n integer not null primary key, v varchar(100), b %1)")
                 .arg(type(QStringLiteral("blob"))));
        // Each row gets the same bytes; the fixed seed makes them the same in each run too.
        const QByteArray blob = testenv::randomBytes(blobBytes, 7);
        Transaction tx(m_conn);
        // One statement serves all the rows, and only its parameters are set again on each turn.
        Statement insert(m_conn, QStringLiteral("insert into nums (n, v, b) values (?, ?, ?)"));
        for (int i = 0; i < count; ++i) {
            insert.setParam(0, i);
            insert.setParam(1, QStringLiteral("sor %1 ő").arg(i));
            insert.setParam(2, blob);
            insert.execute(tx);
        }
        tx.commit();
    }

    // The order of these members matters: C++ destroys them from last to first, so m_conn goes
    // before m_pg, and m_fbDir goes last.
    testenv::TempDir m_fbDir;
    QString m_fbPath;
    std::unique_ptr<pgenv::TempDatabase> m_pg; // dropped after the connection closes
    QStringList m_params;
    Connection m_conn;
};

TEST_P(LayerContract, ValuesOfEveryTypeAndTheirNullsRoundTripExactly)
{
    registerValueTypes();
    // Builds a time as a count of 100 µs units since midnight; tenthMs runs from 0 to 9999. For
    // 23:59:59 and 1234 that is 86399 * 10000 + 1234 = 863991234, which fits in 32 bits.
    const auto ticks = [](int h, int m, int s, int tenthMs) {
        return TimeOfDay{quint32((h * 3600 + m * 60 + s) * 10000 + tenthMs)};
    };
    struct Case
    {
        QString type;
        QVariant value;
    };
    // Mostly values at the edge of their type. The lowest bigint is written as a subtraction
    // because its positive digits don't fit a signed 64-bit literal. A Decimal is units and a
    // power of ten, so {-123456789, -2} is -1234567.89. The char(5) "ab" must come back without
    // padding blanks. The blob holds a zero byte, so its length of 9 is given, and its literal is
    // split because "\xfeb" would read the b as another hex digit.
    const std::vector<Case> cases{
        {QStringLiteral("smallint"), -32768},
        {QStringLiteral("integer"), 2147483647},
        {QStringLiteral("bigint"), qlonglong(-9223372036854775807LL - 1)},
        {QStringLiteral("numeric(18,4)"), QVariant::fromValue(Decimal{999999999999999999LL, -4})},
        {QStringLiteral("numeric(18,4)"), QVariant::fromValue(Decimal{-999999999999999999LL, -4})},
        {QStringLiteral("decimal(9,2)"), QVariant::fromValue(Decimal{-123456789, -2})},
        {QStringLiteral("double precision"), 1.5e300},
        {QStringLiteral("date"), QDate(2024, 2, 29)},
        {QStringLiteral("time"), QVariant::fromValue(ticks(23, 59, 59, 1234))},
        {QStringLiteral("timestamp"),
         QVariant::fromValue(Timestamp{QDate(1999, 12, 31), ticks(23, 59, 59, 1234)})},
        {QStringLiteral("boolean"), true},
        {QStringLiteral("boolean"), false},
        {QStringLiteral("varchar(40)"), QStringLiteral("árvíztűrő tükörfúrógép ŐŰ")},
        {QStringLiteral("char(5)"), QStringLiteral("ab")},
        {type(QStringLiteral("memo")), QStringLiteral("árvíztűrő tükörfúrógép ŐŰ\nmásodik sor")},
        {type(QStringLiteral("blob")), QByteArray("\0\x01\xff\xfe"
                                                  "bytes",
                                                  9)},
    };
    // Each case has a table of its own, t0, t1 and so on, with the value in row 1 and a null in
    // row 2.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.type.toStdString() + " " + c.value.toString().toStdString());
        const QString table = QStringLiteral("t%1").arg(i);
        exec(QStringLiteral("create table %1 (id integer not null primary key, v %2)").arg(table, c.type));
        exec(QStringLiteral("insert into %1 (id, v) values (?, ?)").arg(table), {1, c.value});
        // An invalid QVariant is how a null is bound.
        exec(QStringLiteral("insert into %1 (id, v) values (?, ?)").arg(table), {2, QVariant()});
        Query q(&m_conn);
        q.setSql(QStringLiteral("select v from %1 order by id").arg(table));
        q.open();
        ASSERT_FALSE(q.eof());
        // exactValue must give back the layer's own Decimal, TimeOfDay and Timestamp here. The
        // type name goes into the failure message because two values can print alike and still
        // differ in type.
        const QVariant got = q.exactValue(0);
        EXPECT_EQ(got, c.value) << got.toString().toStdString() << " (" << got.typeName() << ")";
        q.next();
        ASSERT_FALSE(q.eof());
        EXPECT_TRUE(q.isNull(0));
        // A null must read as an invalid QVariant, not as 0 or an empty string, or callers
        // couldn't tell it from a stored value.
        EXPECT_FALSE(q.value(0).isValid());
        q.next();
        EXPECT_TRUE(q.eof());
    }
}

TEST_P(LayerContract, ABoundParameterIsStoredLiterallyNeverSpliced)
{
    exec(QStringLiteral("create table t (id integer not null primary key, v varchar(60))"));
    // The text holds what would matter if it were pasted into SQL: a closing quote, a statement
    // separator, a comment mark and a "?" that looks like a placeholder.
    const QString hostile = QStringLiteral("'; drop table t; -- árvíz ŐŰ \"x\" ?");
    exec(QStringLiteral("insert into t (id, v) values (:id, :v)"), {1, hostile});
    Query q(&m_conn);
    q.setSql(QStringLiteral("select id from t where v = :v"));
    // Bound by name this time, and in a where clause: the row is found only if the text compares
    // equal on the server as well.
    q.setParam(QStringLiteral("v"), hostile);
    q.open();
    ASSERT_FALSE(q.eof());
    // PostgreSQL folds unquoted names to lower case and Firebird to upper case, so asking for "ID"
    // passes on both only if field names are matched without regard to case.
    EXPECT_EQ(q.value(QStringLiteral("ID")).toInt(), 1);
    EXPECT_EQ(scalar(m_conn, QStringLiteral("select v from t")).toString(), hostile);
    EXPECT_EQ(scalar(m_conn, QStringLiteral("select count(*) from t")).toInt(), 1);
}

TEST_P(LayerContract, EachStatementCommitsByItselfAndAnExplicitTransactionRollsBack)
{
    exec(QStringLiteral("create table t (id integer not null primary key)"));
    // This connection sees only what m_conn has committed. It is not opened by hand; its first
    // query has to do that.
    Connection other;
    other.setParams(m_params);
    exec(QStringLiteral("insert into t (id) values (1)"));
    EXPECT_EQ(scalar(other, QStringLiteral("select count(*) from t")).toInt(), 1); // committed at once

    // From here exec and scalar on m_conn run inside this transaction, so m_conn counts its own
    // second row while the other connection still counts one.
    m_conn.startTransaction();
    exec(QStringLiteral("insert into t (id) values (2)"));
    EXPECT_EQ(scalar(m_conn, QStringLiteral("select count(*) from t")).toInt(), 2);
    EXPECT_EQ(scalar(other, QStringLiteral("select count(*) from t")).toInt(), 1); // not yet
    m_conn.rollback();
    EXPECT_EQ(scalar(m_conn, QStringLiteral("select count(*) from t")).toInt(), 1);
    EXPECT_EQ(scalar(other, QStringLiteral("select count(*) from t")).toInt(), 1);

    // Committing and going on keeps the open cursor; a rollback then undoes only what followed.
    for (int i = 10; i < 1510; ++i)
        exec(QStringLiteral("insert into t (id) values (?)"), {i});
    // There are 1501 rows now: id 1 and the 1500 ids from 10 to 1509.
    m_conn.startTransaction();
    Query walk(&m_conn);
    walk.setSql(QStringLiteral("select id from t order by id"));
    walk.open();
    exec(QStringLiteral("insert into t (id) values (3)"));
    m_conn.commitRetaining();
    exec(QStringLiteral("insert into t (id) values (4)"));
    // The count is taken after ids 3 and 4 went in, yet stays at 1501: the cursor has survived
    // commitRetaining and still shows the rows as they were when it opened.
    EXPECT_EQ(walk.recordCount(), 1501);
    m_conn.rollback();
    // One of the two remains: id 3 was committed by commitRetaining, id 4 was undone by the
    // rollback.
    EXPECT_EQ(scalar(other, QStringLiteral("select count(*) from t where id in (3, 4)")).toInt(), 1);

    // A grid's read-only cursor reads in a transaction of its own, which an operation's commit
    // on the same connection does not end.
    Query grid(&m_conn);
    // Set before open, since it decides which transaction the cursor will read in.
    grid.setReadOnlyCursor(true);
    grid.setSql(QStringLiteral("select id from t order by id"));
    grid.open();
    m_conn.startTransaction();
    exec(QStringLiteral("insert into t (id) values (5)"));
    m_conn.commit();
    ASSERT_TRUE(grid.isOpen());
    // At open there were 1502 rows: the 1501 from before and id 3. The check is a minimum, so it
    // doesn't settle whether id 5, inserted before the count, is seen.
    EXPECT_GE(grid.recordCount(), 1502);
    EXPECT_EQ(scalar(other, QStringLiteral("select count(*) from t")).toInt(), 1503);
}

TEST_P(LayerContract, AServerErrorKeepsTheServersTextAndSqlState)
{
    exec(QStringLiteral("create table t (id integer not null primary key)"));
    exec(QStringLiteral("insert into t (id) values (1)"));
    try {
        exec(QStringLiteral("insert into t (id) values (?)"), {1});
        // FAIL leaves the test at once; it is reached only if the insert above didn't throw.
        FAIL() << "a duplicate key was stored";
    } catch (const DbError& e) {
        // PostgreSQL reports a duplicate key with a state of its own, 23505, while Firebird gives
        // the general integrity state 23000. The driver id follows the route, not the server, so
        // it is MSSQL even with PostgreSQL behind ODBC.
        EXPECT_EQ(e.sqlState(), odbc() ? QStringLiteral("23505") : QStringLiteral("23000"));
        EXPECT_EQ(e.driverId(), odbc() ? QStringLiteral("MSSQL") : QStringLiteral("FB"));
        EXPECT_NE(e.code(), 0);
        EXPECT_TRUE(
            e.message().contains(odbc() ? QStringLiteral("duplicate key") : QStringLiteral("PRIMARY")))
            << e.message().toStdString();
    }
    // The failed statement undid only itself, in an explicit transaction too.
    EXPECT_EQ(scalar(m_conn, QStringLiteral("select count(*) from t")).toInt(), 1);
    // PostgreSQL by itself refuses all further work in a transaction once a statement has failed.
    // The insert of 3 and the commit therefore succeed only if the failure was confined to its own
    // statement, which leaves ids 1, 2 and 3.
    m_conn.startTransaction();
    exec(QStringLiteral("insert into t (id) values (2)"));
    EXPECT_THROW(exec(QStringLiteral("insert into t (id) values (1)")), DbError);
    exec(QStringLiteral("insert into t (id) values (3)"));
    m_conn.commit();
    EXPECT_EQ(scalar(m_conn, QStringLiteral("select count(*) from t")).toInt(), 3);
}

TEST_P(LayerContract, ARowLockedElsewhereFailsAsALockConflictWithinTheWaitAsked)
{
    exec(QStringLiteral("create table t (id integer not null primary key, v integer)"));
    exec(QStringLiteral("insert into t (id, v) values (1, 0)"));
    Connection holder;
    holder.setParams(m_params);
    // The update below is left uncommitted, so holder keeps the row locked until its rollback,
    // through both cases.
    holder.startTransaction();
    Query lock(&holder);
    lock.setSql(QStringLiteral("update t set v = 1 where id = 1"));
    lock.execute();

    struct Case
    {
        const char* what;
        bool wait;
        int lockTimeout;
        qint64 atLeastMs;
    };
    // The second case asks for 2 seconds and must take at least 1 and less than 6; the first must
    // fail in less than 5. The lower bound sits below the wait asked for, to allow for timing
    // differences, but still tells a wait from an immediate failure.
    const Case cases[] = {{"no wait", false, 0, 0}, {"two seconds", true, 2, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransactionOptions options;
        options.wait = c.wait;
        options.lockTimeout = c.lockTimeout;
        // The options belong to the transaction, so each case starts its own, and the update
        // inside it runs under these settings.
        m_conn.startTransaction(options);
        QElapsedTimer clock;
        clock.start();
        try {
            exec(QStringLiteral("update t set v = 2 where id = 1"));
            // ADD_FAILURE records the error and goes on, so the rollback below still runs and the
            // next case can start its transaction.
            ADD_FAILURE() << "a locked row was changed";
        } catch (const DbError& e) {
            EXPECT_TRUE(isLockConflict(e)) << e.message().toStdString() << " " << e.sqlState().toStdString();
        }
        EXPECT_GE(clock.elapsed(), c.atLeastMs);
        EXPECT_LT(clock.elapsed(), c.atLeastMs + 5000);
        m_conn.rollback();
    }
    // The lock must be gone before the last update, which would otherwise meet the same conflict.
    holder.rollback();
    // The settings of a transaction that waited little do not stay with the next one.
    exec(QStringLiteral("update t set v = 3 where id = 1"));
    EXPECT_EQ(scalar(m_conn, QStringLiteral("select v from t")).toInt(), 3);
}

TEST_P(LayerContract, BlobsOfSeveralMebibytesRoundTripByteIdentical)
{
    exec(QStringLiteral("create table b (id integer not null primary key, data %1, memo %2)")
             .arg(type(QStringLiteral("blob")), type(QStringLiteral("memo"))));
    // The extra 17 bytes keep the size from being a multiple of the piece size, so the last write
    // and the last read are short ones.
    const QByteArray bytes = testenv::randomBytes(5 * 1024 * 1024 + 17, 42);
    // Each line ends with its own offset, so a lost, repeated or swapped stretch would change the
    // text. The accented letters take more than one byte in UTF-8, so a piece boundary can fall
    // inside a character.
    QString text;
    while (text.size() < 3 * 1024 * 1024)
        text += QStringLiteral("árvíztűrő tükörfúrógép ŐŰ %1\n").arg(text.size());

    // Streamed in through a table's blob writer, and bound whole as a parameter.
    Table t(&m_conn);
    t.setTableName(QStringLiteral("b"));
    t.open();
    t.append();
    t.setFieldValue(QStringLiteral("id"), 1);
    // The writer is used between append and post, while the new record is still being filled in.
    // The loop hands it five pieces of 1 MiB and then the last 17 bytes.
    BlobWriter& w = t.blobWriter(QStringLiteral("data"));
    for (qsizetype at = 0; at < bytes.size(); at += 1024 * 1024)
        w.write(bytes.constData() + at, std::min<qsizetype>(1024 * 1024, bytes.size() - at));
    t.setFieldValue(QStringLiteral("memo"), text);
    t.post();
    t.close();
    exec(QStringLiteral("insert into b (id, data, memo) values (?, ?, ?)"), {2, bytes, text});

    Query q(&m_conn);
    q.setSql(QStringLiteral("select id, data, memo from b order by id"));
    q.open();
    for (int id = 1; id <= 2; ++id, q.next()) {
        ASSERT_FALSE(q.eof());
        auto reader = q.openBlob(QStringLiteral("data"));
        EXPECT_EQ(reader->size(), bytes.size());
        QByteArray back;
        QByteArray piece(1024 * 1024, Qt::Uninitialized);
        // read gives the number of bytes it delivered, which may be less than asked for; 0 means
        // the end of the blob and ends the loop.
        while (const qint64 n = reader->read(piece.data(), piece.size()))
            back.append(piece.constData(), n);
        // Compared inside EXPECT_TRUE so that a mismatch prints the sizes and not megabytes of
        // data.
        EXPECT_TRUE(back == bytes) << "row " << id << ": " << back.size() << " bytes back";
        EXPECT_EQ(q.value(QStringLiteral("memo")).toString(), text);
    }
}

TEST_P(LayerContract, RecordCountNavigationAndTheClientFilterSeeTheSameRows)
{
    makeNumbers(250, 10);
    Query q(&m_conn);
    q.setSql(QStringLiteral("select n, v from nums order by n"));
    q.open();
    EXPECT_EQ(q.recordCount(), 250);
    q.last();
    EXPECT_EQ(q.value(0).toInt(), 249);
    // recNo counts from 1, so the row with n = 249 is number 250.
    EXPECT_EQ(q.recNo(), 250);
    q.prior();
    EXPECT_EQ(q.value(0).toInt(), 248);
    q.first();
    EXPECT_EQ(q.recNo(), 1);
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("sor 0 ő"));
    // Multiples of ten, read by name from the fetched rows.
    q.setFilter([](const Record& r) { return r.value(QStringLiteral("n")).toInt() % 10 == 0; });
    // setFilter only installs the test; this switches it on. Of 0 to 249 the rows 0, 10, … 240
    // remain, which makes 25.
    q.setFiltered(true);
    EXPECT_EQ(q.recordCount(), 25);
    QList<int> seen;
    for (q.first(); !q.eof(); q.next())
        seen << q.value(0).toInt();
    // An assertion that stops the test, because front() and back() must not be called on an empty
    // list.
    ASSERT_EQ(seen.size(), 25);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 240);
    // All 250 rows are back without opening the query again, so the filter only hid them.
    q.setFiltered(false);
    EXPECT_EQ(q.recordCount(), 250);
}

TEST_P(LayerContract, ATableAppendsInBatchesAndEditsARowFoundByItsPrimaryKey)
{
    exec(QStringLiteral("create table items (id integer not null, part integer not null, name varchar(30), "
                        "amount numeric(18,4), primary key (id, part))"));
    Table t(&m_conn);
    t.setTableName(QStringLiteral("items"));
    {
        Transaction tx(m_conn);
        t.setTransaction(&tx);
        // 1050 rows make five full batches of 200 and a rest of 50. The test does nothing itself
        // to send that rest, so the count of 1050 below holds only if it goes out by the commit.
        t.setBatchRows(200);
        t.open();
        for (int i = 0; i < 1050; ++i) { // full batches on a thread of their own, then a tail
            t.append();
            t.setFieldValue(QStringLiteral("id"), i);
            t.setFieldValue(QStringLiteral("part"), i % 3);
            t.setFieldValue(QStringLiteral("name"), QStringLiteral("tétel %1").arg(i));
            // The amount is i * 1.0001, so row 700 holds 700.0700. The ids 0 to 1049 add up to
            // 550725, and times 10001 that gives the 5507800725 units expected below, or
            // 550780.0725.
            t.setFieldValue(QStringLiteral("amount"), QVariant::fromValue(Decimal{i * 10001LL, -4}));
            t.post();
        }
        tx.commit();
        // The table lives longer than tx, so its pointer has to be cleared before tx goes out of
        // scope.
        t.setTransaction(nullptr);
    }
    EXPECT_EQ(scalar(m_conn, QStringLiteral("select count(*) from items")).toInt(), 1050);
    // An aggregate's scale is the engine's own (psqlODBC says 6 for an unconstrained numeric).
    EXPECT_EQ(scalar(m_conn, QStringLiteral("select sum(amount) from items")).value<Decimal>().rescaled(-4),
              std::optional<qint64>(5507800725LL));

    t.open();
    for (; !t.eof(); t.next())
        if (t.value(QStringLiteral("id")).toInt() == 700)
            break;
    // Stops the test if the walk ran off the end without finding id 700; there would be no row to
    // edit.
    ASSERT_FALSE(t.eof());
    t.edit();
    t.setFieldValue(QStringLiteral("name"), QStringLiteral("átírva ŐŰ"));
    t.post();
    t.close();
    EXPECT_EQ(scalar(m_conn, QStringLiteral("select name from items where id = 700")).toString(),
              QStringLiteral("átírva ŐŰ"));
    // All but the edited row still have their old name, so the update touched that row alone.
    EXPECT_EQ(scalar(m_conn, QStringLiteral("select count(*) from items where name like 'tétel%'")).toInt(),
              1049);
}

TEST_P(LayerContract, AUnidirectionalFetchOfManyRowsKeepsMemoryFlat)
{
    makeNumbers(500, 2048);
    // Rows of a cross join: 500 × m, each with its 2 KiB blob.
    const auto walk = [&](int m) {
        Query q(&m_conn);
        // Rows already passed need not be kept for going back, which is what lets memory stay
        // level.
        q.setUnidirectional(true);
        // b.n stays below 500, so k is different for each pair: 3 and 7 give 3007.
        q.setSql(QStringLiteral("select a.n * 1000 + b.n as k, a.v, a.b from nums a cross join nums b "
                                "where b.n < :m"));
        q.setParam(QStringLiteral("m"), m);
        q.open();
        int rows = 0;
        for (; !q.eof(); q.next()) {
            // The blob is fetched on one row in a thousand, enough to show that it can still be
            // read far into the walk.
            if (rows % 1000 == 0) {
                EXPECT_EQ(q.value(QStringLiteral("b")).toByteArray().size(), 2048);
            }
            ++rows;
        }
        return rows;
    };
    EXPECT_EQ(walk(100), 50000);
    // The high-water mark never falls, so the smaller walk has to come first; after the larger one
    // the difference would be zero whatever the layer did.
    const qint64 after50k = peakKiB();
    EXPECT_EQ(walk(400), 200000);
    // If each blob were kept, the 150,000 extra rows would add about 293 MiB, far over the 16 MiB
    // allowed below.
    const qint64 after200k = peakKiB();
    // Rules out the -1 of a failed reading, with which the difference would mean nothing.
    ASSERT_GT(after50k, 0);
    // Four times the rows may not raise the peak more than a few MiB.
    EXPECT_LT(after200k - after50k, 16 * 1024)
        << "peak " << after50k << " KiB after 50,000 rows, " << after200k << " KiB after 200,000";
}

// Each TEST_P above runs once for each engine listed here.
INSTANTIATE_TEST_SUITE_P(Engines, LayerContract, ::testing::Values(Engine::Firebird, Engine::Odbc),
                         engineName);

// The driver's own text and SQLSTATE when a connection can't be made, never the password:
// one with ";", "}" and quotes, which the connection text must carry quoted.
TEST(LayerContractOdbc, AFailedConnectionGivesTheDriversTextWithoutThePassword)
{
    const QString secret = QStringLiteral("se;cr}et'\"pw{x");
    const QStringList base = pgenv::params(QStringLiteral("kovador"));
    // Returns the base parameters with some replaced: an entry whose name, the part before "=",
    // also occurs in changes is left out, whatever its case, and the changes are added at the end.
    // No name from base then appears twice.
    const auto with = [&](const QStringList& changes) {
        QStringList p;
        for (const QString& b : base) {
            const QString name = b.section(QLatin1Char('='), 0, 0);
            bool replaced = false;
            for (const QString& c : changes)
                if (c.section(QLatin1Char('='), 0, 0).compare(name, Qt::CaseInsensitive) == 0)
                    replaced = true;
            if (!replaced)
                p << b;
        }
        return p + changes;
    };
    struct Case
    {
        const char* what;
        QStringList params;
        QString text;
    };
    // The first case reaches a running server and is turned down there; the others name port 1,
    // where no server is expected to listen. The last list is written out in full, with mixed case
    // in its keys and no driver named, so the layer has to choose one.
    const std::vector<Case> cases{
        {"psqlODBC, wrong password", with({QStringLiteral("Password=") + secret}),
         QStringLiteral("password authentication failed")},
        {"psqlODBC, no server",
         with({QStringLiteral("Password=") + secret, QStringLiteral("Server=127.0.0.1,1")}),
         QStringLiteral("refused")},
        {"FreeTDS, no server",
         with({QStringLiteral("Password=") + secret, QStringLiteral("Server=127.0.0.1,1"),
               QStringLiteral("ODBCDataSource="), QStringLiteral("ODBCDriver=FreeTDS")}),
         QStringLiteral("Unable to connect")},
        {"FreeTDS, the driver MSSQL mode takes by default",
         {QStringLiteral("DRIVERID=MSSQL"), QStringLiteral("database=KOVADOR"),
          QStringLiteral("server=127.0.0.1,1"), QStringLiteral("User_Name=sa"),
          QStringLiteral("password=") + secret, QStringLiteral("MARS=Yes"), QStringLiteral("Encrypt=Yes")},
         QStringLiteral("Unable to connect")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connection conn;
        conn.setParams(c.params);
        QElapsedTimer clock;
        clock.start();
        try {
            conn.open();
            ADD_FAILURE() << "the connection opened";
        } catch (const DbError& e) {
            EXPECT_TRUE(e.message().contains(c.text)) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(secret)) << e.message().toStdString();
            // Text cut at the ";" would no longer hold the whole password, so a piece from its
            // middle is looked for as well.
            EXPECT_FALSE(e.message().contains(QStringLiteral("cr}et"))) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QStringLiteral("DRIVER="), Qt::CaseInsensitive));
            // Class 08 is the standard's group for connection errors; only the class is compared
            // because the rest may differ by driver and cause.
            EXPECT_EQ(e.sqlState().left(2), QStringLiteral("08")) << e.sqlState().toStdString();
            EXPECT_EQ(e.driverId(), QStringLiteral("MSSQL"));
        }
        EXPECT_LT(clock.elapsed(), 20000);
        // A failed open must leave the connection closed, not half open.
        EXPECT_FALSE(conn.isOpen());
    }

    // The OLE DB pair of MSSQL mode opens the same kind of connection, and fails the same way.
    OleDbConnection ole(nullptr);
    // The password travels in the target structure and not in the connection string, so the text
    // given here has none to repeat.
    ole.setConnectionString(QStringLiteral("Provider=MSOLEDBSQL;Server=127.0.0.1,1;"),
                            OleDbTarget{OleDbTarget::Engine::MsSql, QStringLiteral("127.0.0.1,1"), QString(),
                                        QStringLiteral("KOVADOR"), QStringLiteral("sa"), secret, QString(),
                                        QString(), QString()});
    try {
        ole.open();
        ADD_FAILURE() << "the OLE DB pair opened";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Unable to connect"))) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(secret));
    }
}

} // namespace
