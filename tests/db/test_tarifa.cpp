// Tariff loading against the private server: a failing line is dropped and never undoes another,
// DDL is usable by the next line, every encoding lands as the same text, and the outcome is the
// same whether each line is committed by itself or lines share a transaction.

#include "loading/TarifaLoading.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>

#include <utility>
#include <vector>

using namespace loading;

namespace {

using Progress = std::vector<std::pair<int, int>>;

const QString kHungarian = QStringLiteral("Árvíztűrő tükörfúrógép, őŐűŰ äÄ");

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
    void SetUp() override
    {
        m_path = m_dir.file(QStringLiteral("posta.gdb"));
        testenv::createMainDatabase(m_path);
        m_conn.setParams(testenv::params(m_path));
        m_conn.open();
        m_check.setParams(testenv::params(m_path));
    }
    void TearDown() override
    {
        m_conn.close();
        m_check.close();
        testenv::dropDatabase(m_path);
    }

    TarifaRun run(const QStringList& lines, const TarifaBatching& batching = {})
    {
        db::Query query(&m_conn);
        m_progress.clear();
        const TarifaRun r = runTarifaLines(
            query, lines, [&](int n, int i) { m_progress.emplace_back(n, i); }, batching);
        EXPECT_FALSE(m_conn.inTransaction()) << "the run left its transaction open";
        return r;
    }

    // Read on a second attachment: only committed work shows there.
    QVariant committed(const QString& sql) { return scalar(m_check, sql); }
    int count(const QString& where)
    {
        return committed(QStringLiteral("select count(*) from tarifa where ") + where).toInt();
    }

    testenv::TempDir m_dir;
    QString m_path;
    db::Connection m_conn;
    db::Connection m_check;
    Progress m_progress;
};

// Each case holds for a commit after every line as well as for lines sharing a transaction.
class TarifaBatched : public TarifaDb, public ::testing::WithParamInterface<TarifaBatching>
{
};

INSTANTIATE_TEST_SUITE_P(Commits, TarifaBatched,
                         ::testing::Values(TarifaBatching{0, 0}, TarifaBatching{}, TarifaBatching{2, 60000}),
                         [](const auto& info) {
                             return info.param.maxLines == 0   ? std::string("EveryLine")
                                    : info.param.maxLines == 2 ? std::string("EveryTwoLines")
                                                               : std::string("Default");
                         });

TEST_P(TarifaBatched, FailingLineIsDroppedAndTheRunGoesOn)
{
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
    EXPECT_EQ(committed(QStringLiteral("select tarifa_nev from tarifa where tarifa_id = 200")).toString(),
              QStringLiteral("Első"));
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 201")), 1);
    EXPECT_EQ(count(QStringLiteral("tarifa_id >= 300")), 0);
    EXPECT_EQ(committed(QStringLiteral("select tarifa_dij from tarifa where tarifa_id = 1")).toDouble(),
              300.0);
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 2")), 0);
    EXPECT_EQ(m_progress, (Progress{{8, 0}, {8, 2}, {8, 5}, {8, 7}}));
}

TEST_P(TarifaBatched, LinesWithoutAStatementFailAndChangeNothing)
{
    // A statement over two lines is sent as two fragments, each refused on its own.
    const TarifaRun r = run({QString(), QStringLiteral("   "), QStringLiteral("-- csak megjegyzés"),
                             QStringLiteral("insert into tarifa values (210, 'Két sorban',"),
                             QStringLiteral("  0, 50, 100.00);"),
                             QStringLiteral("insert into tarifa values (211, 'Egy sorban', 0, 50, 100.00);")},
                            GetParam());
    EXPECT_EQ(r.lines, 6);
    EXPECT_EQ(r.failed, 5);
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 210")), 0);
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 211")), 1);
    EXPECT_EQ(count(QStringLiteral("1 = 1")), 3);
    EXPECT_EQ(m_progress, (Progress{{6, 5}}));
}

TEST_P(TarifaBatched, LaterLinesUseATableCreatedEarlier)
{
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
    EXPECT_EQ(committed(QStringLiteral("select tarifa_nev from tarifa where tarifa_id = 502")).toString(),
              QStringLiteral("Csomag 5 kg-ig"));
    EXPECT_EQ(committed(QStringLiteral("select tarifa_dij from tarifa where tarifa_id = 502")).toDouble(),
              2000.0);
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
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(m_conn.inTransaction());
    EXPECT_EQ(count(QStringLiteral("tarifa_id in (240, 241)")), 2);
    EXPECT_EQ(count(QStringLiteral("tarifa_id = 242")), 0);
}

TEST_F(TarifaDb, EmptyScriptRunsNothing)
{
    const TarifaRun r = run({});
    EXPECT_EQ(r.lines, 0);
    EXPECT_EQ(r.failed, 0);
    EXPECT_TRUE(m_progress.empty());
    EXPECT_EQ(count(QStringLiteral("1 = 1")), 2);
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
    const QByteArray cp1250 =
        "insert into tarifa values (250, '\xc1rv\xedzt\xfbr\xf5 t\xfck\xf6rf\xfar\xf3g\xe9p, "
        "\xf5\xd5\xfb\xdb \xe4\xc4', 0, 1, 1.00);";
    const QByteArray utf8 = line1.toUtf8();
    const QByteArray upd = line2.toUtf8();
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
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();

        const QStringList lines = readTarifaScript(path);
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
    for (const QString& path : {m_dir.file(QStringLiteral("nincs/tarifa.sql")), m_dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        try {
            readTarifaScript(path);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(path)) << e.what();
        }
    }
}

TEST_F(TarifaDb, WithoutAConnectionEveryLineFailsAndTheRunEnds)
{
    db::Connection nowhere;
    nowhere.setParams(testenv::params(m_dir.file(QStringLiteral("nincs.gdb"))));
    db::Query query(&nowhere);
    int calls = 0;
    const TarifaRun r = runTarifaLines(query,
                                       {QStringLiteral("insert into tarifa values (260, 'a', 0, 1, 1.00);"),
                                        QStringLiteral("create table x (i integer);")},
                                       [&](int, int) { ++calls; });
    EXPECT_EQ(r.lines, 2);
    EXPECT_EQ(r.failed, 2);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(tarifaSummary(r), QStringLiteral("Díjszabás betöltés: 2 sor, ebből 2 hibás."));
}

} // namespace
