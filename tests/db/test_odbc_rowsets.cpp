// The ODBC backend hands a result without streamed columns out of rowsets (many rows a driver
// call): every row must still come once, in order, with its own values and NULLs, whether the
// dataset keeps its rows or only the current one, beside a cursor that streams; an error of
// the server still reaches the caller with its SQLSTATE.

#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/Value.h"
#include "support/PgEnv.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <memory>

using namespace db;

namespace {

// Not a multiple of any rowset the cursor may choose, and several of the largest.
constexpr int kRows = 3237;

class OdbcRowsets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pg = std::make_unique<pgenv::TempDatabase>();
        pgenv::psql(
            m_pg->name(),
            QStringLiteral(
                "create table rs (n integer not null primary key, v varchar(40), t timestamp(4), "
                "tm time(4), d numeric(18,4), f boolean, b bytea);"
                "insert into rs select i, case when i % 7 = 0 then null else 'sor ' || i || ' őű' end, "
                "timestamp '2026-03-01 00:00:00' + i * interval '1 second' + (i % 10000) * "
                "interval '100 microseconds', "
                "time '00:00:00' + i * interval '1 second' + (i % 10000) * interval '100 microseconds', "
                "i * 1.2345, i % 2 = 0, decode(lpad(to_hex(i), 8, '0'), 'hex') "
                "from generate_series(1, %1) as i;")
                .arg(kRows));
        m_conn.setParams(pgenv::params(m_pg->name()));
        m_conn.open();
    }
    void TearDown() override { m_conn.close(); }

    /// Checks the current row of `q` against what the server made for `n`.
    static void expectRow(const Query& q, int n)
    {
        SCOPED_TRACE(n);
        ASSERT_EQ(q.value(QStringLiteral("n")).toInt(), n);
        const QVariant v = q.value(QStringLiteral("v"));
        if (n % 7 == 0)
            EXPECT_TRUE(v.isNull());
        else
            EXPECT_EQ(v.toString(), QStringLiteral("sor %1 őű").arg(n));
        const quint32 fraction = quint32(n % 10000);
        const Timestamp ts = q.exactValue(QStringLiteral("t")).value<Timestamp>();
        EXPECT_EQ(ts.date, QDate(2026, 3, 1).addDays(n / 86400));
        EXPECT_EQ(ts.time.ticks, quint32(n % 86400) * 10000u + fraction);
        EXPECT_EQ(q.exactValue(QStringLiteral("tm")).value<TimeOfDay>().ticks,
                  quint32(n % 86400) * 10000u + fraction);
        EXPECT_NEAR(q.value(QStringLiteral("d")).toDouble(), n * 1.2345, 1e-9);
        EXPECT_EQ(q.value(QStringLiteral("f")).toBool(), n % 2 == 0);
    }

    std::unique_ptr<pgenv::TempDatabase> m_pg; // dropped after the connection closes
    Connection m_conn;
};

TEST_F(OdbcRowsets, EveryRowComesOnceInOrderWithItsValuesAndNulls)
{
    registerValueTypes();
    for (const bool unidirectional : {true, false}) {
        SCOPED_TRACE(unidirectional ? "unidirectional" : "kept rows");
        Query q(&m_conn);
        q.setUnidirectional(unidirectional);
        q.setSql(QStringLiteral("select n, v, t, tm, d, f from rs order by n"));
        q.open();
        int n = 0;
        for (; !q.eof(); q.next()) {
            expectRow(q, ++n);
            if (HasFatalFailure())
                return;
        }
        EXPECT_EQ(n, kRows);
        if (!unidirectional) {
            // Kept rows read back the same after the last fetch.
            q.first();
            expectRow(q, 1);
        }
    }
}

TEST_F(OdbcRowsets, ARowsetCursorAndAStreamingOneReadSideBySide)
{
    registerValueTypes();
    Query plain(&m_conn);
    plain.setUnidirectional(true);
    plain.setSql(QStringLiteral("select n, v, t, tm, d, f from rs order by n"));
    Query streamed(&m_conn);
    streamed.setUnidirectional(true);
    streamed.setSql(QStringLiteral("select n, b from rs order by n desc"));
    plain.open();
    streamed.open();
    int n = 0;
    for (; !plain.eof() && !streamed.eof(); plain.next(), streamed.next()) {
        ++n;
        expectRow(plain, n);
        const int m = kRows + 1 - n;
        ASSERT_EQ(streamed.value(QStringLiteral("n")).toInt(), m);
        EXPECT_EQ(streamed.value(QStringLiteral("b")).toByteArray(),
                  QByteArray::fromHex(QByteArray::number(m, 16).rightJustified(8, '0')));
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(n, kRows);
    EXPECT_TRUE(plain.eof());
    EXPECT_TRUE(streamed.eof());
    // Closed half way and opened again, a query starts from its first row.
    plain.close();
    plain.open();
    plain.next();
    expectRow(plain, 2);
}

TEST_F(OdbcRowsets, AServerErrorAmongTheRowsKeepsItsSqlState)
{
    // In the first rowset, and in one the cursor's thread fetched ahead of the rows read.
    for (const int failing : {700, 2900}) {
        SCOPED_TRACE(failing);
        Query q(&m_conn);
        q.setUnidirectional(true);
        q.setSql(QStringLiteral("select n, 1 / (n - %1) as x from rs order by n").arg(failing));
        int rows = 0;
        try {
            for (q.open(); !q.eof(); q.next())
                ++rows;
            ADD_FAILURE() << "no error after " << rows << " rows";
        } catch (const DbError& e) {
            EXPECT_EQ(e.sqlState(), QStringLiteral("22012")) << e.message().toStdString();
            EXPECT_LT(rows, failing);
        }
        // The failed cursor answers again with its error, and the statement serves a new run.
        if (q.isOpen()) {
            EXPECT_THROW(q.next(), DbError);
        }
        q.close();
        Query again(&m_conn);
        again.setSql(QStringLiteral("select count(*) from rs"));
        again.open();
        EXPECT_EQ(again.value(0).toInt(), kRows);
    }
}

TEST_F(OdbcRowsets, ACursorClosedWhileItsRowsAreFetchedAheadLeavesTheStatementWhole)
{
    registerValueTypes();
    Query first(&m_conn);
    first.setUnidirectional(true);
    first.setSql(QStringLiteral("select n, v, t, tm, d, f from rs order by n"));
    Query second(&m_conn);
    second.setUnidirectional(true);
    second.setSql(QStringLiteral("select n, v, t, tm, d, f from rs order by n"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        first.open();
        second.open();
        // Past the first rowset of both, so more are on their way, then one is closed.
        for (int n = 1; n <= 1500; ++n, first.next(), second.next()) {
            expectRow(first, n);
            expectRow(second, n);
            if (HasFatalFailure())
                return;
        }
        first.close();
        int n = 1500;
        for (; !second.eof(); second.next())
            expectRow(second, ++n);
        EXPECT_EQ(n, kRows);
        second.close();
    }
    first.open();
    int n = 0;
    for (; !first.eof(); first.next())
        ++n;
    EXPECT_EQ(n, kRows);
}

} // namespace
