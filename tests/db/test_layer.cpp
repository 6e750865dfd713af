// The database layer against the private server: values, text, blobs, parameters,
// transactions, table appends and the client library's loading.

#include "platform/db/BlobReader.h"
#include "platform/db/Connection.h"
#include "platform/db/DriverLink.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/os/Windows1250.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <functional>

using namespace db;

namespace {

// Runs the database layer against a real Firebird server and judges it by what can be read back,
// at times over another route such as isql or a second connection. Each LayerTest case starts with
// a newly created main database and one open connection, m_conn, so it may change or delete seeded
// rows without disturbing the next case. The expected counts come from that seed: seven rows in
// part, two in csop and in ikts, three in slog. The two cases at the end work without the fixture
// and manage their own databases and connections, because they need other character sets or an
// open that fails.
class LayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_path = m_dir.file(QStringLiteral("layer.fdb"));
        testenv::createMainDatabase(m_path);
        m_conn.setParams(testenv::params(m_path));
        m_conn.open();
    }
    void TearDown() override
    {
        // Firebird does not drop a database that another attachment still uses, so the connection
        // is closed first. Queries and extra connections made in a test body are locals and are
        // gone by now.
        m_conn.close();
        testenv::dropDatabase(m_path);
    }

    // Gives the first column of the first row. It does not check for an empty result, so the SQL
    // should yield a row, as count(*) always does. A NULL comes back as an invalid QVariant, which
    // callers test with isValid().
    QVariant scalar(const QString& sql)
    {
        Query q(&m_conn);
        q.setSql(sql);
        q.open();
        return q.value(0);
    }

    // Members are destroyed in reverse order, so the connection goes before the directory object
    // that its database file was placed in.
    testenv::TempDir m_dir;
    QString m_path;
    Connection m_conn;
};

TEST_F(LayerTest, ReadsRowsWithNullsAndTypes)
{
    Query q(&m_conn);
    // The order matters: the checks below expect part_id 1 on the first row and 7 on the last.
    q.setSql(
        QStringLiteral("select part_id, part_nev, part_status, part_lorsz_id from part order by part_id"));
    q.open();
    ASSERT_FALSE(q.eof());
    // Firebird reports unquoted column names in upper case, and this case asks for them in both
    // spellings, so the lookup by name has to ignore case.
    EXPECT_EQ(q.value(QStringLiteral("PART_ID")).toInt(), 1);
    EXPECT_EQ(q.value(QStringLiteral("part_nev")).toString(), QStringLiteral("Kőszegi Ödön"));
    // A NULL must show in both ways, through isNull() and as an invalid value, not as an empty
    // text or a zero.
    EXPECT_TRUE(q.isNull(QStringLiteral("part_status")));
    EXPECT_FALSE(q.value(QStringLiteral("part_status")).isValid());
    // The count is already complete while the cursor still stands on the first row; a
    // unidirectional query is checked for its count only after its last row.
    EXPECT_EQ(q.recordCount(), 7);
    int seen = 0;
    for (q.first(); !q.eof(); q.next())
        ++seen;
    EXPECT_EQ(seen, 7);
    // The loop has run to the end, so last() must bring the cursor back from eof onto a real row.
    q.last();
    EXPECT_EQ(q.value(QStringLiteral("part_id")).toInt(), 7);
    // A misspelt field name throws, so it cannot be mistaken for a field that is NULL.
    EXPECT_THROW(q.value(QStringLiteral("no_such_field")), DbError);

    EXPECT_EQ(scalar(QStringLiteral("select tarifa_dij from tarifa where tarifa_id = 2")).toDouble(), 555.0);
    EXPECT_EQ(scalar(QStringLiteral("select logt_timestamp from logt where logt_id = 2")).toDateTime(),
              QDateTime(QDate(2026, 12, 20), QTime(8, 5, 12)));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from part")).toLongLong(), 7);
}

TEST_F(LayerTest, HungarianTextRoundTripsAsTheSameCharacters)
{
    // The letters ő and ű exist in WIN1250 but not in Latin-1, so a conversion through the wrong
    // code page would lose or change them.
    const QString text = QStringLiteral("őŐűŰ árvíztűrő tükörfúrógép");
    Query ins(&m_conn);
    ins.setSql(QStringLiteral("insert into csop (csop_id, csop_nev) values (:id, :nev)"));
    ins.setParam(QStringLiteral("id"), 10);
    ins.setParam(QStringLiteral("nev"), text);
    ins.execute();
    EXPECT_EQ(ins.rowsAffected(), 1);
    // Literal text in the SQL itself crosses in the connection's character set too.
    m_conn.executeSql(QStringLiteral("insert into csop values (11, 'Ő betű')"));
    EXPECT_EQ(scalar(QStringLiteral("select csop_nev from csop where csop_id = 10")).toString(), text);
    // Here the server does the comparing: the row is found only if the literal in this select and
    // the one in the insert became the same characters.
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from csop where csop_nev = 'Ő betű'")).toInt(), 1);
    // What isql sees in UTF-8 is the same text: the server stored it as WIN1250 characters.
    EXPECT_TRUE(testenv::isql(m_path, QStringLiteral("select csop_nev from csop where csop_id = 10;"))
                    .contains(text));
}

TEST_F(LayerTest, Win1250KeepsEveryByteAndRefusesALackingCharacter)
{
    // Every byte but NUL (the server cuts a text there), the undefined ones included.
    QByteArray bytes;
    // The counter is an int because a char could never reach 256. The result is 255 bytes, 1 to
    // 255, each once.
    for (int b = 1; b < 256; ++b)
        bytes += char(b);
    const QString every = os::windows1250::decode(bytes);
    Query ins(&m_conn);
    ins.setSql(QStringLiteral("insert into logt (logt_id, logt_szoveg) values (:id, :szoveg)"));
    ins.setParam(QStringLiteral("id"), 101);
    ins.setParam(QStringLiteral("szoveg"), every);
    ins.execute();
    EXPECT_EQ(scalar(QStringLiteral("select logt_szoveg from logt where logt_id = 101")).toString(), every);

    // Sent with a "?" in its place, such a text would be stored other than it was given.
    struct Case
    {
        const char* name;
        QString sent;
        QString named; // how the message names the characters
    };
    // The expected names fix the rules of the message: a surrogate pair is one character with one
    // code, and a repeated letter is named once, in order of first appearance. In „отчет” the
    // second „т” adds nothing, so five letters give four names.
    const Case cases[] = {
        {"a surrogate pair", QStringLiteral("a😀b"), QStringLiteral("„😀” (U+1F600)")},
        {"a lone surrogate", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"),
         QStringLiteral("U+D800")},
        {"a character outside the code page", QStringLiteral("Kőszegi 中"), QStringLiteral("„中” (U+4E2D)")},
        {"Cyrillic, each letter once", QStringLiteral("отчет"),
         QStringLiteral("„о” (U+043E), „т” (U+0442), „ч” (U+0447), „е” (U+0435)")},
        {"a control character is shown by its code", QStringLiteral("a\u0085b"), QStringLiteral("U+0085")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passes only if send throws a DbError whose message names both the code page and the
        // offending characters. ADD_FAILURE records the miss and lets the remaining cases run.
        const auto refused = [&](const std::function<void()>& send) {
            try {
                send();
                ADD_FAILURE() << "sent";
            } catch (const DbError& e) {
                EXPECT_TRUE(e.message().contains(QStringLiteral("WIN1250"))) << e.message().toStdString();
                EXPECT_TRUE(e.message().contains(c.named)) << e.message().toStdString();
            }
        };
        // As a bound value, and as literal text in the statement itself.
        refused([&] {
            // The binding stands inside the guarded call too, so the refusal may come from
            // setParam or from execute.
            ins.setParam(QStringLiteral("id"), 102);
            ins.setParam(QStringLiteral("szoveg"), c.sent);
            ins.execute();
        });
        refused([&] {
            m_conn.executeSql(
                QStringLiteral("insert into logt (logt_id, logt_szoveg) values (103, '%1')").arg(c.sent));
        });
        // The two routes use different keys, 102 and 103, so one count covers both. It also shows
        // that the connection still works after a refusal.
        EXPECT_EQ(scalar(QStringLiteral("select count(*) from logt where logt_id in (102, 103)")).toInt(), 0);
    }
    // A connection without a character set sees the stored bytes themselves.
    Connection raw;
    raw.setParams(testenv::params(m_path, QStringLiteral("NONE")));
    Query q(&raw);
    q.setSql(QStringLiteral("select logt_szoveg from logt where logt_id = 101"));
    q.open();
    // Without a character set, text arrives as a QByteArray and not as a QString. The type is
    // asserted first, because the comparison below is about bytes and not about decoded
    // characters.
    ASSERT_EQ(q.value(0).typeId(), QMetaType::QByteArray);
    EXPECT_EQ(q.value(0).toByteArray(), bytes);
}

TEST_F(LayerTest, ParametersAreBoundNeverSpliced)
{
    Query q(&m_conn);
    // The first :n is a marker, while the one inside quotes is plain text and must be left alone.
    // That is why paramCount() is 1 below.
    q.setSql(QStringLiteral("select count(*) from part where part_nev = :n or part_nev = ':n'"));
    // Spliced into the statement between quotes, this value would make the condition true for all
    // seven rows. Bound, it is just a name that nobody has, and the count is 0.
    q.setParam(QStringLiteral("n"), QStringLiteral("x' or '1'='1"));
    q.open();
    EXPECT_EQ(q.value(0).toInt(), 0);
    EXPECT_EQ(q.paramCount(), 1);
    EXPECT_THROW(q.setParam(QStringLiteral("missing"), 1), DbError);

    Query n(&m_conn);
    n.setSql(QStringLiteral("update part set part_status = ? where part_id = ?"));
    // Question marks are set by position, counted from 0. An invalid QVariant binds as NULL, which
    // the scalar() check below reads back.
    n.setParam(0, QVariant());
    n.setParam(1, 7);
    EXPECT_EQ(n.execute(), 1);
    EXPECT_FALSE(scalar(QStringLiteral("select part_status from part where part_id = 7")).isValid());
}

TEST_F(LayerTest, ARawTextKeepsPsqlsOwnVariablesAndYieldsTheBlocksRows)
{
    Query q(&m_conn);
    q.setUnidirectional(true);
    // The raw text goes out without a search for markers, so :i stays the block's own variable.
    // The loop raises i to 1, 2 and 3 before each suspend, which yields 10, 20 and 30.
    q.setRawSql(QStringLiteral("execute block returns (n integer) as declare i integer = 0; begin "
                               "while (i < 3) do begin i = i + 1; n = :i * 10; suspend; end end"));
    EXPECT_EQ(q.paramCount(), 0);
    QList<int> got;
    for (q.open(); !q.eof(); q.next())
        got << q.value(0).toInt();
    EXPECT_EQ(got, (QList<int>{10, 20, 30}));
    // The same text read for markers takes :i for a parameter of its own.
    q.setSql(q.sql());
    EXPECT_EQ(q.paramCount(), 1);
}

TEST_F(LayerTest, EveryStatementCommitsByItselfAndAFailureKeepsEarlierOnes)
{
    m_conn.executeSql(QStringLiteral("delete from cspa"));
    // Key 1 is already in the seeded csop, so this insert breaks the primary key.
    EXPECT_THROW(m_conn.executeSql(QStringLiteral("insert into csop values (1, 'duplicate key')")), DbError);
    // A second connection sees only committed work. A count of 0 here proves that the delete was
    // committed by itself and that the failed insert after it did not take it back.
    Connection other;
    other.setParams(testenv::params(m_path));
    Query q(&other);
    q.setSql(QStringLiteral("select count(*) from cspa"));
    q.open();
    EXPECT_EQ(q.value(0).toInt(), 0);
}

TEST_F(LayerTest, ExplicitTransactionRollsBack)
{
    // From here until the rollback, executeSql no longer commits by itself. If it did, the two
    // rows of csop would be lost for good and the last check would find 0.
    m_conn.startTransaction();
    m_conn.executeSql(QStringLiteral("delete from csop"));
    EXPECT_TRUE(m_conn.inTransaction());
    m_conn.rollback();
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from csop")).toInt(), 2);
}

TEST_F(LayerTest, ServerErrorKeepsItsTextCodeAndSqlState)
{
    try {
        m_conn.executeSql(QStringLiteral("select * from no_such_table"));
        FAIL() << "no error";
    } catch (const DbError& e) {
        // The server folds an unquoted name to upper case, so the message holds NO_SUCH_TABLE
        // although the statement spells it in lower case.
        EXPECT_TRUE(e.message().contains(QStringLiteral("NO_SUCH_TABLE"))) << e.what();
        EXPECT_NE(e.code(), 0);
        EXPECT_EQ(e.sqlState(), QStringLiteral("42S02"));
    }
}

// An exception's own text arrives in the connection's character set, not as UTF-8.
TEST_F(LayerTest, HungarianExceptionTextKeepsItsLetters)
{
    // The exception must be committed before the block below can raise it. That works because a
    // statement outside an explicit transaction commits by itself.
    m_conn.executeSql(QStringLiteral("create exception e_hu 'A csoport nem törölhető: ő ű'"));
    try {
        m_conn.executeSql(QStringLiteral("execute block as begin exception e_hu; end"));
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("A csoport nem törölhető: ő ű"))) << e.what();
    }
}

TEST_F(LayerTest, ClientSideFilterShowsOnlyMatchingRows)
{
    Query q(&m_conn);
    q.setSql(QStringLiteral("select * from slog order by slog_timestamp desc"));
    q.open();
    // The filter is set on a query that is already open, and it takes effect with
    // setFiltered(true). It works on the fetched rows, so the SQL stays as it is.
    q.setFilter([](const Record& r) {
        return r.value(QStringLiteral("slog_module")).toString() == QLatin1String("EKI");
    });
    q.setFiltered(true);
    // The count follows the filter: two of the three rows have the module EKI. Switching the
    // filter off brings the third back without opening the query again.
    EXPECT_EQ(q.recordCount(), 2);
    for (q.first(); !q.eof(); q.next())
        EXPECT_EQ(q.value(QStringLiteral("slog_module")).toString(), QStringLiteral("EKI"));
    q.setFiltered(false);
    EXPECT_EQ(q.recordCount(), 3);
}

TEST_F(LayerTest, LargeBlobRoundTripsInChunks)
{
    // Five MiB and 123 bytes, 5243003 in all, so that the size is no multiple of the chunk and the
    // last chunk is a short one.
    QByteArray data(5 * 1024 * 1024 + 123, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator gen(42);
    for (char& c : data)
        c = char(gen.bounded(256));
    Table t(&m_conn);
    t.setTableName(QStringLiteral("IKTS"));
    t.append();
    t.setFieldValue(QStringLiteral("ikts_id"), 100);
    t.setFieldValue(QStringLiteral("ikts_filename"), QStringLiteral("nagy_állomány.bin"));
    // The writer is used by reference between append() and post(). The blob's content has to be
    // written before post(), which stores the row.
    BlobWriter& w = t.blobWriter(QStringLiteral("ikts_blob"));
    // Six writes: five of 1 MiB and a last one of 123 bytes. Without std::min the last one would
    // read past the end of data.
    for (qsizetype off = 0; off < data.size(); off += 1024 * 1024)
        w.write(data.constData() + off, std::min<qsizetype>(1024 * 1024, data.size() - off));
    t.post();

    Query q(&m_conn);
    q.setSql(QStringLiteral("select ikts_blob from ikts where ikts_id = 100"));
    q.open();
    auto reader = q.openBlob(QStringLiteral("ikts_blob"));
    EXPECT_EQ(reader->size(), data.size());
    QByteArray back;
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    // A read may give less than the chunk holds, so only the n bytes just read are appended. Zero
    // means the end of the blob and stops the loop.
    while (qint64 n = reader->read(chunk.data(), chunk.size()))
        back.append(chunk.constData(), n);
    EXPECT_EQ(back.size(), data.size());
    // Compared through EXPECT_TRUE, so that a difference does not print both five-megabyte arrays.
    EXPECT_TRUE(back == data);
}

TEST_F(LayerTest, TableReadsRowsAndAnUnpostedRowIsDropped)
{
    Table t(&m_conn);
    t.setTableName(QStringLiteral("ikts"));
    t.open();
    EXPECT_EQ(t.recordCount(), 2);
    t.first();
    EXPECT_EQ(t.value(QStringLiteral("ikts_blob")).toByteArray(), QByteArray("PDF-1"));
    t.append();
    t.setFieldValue(QStringLiteral("ikts_id"), 50);
    t.cancel();
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ikts")).toInt(), 2);
    // A failing post leaves nothing behind either (duplicate key).
    t.append();
    t.setFieldValue(QStringLiteral("ikts_id"), 1);
    // The blob is written before post() meets the duplicate key, so the failure comes when part of
    // the row's data has already been handed over. The table must still hold only its two rows.
    t.blobWriter(QStringLiteral("ikts_blob")).write(QByteArray("x"));
    EXPECT_THROW(t.post(), DbError);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ikts")).toInt(), 2);
}

TEST_F(LayerTest, UnidirectionalFetchKeepsOnlyTheCurrentRow)
{
    Query q(&m_conn);
    q.setUnidirectional(true);
    q.setSql(QStringLiteral("select part_id from part order by part_id"));
    q.open();
    int sum = 0;
    while (!q.eof()) {
        sum += q.value(0).toInt();
        q.next();
    }
    // The keys 1 to 7 add up to 28, so each row was seen once. The count is known at the end
    // although the rows themselves are gone, and for the same reason first() has nothing to return
    // to and throws.
    EXPECT_EQ(sum, 28);
    EXPECT_EQ(q.recordCount(), 7);
    EXPECT_THROW(q.first(), DbError);
}

TEST_F(LayerTest, ChangingAParameterClosesAndADatasetReopens)
{
    Query q(&m_conn);
    q.setSql(QStringLiteral("select count(*) from part"));
    q.open();
    // A new parameter cannot apply to a connection already made, so setting one closes the
    // connection and, with it, the query that was open on it. The query keeps its SQL and can be
    // opened again.
    m_conn.setParam(QStringLiteral("SQLDialect"), QStringLiteral("3"));
    EXPECT_FALSE(m_conn.isOpen());
    EXPECT_FALSE(q.isOpen());
    q.open(); // opens the connection again with the parameters it has
    EXPECT_TRUE(m_conn.isOpen());
    EXPECT_EQ(q.value(0).toInt(), 7);
}

TEST(LayerNone, RowsCopiedBetweenNoneConnectionsAreByteIdentical)
{
    testenv::TempDir dir;
    const QString a = dir.file(QStringLiteral("a.fdb"));
    const QString b = dir.file(QStringLiteral("b.fdb"));
    testenv::createMainDatabase(a);
    testenv::createArchiveDatabase(b);
    {
        // The inner block ends the tables and connections before isql reads the files and before
        // the databases are dropped. The tables are declared after the connections and so are
        // destroyed first.
        Connection ca, cb;
        ca.setParams(testenv::params(a, QStringLiteral("NONE")));
        cb.setParams(testenv::params(b, QStringLiteral("NONE")));
        Table from(&ca), to(&cb);
        from.setTableName(QStringLiteral("IKTS"));
        to.setTableName(QStringLiteral("IKTS"));
        from.open();
        to.open();
        // Raised before use, so the copies get 11, 12 and so on. The select on the target side
        // tells them from other rows by ikts_id > 10.
        int key = 10;
        for (; !from.eof(); from.next()) {
            to.append();
            // This copies the key as well, so IKTS_ID must be set after the loop; the other way
            // round, the source's key would overwrite the new one.
            for (int i = 0; i < from.fieldCount(); ++i)
                to.setFieldValue(from.fieldName(i), from.value(i));
            to.setFieldValue(QStringLiteral("IKTS_ID"), ++key);
            to.post();
        }
        // On a NONE connection text is a QByteArray, so the copy passes the bytes on without
        // decoding them.
        EXPECT_EQ(from.value(QStringLiteral("ikts_filename")).typeId(), QMetaType::QByteArray);
    }
    // Compare the stored bytes in the database's own character set (WIN1250) on both sides.
    const QString left =
        testenv::isql(a, QStringLiteral("select ikts_filename, ikts_blob from ikts order by ikts_id;"),
                      QStringLiteral("NONE"));
    const QString right = testenv::isql(
        b, QStringLiteral("select ikts_filename, ikts_blob from ikts where ikts_id > 10 order by ikts_id;"),
        QStringLiteral("NONE"));
    // Section 3 onwards leaves out the first three lines of the output. Blob ids, which isql
    // prints as two hexadecimal numbers with a colon, belong to each database and would differ, so
    // they are removed. simplified() evens out the white space.
    EXPECT_EQ(left.section(QLatin1Char('\n'), 3)
                  .simplified()
                  .remove(QRegularExpression(QStringLiteral("[0-9a-f]+:[0-9a-f]+"))),
              right.section(QLatin1Char('\n'), 3)
                  .simplified()
                  .remove(QRegularExpression(QStringLiteral("[0-9a-f]+:[0-9a-f]+"))));
    testenv::dropDatabase(a);
    testenv::dropDatabase(b);
}

TEST(LayerOpen, ErrorsAreClearAndNeverHoldThePassword)
{
    testenv::TempDir dir;
    const QString path = dir.file(QStringLiteral("pw.fdb"));
    testenv::createDatabase(path);
    struct Case
    {
        const char* what;
        QStringList params;
        QString vendorLib;
        const char* expected;
    };
    QStringList wrongPassword = testenv::params(path);
    // The pattern is anchored at the start of an entry, so only the Password entry changes and the
    // rest of the parameters stay valid.
    wrongPassword.replaceInStrings(QRegularExpression(QStringLiteral("^Password=.*")),
                                   QStringLiteral("Password=Wr0ngSecret"));
    // A file that exists but is no shared library, so that "cannot be loaded" can be told from
    // "not found".
    QFile junk(dir.file(QStringLiteral("libjunk.so")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a library");
    junk.close();
    // Each case has to fail for its own reason, told by a fragment of the message. libz is a
    // genuine library that loads but has none of the client's functions, which makes it a third
    // kind of library error.
    const Case cases[] = {
        {"wrong password", wrongPassword, QString(), "password"},
        {"missing library", testenv::params(path), dir.file(QStringLiteral("nope.so")), "nem található"},
        {"file that is no library", testenv::params(path), junk.fileName(), "nem tölthető be"},
        {"library without the client", testenv::params(path), QStringLiteral("libz.so.1"),
         "nem Firebird kliens"},
        {"MSSQL", QStringList{QStringLiteral("DRIVERID=MSSQL"), QStringLiteral("database=x")}, QString(),
         "MSSQL"},
        {"unknown driver", QStringList{QStringLiteral("DriverID=ORA")}, QString(), "Ismeretlen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets a driver link of its own, so a library set in one case does not reach
        // the next. It is declared before the connection that points to it and therefore outlives
        // it.
        DriverLink link;
        link.setVendorLib(c.vendorLib);
        Connection conn(&link);
        conn.setParams(c.params);
        try {
            conn.open();
            ADD_FAILURE() << "opened";
        } catch (const DbError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.expected))) << e.what();
            // Neither the wrong password nor the server's real one may appear, whichever step
            // failed.
            EXPECT_FALSE(e.message().contains(QStringLiteral("Wr0ngSecret")));
            EXPECT_FALSE(e.message().contains(testenv::password()));
        }
        EXPECT_FALSE(conn.isOpen());
    }
    testenv::dropDatabase(path);
}

} // namespace
