// Batched appends whose rows have fields in common: a value that every row of a batch holds is
// sent once, yet each row stores exactly its own values, a field set to NULL stays NULL (its
// default does not apply), a field nobody set gets its default and the trigger sees every row;
// and a copy by field name of such rows is exact. Whole numbers counting up from row to row go
// once too: every row still gets its own number, at the ends of each type's range as well.

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/db/Transaction.h"
#include "platform/db/Value.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <limits>

using namespace db;

namespace {

const QString kShape = QStringLiteral(
    " (id integer not null primary key, kod varchar(10) default 'K', nev varchar(40) default 'alap', "
    "n numeric(18,4), ts timestamp, flag boolean, b blob sub_type 0, dflt varchar(10) default 'd', "
    "trig integer);\n");
// The trigger reads fields that may have gone once for the whole batch.
const QString kTrigger = QStringLiteral(
    "set term ^;\n"
    "create trigger %1_bi for %1 before insert as begin\n"
    "  new.trig = new.id * 1000 + coalesce(char_length(new.kod), -1) * 10 + iif(new.flag, 1, 0);\n"
    "end^\n"
    "set term ;^\n");

constexpr int kBatch = 20;
// Whole batches (each with other fields in common: more forms than a table keeps) and a tail.
constexpr int kRows = 13 * kBatch + 7;

// Field f of row i: in a batch whose pattern marks f, the batch's own value (NULL for kod in
// every third such batch), else the row's.
struct Expected
{
    QVariant kod, nev, n, ts, flag;
};

Expected expected(int i)
{
    const int batch = (i - 1) / kBatch;
    const int pattern = batch * 7 % 32; // bits: kod, nev, n, ts, flag
    const int key = (pattern & 1) ? batch : i;
    Expected e;
    e.kod = (pattern & 1) && batch % 3 == 0 ? QVariant() : QVariant(QStringLiteral("k%1").arg(key));
    e.nev = QStringLiteral("Kőszegi Ödön %1").arg((pattern & 2) ? batch : i);
    e.n = QVariant::fromValue(Decimal{qint64((pattern & 4) ? batch : i) * 12345 - 922337203685477, -4});
    e.ts = QVariant::fromValue(
        Timestamp{QDate(2026, 12, 21), TimeOfDay{quint32((pattern & 8) ? batch : i) * 10007 + 1}});
    e.flag = ((pattern & 16) ? batch : i) % 2 == 0;
    return e;
}

class BatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_path = m_dir.file(QStringLiteral("sorok.fdb"));
        testenv::createDatabase(m_path);
        testenv::isql(m_path, QStringLiteral("create table sor") + kShape +
                                  QStringLiteral("create table masolat") + kShape +
                                  kTrigger.arg(QStringLiteral("sor")) +
                                  kTrigger.arg(QStringLiteral("masolat")));
        m_c.setParams(testenv::params(m_path));
    }
    void TearDown() override
    {
        m_c.close();
        testenv::dropDatabase(m_path);
    }

    // Every row of `table` as stored, against expected().
    void check(const QString& table)
    {
        Query q(&m_c);
        q.setSql(
            QStringLiteral("select id, kod, nev, n, ts, flag, b, dflt, trig from %1 order by id").arg(table));
        int i = 0;
        for (q.open(); !q.eof(); q.next()) {
            ++i;
            SCOPED_TRACE(i);
            const Expected e = expected(i);
            ASSERT_EQ(q.value(QStringLiteral("id")).toInt(), i);
            EXPECT_EQ(q.value(QStringLiteral("kod")), e.kod);
            EXPECT_EQ(q.value(QStringLiteral("nev")), e.nev);
            EXPECT_EQ(q.exactValue(QStringLiteral("n")).value<Decimal>().toString(),
                      e.n.value<Decimal>().toString());
            EXPECT_EQ(q.exactValue(QStringLiteral("ts")).value<Timestamp>().toString(),
                      e.ts.value<Timestamp>().toString());
            EXPECT_EQ(q.value(QStringLiteral("flag")), e.flag);
            EXPECT_EQ(q.value(QStringLiteral("b")).toByteArray(), QByteArray(i % 3, char('a' + i % 26)));
            EXPECT_EQ(q.value(QStringLiteral("dflt")).toString(), QStringLiteral("d"));
            const int kodLength = e.kod.isValid() ? int(e.kod.toString().size()) : -1;
            EXPECT_EQ(q.value(QStringLiteral("trig")).toInt(),
                      i * 1000 + kodLength * 10 + (e.flag.toBool() ? 1 : 0));
        }
        EXPECT_EQ(i, kRows);
    }

    // Every row of `sql` appended to `table` in batches by field name; the fields copied a row.
    int copyByFieldName(const QString& sql, const QString& table)
    {
        Query q(&m_c);
        q.setUnidirectional(true);
        q.setSql(sql);
        Transaction tx(m_c);
        Table t(&m_c);
        t.setTableName(table);
        t.setTransaction(&tx);
        t.setBatchRows(kBatch);
        int fields = -1;
        for (q.open(); !q.eof(); q.next()) {
            t.append();
            const int n = t.copyFields(q);
            EXPECT_TRUE(fields < 0 || n == fields);
            fields = n;
            t.post();
        }
        tx.commit();
        return fields;
    }

    testenv::TempDir m_dir;
    QString m_path;
    Connection m_c;
};

TEST_F(BatchTest, FieldsInCommonGoOnceAndEveryRowKeepsItsOwnValues)
{
    {
        Transaction tx(m_c);
        Table t(&m_c);
        t.setTableName(QStringLiteral("sor"));
        t.setTransaction(&tx);
        t.setBatchRows(kBatch);
        for (int i = 1; i <= kRows; ++i) {
            const Expected e = expected(i);
            t.append();
            t.setFieldValue(QStringLiteral("id"), i);
            t.setFieldValue(QStringLiteral("kod"), e.kod);
            t.setFieldValue(QStringLiteral("nev"), e.nev);
            t.setFieldValue(QStringLiteral("n"), e.n);
            t.setFieldValue(QStringLiteral("ts"), e.ts);
            t.setFieldValue(QStringLiteral("flag"), e.flag);
            t.setFieldValue(QStringLiteral("b"), QByteArray(i % 3, char('a' + i % 26)));
            t.post();
        }
        tx.commit();
    }
    check(QStringLiteral("sor"));

    // The same rows copied by field name (raw values, the trigger's field set again by it).
    EXPECT_EQ(copyByFieldName(QStringLiteral("select id, kod, nev, n, ts, flag, b from sor order by id"),
                              QStringLiteral("masolat")),
              7);
    check(QStringLiteral("masolat"));
}

// Rows of whole numbers by batch: counting up by one (at the top and the bottom of each type's
// range, across zero), counting down, with a gap, with a NULL among them, and a decimal of scale
// 2 whose units count up (not a whole number: it keeps its scale).
struct NumberRow
{
    QVariant id, si, n, big, dn;
};

std::vector<NumberRow> numberRows()
{
    constexpr qint64 kInt = std::numeric_limits<qint32>::max();
    constexpr qint64 kBig = std::numeric_limits<qint64>::max();
    std::vector<NumberRow> rows;
    for (int i = 0; i < 4 * kBatch + 7; ++i) {
        const int batch = i / kBatch;
        const int r = i % kBatch;
        NumberRow row;
        row.id = i + 1 + (i >= 2 * kBatch + 5 ? 1000 : 0); // batch 2 has a gap in its keys
        switch (batch) {
        case 0: // every number counts up, the integer and the bigint up to their largest
            row.si = r - 10;
            row.n = int(kInt - (kBatch - 1) + r);
            row.big = QVariant::fromValue<qlonglong>(kBig - (kBatch - 1) + r);
            break;
        case 1: // down; up with a gap; up with a NULL in the middle
            row.si = 100 - r;
            row.n = r < 10 ? r : r + 1;
            row.big = r == 7 ? QVariant() : QVariant::fromValue<qlonglong>(1000 + r);
            break;
        case 2: // up from the smallest of each type
            row.si = std::numeric_limits<qint16>::min() + r;
            row.n = int(std::numeric_limits<qint32>::min() + r);
            row.big = QVariant::fromValue<qlonglong>(std::numeric_limits<qint64>::min() + r);
            break;
        default: // the same in every row, and a tail that counts up
            row.si = batch == 3 ? 5 : r;
            row.n = batch == 3 ? 5 : r * 2;
            row.big = QVariant::fromValue<qlonglong>(batch == 3 ? 5 : r);
            break;
        }
        row.dn = QVariant::fromValue(Decimal{100 + i, -2});
        rows.push_back(row);
    }
    return rows;
}

TEST_F(BatchTest, WholeNumbersCountingUpGoOnceAndEveryRowKeepsItsOwnNumber)
{
    const QString shape = QStringLiteral(
        " (id integer not null primary key, si smallint, n integer, big bigint, dn numeric(9,2));\n");
    testenv::isql(m_path, QStringLiteral("create table szam") + shape + QStringLiteral("create table szam2") + shape);
    const std::vector<NumberRow> rows = numberRows();
    {
        Transaction tx(m_c);
        Table t(&m_c);
        t.setTableName(QStringLiteral("szam"));
        t.setTransaction(&tx);
        t.setBatchRows(kBatch);
        for (const NumberRow& row : rows) {
            t.append();
            t.setFieldValue(QStringLiteral("id"), row.id);
            t.setFieldValue(QStringLiteral("si"), row.si);
            t.setFieldValue(QStringLiteral("n"), row.n);
            t.setFieldValue(QStringLiteral("big"), row.big);
            t.setFieldValue(QStringLiteral("dn"), row.dn);
            t.post();
        }
        tx.commit();
    }
    // Copied by field name: the raw values of the first table.
    EXPECT_EQ(copyByFieldName(QStringLiteral("select * from szam order by id"), QStringLiteral("szam2")), 5);
    for (const QString& table : {QStringLiteral("szam"), QStringLiteral("szam2")}) {
        SCOPED_TRACE(table.toStdString());
        Query q(&m_c);
        q.setSql(QStringLiteral("select id, si, n, big, dn from %1 order by id").arg(table));
        size_t i = 0;
        for (q.open(); !q.eof(); q.next(), ++i) {
            ASSERT_LT(i, rows.size());
            SCOPED_TRACE(i);
            const NumberRow& want = rows[i];
            EXPECT_EQ(q.value(0).toLongLong(), want.id.toLongLong());
            EXPECT_EQ(q.value(1).toLongLong(), want.si.toLongLong());
            EXPECT_EQ(q.value(2).toLongLong(), want.n.toLongLong());
            EXPECT_EQ(q.value(3).isNull(), want.big.isNull());
            EXPECT_EQ(q.value(3).toLongLong(), want.big.toLongLong());
            EXPECT_EQ(q.exactValue(4).value<Decimal>().toString(), want.dn.value<Decimal>().toString());
        }
        EXPECT_EQ(i, rows.size());
    }
}

} // namespace
