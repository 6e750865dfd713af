// Exact values and row copies between two databases against the private server: decimals
// at their limits, time stamps to the 100 µs, NULL of every type, Hungarian text in WIN1250,
// bytes in NONE, blobs streamed across; and a copy's memory that does not grow with the blob.

#include "platform/db/BlobReader.h"
#include "platform/db/BlobWriter.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/db/Transaction.h"
#include "platform/db/Value.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

using namespace db;

namespace {

// Checks that rows pass from one database to another without a change. The fixture creates two
// databases with the same table and fills only the source, through isql; copyAll reads it with a
// Query and writes to the target with a Table, field by field. The copied rows are judged by
// isql's printout of both sides, so the layer doesn't vouch for itself. Other tests read and parse
// exact values and pass raw bytes. The last one copies blobs of two sizes and uses the /proc
// helpers in a fixed order: reset the peak, take the resident size, copy, read the peak.
const QString kSchema = QStringLiteral(
    "create table vals (id integer not null primary key, n184 numeric(18,4), d92 decimal(9,2), "
    "n41 numeric(4,1), ts timestamp, dt date, tm time, txt varchar(60), ch char(6), sm smallint, "
    "bi bigint, dbl double precision, flag boolean, bl blob sub_type 0, tb blob sub_type 1, "
    "raw varchar(40) character set none, dflt varchar(10) default 'alap');\n");

// Every row is written as SQL literals by isql, so neither side of the copy is our own writing.
const char* const kRows[] = {
    "insert into vals values (1, 922337203685477.5807, 9999999.99, 999.9, '2026-12-20 08:05:12.1234', "
    "'2026-12-20', '23:59:59.9999', 'árvíztűrő tükörfúrógép ŐŰ', 'ab', 32767, 9223372036854775807, "
    "1.5e300, true, 'bájtok', 'Kőszegi Ödön levele', 'nyers ő', 'x');",
    "insert into vals values (2, -922337203685477.5808, -9999999.99, -999.9, '1858-11-17 00:00:00.0001', "
    "'0001-01-01', '00:00:00.0001', 'ő', '', -32768, -9223372036854775808, -0.1, false, '', '', '', null);",
    "insert into vals (id) values (3);",
    "insert into vals values (4, 0.0001, 0.01, 0.1, '9999-12-31 23:59:59.9999', '9999-12-31', "
    "'12:00:00.5000', 'sima', 'hatos', 0, 0, 0, null, null, null, null, 'y');",
};

// The binary blob is compared by its length and hash, the other columns by their printed text. The
// order by id matters because the two outputs are compared as whole strings.
const QString kSelect =
    QStringLiteral("select id, n184, d92, n41, ts, dt, tm, txt, ch, sm, bi, dbl, flag, octet_length(bl), "
                   "hash(bl), tb, raw, dflt from vals order by id;");

class CopyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_a = m_dir.file(QStringLiteral("forras.fdb"));
        m_b = m_dir.file(QStringLiteral("cel.fdb"));
        testenv::createDatabase(m_a);
        testenv::createDatabase(m_b);
        QString rows;
        for (const char* r : kRows)
            rows += QString::fromUtf8(r) + QLatin1Char('\n');
        // Only the source gets rows, so whatever a test finds in the target was put there by the
        // test itself.
        testenv::isql(m_a, kSchema + rows);
        testenv::isql(m_b, kSchema);
    }
    void TearDown() override
    {
        testenv::dropDatabase(m_a);
        testenv::dropDatabase(m_b);
    }

    // Copies every row of vals from a to b by field name; ids shifted to tell them apart.
    void copyAll(Connection& from, Connection& to, int batch, int shift = 0)
    {
        // The source is read forward only, one row after another, while the target is written.
        Query q(&from);
        q.setUnidirectional(true);
        q.setSql(QStringLiteral("select * from vals order by id"));
        Transaction tx(to);
        Table t(&to);
        t.setTableName(QStringLiteral("VALS"));
        // All rows go into one transaction on the target, so a copy that throws before the commit
        // leaves nothing behind.
        t.setTransaction(&tx);
        t.setBatchRows(batch);
        for (q.open(); !q.eof(); q.next()) {
            t.append();
            // vals has 17 columns and all must be matched by name. Nulls count too: row 2 has a
            // null in dflt, and if the copy left that column out, the target would fill in its
            // default 'alap' instead.
            EXPECT_EQ(t.copyFields(q), 17);
            if (shift)
                t.setFieldValue(QStringLiteral("id"), q.value(QStringLiteral("id")).toInt() + shift);
            t.post();
        }
        // With a batch of 50 the four rows never fill a batch, so they must have been sent by the
        // time the commit is done.
        tx.commit();
    }

    testenv::TempDir m_dir;
    QString m_a, m_b;
};

// Adds the batch size as a parameter to the same fixture, so the plain TEST_F tests can use
// CopyTest without one.
class CopyBatch : public CopyTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(CopyBatch, RowsCopyByFieldNameExactly)
{
    for (const QString& cs : {QStringLiteral("WIN1250"), QStringLiteral("NONE"), QStringLiteral("UTF8")}) {
        SCOPED_TRACE(cs.toStdString());
        Connection from, to;
        from.setParams(testenv::params(m_a, cs));
        to.setParams(testenv::params(m_b, cs));
        // Each round copies the same ids, so the target has to be emptied first or the primary key
        // would reject them.
        to.executeSql(QStringLiteral("delete from vals"));
        copyAll(from, to, GetParam());
        // Both connections are closed before isql reads the databases from outside.
        from.close();
        to.close();
        // isql reads both as the server stores them: the same text means the same values.
        const QString left = testenv::isql(m_a, kSelect, QStringLiteral("NONE"));
        const QString right = testenv::isql(m_b, kSelect, QStringLiteral("NONE"));
        EXPECT_EQ(left.toStdString(), right.toStdString());
        // Two empty or equally wrong outputs would also be equal, so two known values are looked
        // for as well.
        EXPECT_TRUE(left.contains(QStringLiteral("922337203685477.5807")));
        EXPECT_TRUE(left.contains(QStringLiteral("08:05:12.1234")));
    }
}

// 1 sends each row by itself; 50 is more than there are rows, so the whole copy is one unfilled
// batch.
INSTANTIATE_TEST_SUITE_P(Rows, CopyBatch, ::testing::Values(1, 50));

TEST_F(CopyTest, ExactValuesAndTheirText)
{
    Connection c;
    c.setParams(testenv::params(m_a));
    Query q(&c);
    q.setSql(QStringLiteral("select n184, d92, ts, tm, txt, raw from vals order by id"));
    q.open();
    // One entry for each row in id order. A null n184 marks row 3, in which all six selected
    // columns are null.
    struct Expect
    {
        const char* n184;
        const char* d92;
        const char* ts;
        const char* tm;
    } rows[] = {{"922337203685477.5807", "9999999.99", "2026-12-20 08:05:12.1234", "23:59:59.9999"},
                {"-922337203685477.5808", "-9999999.99", "1858-11-17 00:00:00.0001", "00:00:00.0001"},
                {nullptr, nullptr, nullptr, nullptr},
                {"0.0001", "0.01", "9999-12-31 23:59:59.9999", "12:00:00.5000"}};
    for (const Expect& e : rows) {
        SCOPED_TRACE(q.recNo());
        if (!e.n184) {
            for (int i = 0; i < q.fieldCount(); ++i)
                EXPECT_FALSE(q.exactValue(i).isValid());
            q.next();
            continue;
        }
        const QVariant n = q.value(QStringLiteral("n184"));
        // value() must already give a Decimal for a numeric column, not a double, which could not
        // hold all 19 digits of the largest values.
        ASSERT_EQ(n.userType(), qMetaTypeId<Decimal>());
        EXPECT_EQ(n.toString(), QString::fromLatin1(e.n184));
        EXPECT_EQ(q.value(QStringLiteral("d92")).toString(), QString::fromLatin1(e.d92));
        EXPECT_EQ(q.exactValue(QStringLiteral("ts")).toString(), QString::fromLatin1(e.ts));
        EXPECT_EQ(q.exactValue(QStringLiteral("tm")).toString(), QString::fromLatin1(e.tm));
        q.next();
    }
    // Exact values bound back find the very same rows; text parses exactly too.
    Query back(&c);
    back.setSql(QStringLiteral("select count(*) from vals where n184 = :n and ts = :ts and d92 = :d"));
    back.setParam(QStringLiteral("n"),
                  QVariant::fromValue(*Decimal::parse(QStringLiteral("922337203685477.5807"))));
    // 08:05:12 is 29112 seconds, and times 10000 plus 1234 that gives the 291121234 units of 100
    // µs.
    back.setParam(QStringLiteral("ts"),
                  QVariant::fromValue(Timestamp{QDate(2026, 12, 20), TimeOfDay{291121234}}));
    // Given as text on purpose: it has to match the decimal column exactly too.
    back.setParam(QStringLiteral("d"), QStringLiteral("9999999.99"));
    back.open();
    EXPECT_EQ(back.value(0).toInt(), 1);
    // The first query still knows its six fields after another one has run on the same connection.
    EXPECT_EQ(q.fieldCount(), 6);

    // Units and scale follow the digits as written: "-0.50" stays -50 with scale -2 and is not
    // shortened to -5 with -1. One more than the largest 64-bit number, an exponent, an empty text
    // and a second point give no value, while a missing zero before the point is accepted.
    struct Parse
    {
        const char* text;
        bool ok;
        qint64 units;
        int scale;
    } parses[] = {{"0", true, 0, 0},
                  {"-0.50", true, -50, -2},
                  {"+12.3400", true, 123400, -4},
                  {"9223372036854775807", true, 9223372036854775807LL, 0},
                  {"9223372036854775808", false, 0, 0},
                  {"1e5", false, 0, 0},
                  {"", false, 0, 0},
                  {"1.2.3", false, 0, 0},
                  {".5", true, 5, -1}};
    for (const Parse& p : parses) {
        SCOPED_TRACE(p.text);
        const auto d = Decimal::parse(QString::fromLatin1(p.text));
        // Stops here on a mismatch, so that d is not read below when it holds nothing.
        ASSERT_EQ(d.has_value(), p.ok);
        if (p.ok) {
            EXPECT_EQ(d->units, p.units);
            EXPECT_EQ(d->scale, p.scale);
        }
    }
    // The whole part is 0 and can't carry the minus, so the sign has to be written separately.
    EXPECT_EQ((Decimal{-5, -3}).toString(), QStringLiteral("-0.005"));
    // The lowest 64-bit number has no positive counterpart, so formatting it by plain negation
    // would overflow.
    EXPECT_EQ((Decimal{std::numeric_limits<qint64>::min(), -4}).toString(),
              QStringLiteral("-922337203685477.5808"));
    EXPECT_DOUBLE_EQ(QVariant::fromValue(Decimal{55500, -2}).toDouble(), 555.0);
    // -123.45 becomes -123, toward zero, and not -124.
    EXPECT_EQ(QVariant::fromValue(Decimal{-12345, -2}).toLongLong(), -123);
}

TEST_F(CopyTest, BytesInNoneCrossUnchanged)
{
    // Bytes that are no valid text in any character set the program knows.
    QByteArray bytes;
    // Gives 39 bytes from 0x83 to 0xF5 in steps of 3, which just fits the 40 places of the raw
    // column.
    for (int b = 1; b < 40; ++b)
        bytes += char(0x80 + b * 3);
    Connection a, b;
    // With NONE on both connections the server converts nothing, so the bytes can arrive as they
    // were sent.
    a.setParams(testenv::params(m_a, QStringLiteral("NONE")));
    b.setParams(testenv::params(m_b, QStringLiteral("NONE")));
    Query ins(&a);
    ins.setSql(QStringLiteral("insert into vals (id, raw) values (10, :r)"));
    // Bound as a QByteArray, not a QString, since turning these bytes into text could change them.
    ins.setParam(QStringLiteral("r"), bytes);
    ins.execute();
    Query q(&a);
    q.setSql(QStringLiteral("select * from vals where id = 10"));
    q.open();
    EXPECT_EQ(q.value(QStringLiteral("raw")).toByteArray(), bytes);
    Table t(&b);
    t.setTableName(QStringLiteral("vals"));
    t.append();
    t.copyFields(q);
    t.post();
    Query check(&b);
    check.setSql(QStringLiteral("select raw, dflt from vals where id = 10"));
    check.open();
    EXPECT_EQ(check.value(0).toByteArray(), bytes);
    EXPECT_EQ(check.value(1).toByteArray(), QByteArray("alap")); // the source's default, copied
}

// The peak resident memory since the last reset, in bytes.
qint64 peakSinceReset()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString status = QString::fromLatin1(f.readAll());
    // The figure is in units of 1024 bytes, hence the multiplication below. A missing line gives
    // -1, like a failed open.
    const auto m = QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB")).match(status);
    return m.hasMatch() ? m.captured(1).toLongLong() * 1024 : -1;
}

// The memory in use at this moment, unlike the peak above; it is the base from which growth is
// measured.
qint64 currentResident()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QString status = QString::fromLatin1(f.readAll());
    const auto m = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(status);
    return m.hasMatch() ? m.captured(1).toLongLong() * 1024 : -1;
}

void resetPeak()
{
    // On Linux, writing 5 to this file sets the peak back to the current resident size. QFile
    // buffers the text, so it reaches the kernel when f closes at the end of the function.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    // An assertion in a helper ends only the helper; the test that called it goes on with the
    // failure recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("5");
}

TEST_F(CopyTest, ABlobCopyTakesTheSameMemoryForFiveAndFiftyMebibytes)
{
    Connection a, b;
    a.setParams(testenv::params(m_a));
    b.setParams(testenv::params(m_b));
    qint64 growth[2] = {};
    const qint64 sizes[2] = {5 << 20, 50 << 20};
    for (int k = 0; k < 2; ++k) {
        const int id = 100 + k;
        // The source blob is written in 1 MiB pieces, never held whole either.
        QCryptographicHash written(QCryptographicHash::Md5);
        {
            // The inner block ends the table's life, and with it that of its buffers, before the
            // measuring starts.
            Table src(&a);
            src.setTableName(QStringLiteral("vals"));
            src.append();
            src.setFieldValue(QStringLiteral("id"), id);
            BlobWriter& w = src.blobWriter(QStringLiteral("bl"));
            QByteArray piece(1 << 20, Qt::Uninitialized);
            for (qint64 done = 0; done < sizes[k]; done += piece.size()) {
                // Each byte is worked out from its offset, so no second copy is needed for
                // comparing: the running digest stands for the content. At offset 1000 this is
                // 131000 >> 7 = 1023, of which the low byte, 255, is kept.
                for (qsizetype i = 0; i < piece.size(); ++i)
                    piece[i] = char((done + i) * 131 >> 7);
                written.addData(piece);
                w.write(piece);
            }
            src.post();
        }
        // Comes after the source is written, so the peak of that work isn't counted as the copy's,
        // and before the resident size is taken, so both start from the same point.
        resetPeak();
        const qint64 before = currentResident();
        {
            Query q(&a);
            q.setSql(QStringLiteral("select id, bl from vals where id = %1").arg(id));
            q.open();
            Table t(&b);
            t.setTableName(QStringLiteral("vals"));
            t.append();
            t.copyFields(q);
            t.post();
        }
        // Read before the check below, whose own 1 MiB buffer would otherwise add to the figure.
        growth[k] = peakSinceReset() - before;
        // What arrived is what was written.
        Query check(&b);
        check.setSql(QStringLiteral("select bl from vals where id = %1").arg(id));
        check.open();
        auto reader = check.openBlob(QStringLiteral("bl"));
        EXPECT_EQ(reader->size(), sizes[k]);
        // The blob is read back in pieces as well, and comparing two digests avoids holding 50 MiB
        // twice.
        QCryptographicHash read(QCryptographicHash::Md5);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        while (const qint64 n = reader->read(chunk.data(), chunk.size()))
            read.addData(QByteArrayView(chunk.constData(), n));
        EXPECT_EQ(read.result(), written.result());
    }
    // Not the blob's size: a few pieces of 64 KiB and the client library's buffers.
    EXPECT_LT(growth[0], 4 << 20) << growth[0];
    // The larger blob is held to the same 4 MiB as the smaller one; kept whole, it would go over
    // that more than twelve times.
    EXPECT_LT(growth[1], 4 << 20) << growth[1];
    // Both could stay under the limit and still grow with the blob, so the difference between them
    // is bounded too.
    EXPECT_LT(std::abs(growth[1] - growth[0]), 2 << 20) << growth[0] << " " << growth[1];
}

} // namespace
