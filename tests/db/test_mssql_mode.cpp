// The data module in MSSQL mode, end to end through the ODBC backend, against the private
// PostgreSQL server standing in for SQL Server: the statistics report's listing of both
// databases, the partner cleanup, a tariff script, the update table, the log grid's sorting,
// and connection failures
// that show the driver's text but never the password.
//
// PostgreSQL's INFORMATION_SCHEMA.TABLES also lists the readable base tables of its own
// catalogue (pg_catalog, information_schema), which SQL Server's does not: the report counts
// them too, so the tests check the fixture's tables line by line and the catalogue's by name.

#include "app/ErrorGuard.h"
#include "data/udmDorvak.h"
#include "grid/TitleSort.h"
#include "loading/Partnertisztitas.h"
#include "loading/TarifaLoading.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/PgEnv.h"
#include "support/TestEnv.h"
#include "tools/Statistics.h"
#include "updates/UpdateFile.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QStringEncoder>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using ui::Answer;
using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;

namespace {

/// Lines compared as one text, so a failure shows them readably.
std::string text(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')).toStdString();
}

QString fixtureText(const QString& name)
{
    QFile f(testenv::fixture(name));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(("missing fixture " + name).toStdString());
    return QString::fromUtf8(f.readAll());
}

QString quotedName(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

/// A TCP port on the loopback that nothing listens on: one the kernel handed out and took back.
int closedPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

/// A database of the test with a name of its choosing, dropped with the object.
class NamedDatabase final
{
public:
    explicit NamedDatabase(QString name) : m_name(std::move(name))
    {
        pgenv::psql(QStringLiteral("kovador"),
                    QStringLiteral("create database %1;\n").arg(quotedName(m_name)));
    }
    ~NamedDatabase()
    {
        try {
            pgenv::psql(QStringLiteral("kovador"),
                        QStringLiteral("drop database if exists %1 with (force);\n").arg(quotedName(m_name)));
        } catch (...) {
        }
    }
    NamedDatabase(const NamedDatabase&) = delete;
    NamedDatabase& operator=(const NamedDatabase&) = delete;
    const QString& name() const { return m_name; }

private:
    QString m_name;
};

class MsSqlEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_main.emplace();
        // The archive's name holds Hungarian letters, bound as the listing's value. (No quote:
        // psqlODBC takes a value braced by the ODBC rules with its braces.)
        m_archive.emplace(m_main->name() + QStringLiteral("_ősi_arch"));
        pgenv::psql(m_main->name(), fixtureText(QStringLiteral("pg-kovador.sql")) +
                                        fixtureText(QStringLiteral("pg-kovador-main.sql")));
        pgenv::psql(m_archive->name(), fixtureText(QStringLiteral("pg-kovador.sql")) +
                                           fixtureText(QStringLiteral("pg-kovador-archive.sql")));
    }
    void TearDown() override
    {
        m_dm.reset();
        m_archive.reset();
        m_main.reset();
    }

    /// kd.ini of MSSQL mode for the two databases; the data module made on it, not connected.
    TdmDorvak& dataModule(const QString& server, const QString& password, bool dataSource = true)
    {
        QString ini = QStringLiteral("[database]\r\ndbtype=MSSQL\r\nservername=%1\r\nuser_name=%2\r\n"
                                     "password=%3\r\ndatabaseplace=%4\r\narchive_databasePlace=%5\r\n")
                          .arg(server, pgenv::user(), password, m_main->name(), m_archive->name());
        if (dataSource)
            ini += QStringLiteral("odbcdatasource=DorvakPostgreSQL\r\n");
        QFile f(m_folder.file(QStringLiteral("kd.ini")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ini.toUtf8());
        f.close();
        m_dm.reset();
        m_dm = std::make_unique<TdmDorvak>(m_folder.path());
        return *m_dm;
    }
    QString server() const { return QStringLiteral("127.0.0.1,") + pgenv::port(); }

    /// The data module connected to the private server as kd.ini says; no box on the way.
    TdmDorvak& connected()
    {
        TdmDorvak& dm = dataModule(server(), pgenv::password());
        EXPECT_TRUE(dm.ADOConnection()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(dm.fdcnPOSTA.isOpen());
        EXPECT_TRUE(dm.fdcnArchive.isOpen());
        EXPECT_TRUE(dm.adocKD.isOpen());
        EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        return dm;
    }

    /// psql's lines for `sql` on `database`.
    QStringList rows(const QString& database, const QString& sql)
    {
        QStringList out = pgenv::psql(database, sql).split(QLatin1Char('\n'));
        out.removeAll(QString());
        return out;
    }

    pgenv::TempDatabase* main() { return &*m_main; }

    std::optional<pgenv::TempDatabase> m_main;
    std::optional<NamedDatabase> m_archive;
    testenv::TempDir m_folder;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
};

/// "Tábla (…) rekordszám: n db" lines of a report section: the name to its count.
QMap<QString, long long> tableCounts(const QStringList& section)
{
    static const QRegularExpression line(QStringLiteral("^Tábla \\((.*)\\) rekordszám: (\\d+) db$"));
    QMap<QString, long long> counts;
    for (const QString& l : section) {
        const QRegularExpressionMatch m = line.match(l);
        EXPECT_TRUE(m.hasMatch()) << l.toStdString();
        EXPECT_FALSE(counts.contains(m.captured(1))) << "listed twice: " << l.toStdString();
        counts.insert(m.captured(1), m.captured(2).toLongLong());
    }
    return counts;
}

TEST_F(MsSqlEndToEnd, StatisticsCountsAndListsEveryTableOfBothDatabases)
{
    TdmDorvak& dm = connected();
    ui::StringMemo memo({QStringLiteral("régi sor")});
    tools::StatisticsReport(dm, memo);
    EXPECT_TRUE(m_dialogs.boxes().empty());
    EXPECT_EQ(dm.fdcnKD.param(QStringLiteral("Database")), main()->name());
    EXPECT_EQ(dm.fdcnMELLEKLET.param(QStringLiteral("Database")), m_archive->name());

    const QStringList lines = memo.lines();
    const QStringList counts{QStringLiteral("Feladójegyzékek száma: 3 db"),
                             QStringLiteral("    Ebből törölt: 1 db"),
                             QStringLiteral("Feladójegyzék tételeinek száma: 4 db"),
                             QStringLiteral("Címzettek/Partnerek száma: 9 db"),
                             QStringLiteral("    Ebből törölt: 1 db"),
                             QStringLiteral("    INTF tábla darabszáma: 5 db"),
                             QStringLiteral("    Ebből feldolgozásra vár: 2 db"),
                             QStringLiteral("    Ebből teszt adat: 1 db"),
                             QStringLiteral("    Ebből hiányzó partneradat:1 db")};
    const QString mainHead = QStringLiteral("--Fő adatbázis %1 táblák").arg(main()->name());
    const QString archiveHead = QStringLiteral("--Melléklet adatbázis %1 táblák").arg(m_archive->name());
    ASSERT_EQ(text(lines.mid(0, 10)), text(counts + QStringList{mainHead})) << text(lines);
    const qsizetype archiveAt = lines.indexOf(archiveHead);
    ASSERT_GT(archiveAt, 10) << text(lines);
    ASSERT_EQ(lines.last(), QStringLiteral("Statisztika vége.")) << text(lines);

    using Counts = QMap<QString, long long>;
    const Counts kovadorTables{{QStringLiteral("part"), 0}, {QStringLiteral("pskv"), 0},
                               {QStringLiteral("pskt"), 0}, {QStringLiteral("intf"), 0},
                               {QStringLiteral("logt"), 0}, {QStringLiteral("tarifa"), 0},
                               {QStringLiteral("ikts"), 0}, {QStringLiteral("updf"), 0}};
    Counts mainRows = kovadorTables;
    mainRows.insert({{QStringLiteral("part"), 9},
                     {QStringLiteral("pskv"), 3},
                     {QStringLiteral("pskt"), 4},
                     {QStringLiteral("intf"), 5},
                     {QStringLiteral("logt"), 2},
                     {QStringLiteral("tarifa"), 2},
                     {QStringLiteral("ikts"), 1},
                     {QStringLiteral("Ügy \"x\" tábla"), 3}});
    Counts archiveRows = kovadorTables;
    archiveRows.insert({{QStringLiteral("ikts"), 3}, {QStringLiteral("logt"), 1}});

    struct Section
    {
        const char* what;
        QString database;
        QStringList lines;
        Counts rows;
    };
    const Section sections[] = {
        {"main", main()->name(), lines.mid(10, archiveAt - 10), mainRows},
        {"archive", m_archive->name(), lines.mid(archiveAt + 1, lines.size() - archiveAt - 2), archiveRows},
    };
    for (const Section& s : sections) {
        SCOPED_TRACE(s.what);
        const Counts listed = tableCounts(s.lines);
        // The fixture's tables with their exact counts...
        Counts own;
        for (auto it = listed.cbegin(); it != listed.cend(); ++it)
            if (!it.key().startsWith(QLatin1String("pg_")) && !it.key().startsWith(QLatin1String("sql_")))
                own.insert(it.key(), it.value());
        EXPECT_EQ(own, s.rows);
        // ...and every base table the server lists for that database, by name.
        QStringList expected =
            rows(s.database,
                 QStringLiteral("select table_name from information_schema.tables where "
                                "table_type = 'BASE TABLE' and table_catalog = current_database();\n"));
        QStringList got = listed.keys();
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(text(got), text(expected));
    }
}

TEST_F(MsSqlEndToEnd, PartnerCleanupMarksTheCountryOnePartnersWithoutAddress)
{
    TdmDorvak& dm = connected();
    ui::StringMemo memo;
    for (const Answer a : {Answer::Yes, Answer::No, Answer::Yes, Answer::No})
        m_dialogs.setNextAnswer(a);

    loading::Partnertisztitas(dm, memo);

    // 3: country 1, street null and a blank house number; 8: both empty texts. Kept: 1, 2, 7
    // (addresses), 4 (a post-office box), 5 (country 36), 9 (no country); 6 was "DE" already.
    const QStringList after{QStringLiteral("1:-"),  QStringLiteral("2:-"),  QStringLiteral("3:DE"),
                            QStringLiteral("4:-"),  QStringLiteral("5:-"),  QStringLiteral("6:DE"),
                            QStringLiteral("7:OK"), QStringLiteral("8:DE"), QStringLiteral("9:-")};
    const QString statuses =
        QStringLiteral("select part_id || ':' || coalesce(part_status, '-') from part order by part_id;\n");
    EXPECT_EQ(rows(main()->name(), statuses), after);
    QStringList marked = memo.lines().mid(1);
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(memo.lines().value(0), QStringLiteral("Partnerek egyenkénti vizsgálata, összesen:8 db"));
    EXPECT_EQ(marked,
              (QStringList{QStringLiteral("Partner törlése:#3"), QStringLiteral("Partner törlése:#8")}));
    const std::vector<Box> boxes{
        {BoxKind::Confirmation, QStringLiteral("Valóban szeretné a nem bontható partnereket törölni?"),
         Buttons::YesNo},
        {BoxKind::Information, QStringLiteral("A partnerek tisztítása megtörtént!"), Buttons::Ok},
        {BoxKind::Information, QStringLiteral("Mentsük el a törölt partnerek azonosítóit?"), Buttons::YesNo}};
    EXPECT_EQ(m_dialogs.boxes(), boxes) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(dm.fdcnPOSTA.inTransaction());

    // The rows marked are not read again: a second run finds six and marks none.
    m_dialogs.clear();
    loading::Partnertisztitas(dm, memo);
    EXPECT_EQ(text(memo.lines()), text({QStringLiteral("Partnerek egyenkénti vizsgálata, összesen:6 db")}));
    EXPECT_EQ(rows(main()->name(), statuses), after);
    EXPECT_EQ(m_dialogs.boxes(), boxes);
}

TEST_F(MsSqlEndToEnd, TariffScriptRunsLineByLineAndSkipsTheFailingLine)
{
    // Windows-1250 with CR LF, as Kovador's side writes it.
    const QString script =
        QStringLiteral("insert into tarifa values (10, 'Ajánlott levél 50 g-ig', 0, 50, 745.00);\r\n"
                       "insert into tarifa values (11, 'O''Brien-féle „tértivevény”', 0, 20, 1190.50);\r\n"
                       "\r\n"
                       "insert into tarifa values (10, 'Kulcsütközés', 0, 1, 1.00);\r\n"
                       "update tarifa set tarifa_nev = 'Levél 50 g-ig, őszi ár', tarifa_dij = 310.00 where "
                       "tarifa_id = 1;\r\n"
                       "delete from tarifa where tarifa_id = 2;\r\n");
    struct Case
    {
        const char* what;
        loading::TarifaBatching batching;
    };
    const Case cases[] = {{"every line by itself", {0, 0}}, {"lines sharing a transaction", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pgenv::psql(main()->name(),
                    QStringLiteral("delete from tarifa;\n"
                                   "insert into tarifa values (1, 'Levél 50 g-ig', 0, 50, 290.00);\n"
                                   "insert into tarifa values (2, 'Levél 500 g-ig', 51, 500, 555.00);\n"));
        TdmDorvak& dm = connected();
        QFile f(loading::tarifaScriptPath(m_folder.path()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QStringEncoder cp1250("windows-1250");
        const QByteArray bytes = cp1250.encode(script);
        // The quotation marks „ ” are in the code page: nothing was lost on the way.
        ASSERT_FALSE(cp1250.hasError());
        f.write(bytes);
        f.close();

        std::vector<std::pair<int, int>> progress;
        const loading::TarifaRun run = loading::runTarifaLines(
            dm.adoqTemp, loading::readTarifaScript(loading::tarifaScriptPath(m_folder.path())),
            [&](int n, int i) { progress.emplace_back(n, i); }, c.batching);

        EXPECT_EQ(run.lines, 6);
        EXPECT_EQ(run.statements, 5);
        EXPECT_EQ(run.failed, 1);
        EXPECT_EQ(run.stop, loading::TarifaRun::Stop::None);
        EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{6, 0}, {6, 1}, {6, 2}, {6, 4}, {6, 5}}));
        EXPECT_FALSE(dm.fdcnPOSTA.inTransaction());
        EXPECT_EQ(text(rows(main()->name(), QStringLiteral("select tarifa_id || '|' || tarifa_nev || '|' || "
                                                           "tarifa_dij from tarifa order by tarifa_id;\n"))),
                  text({QStringLiteral("1|Levél 50 g-ig, őszi ár|310.00"),
                        QStringLiteral("10|Ajánlott levél 50 g-ig|745.00"),
                        QStringLiteral("11|O'Brien-féle „tértivevény”|1190.50")}));
    }
}

TEST_F(MsSqlEndToEnd, ConnectionFailuresShowTheDriversTextAndNeverThePassword)
{
    const QString secret = QStringLiteral("Ti;tok}'42\"x");
    const QString closed = QStringLiteral("127.0.0.1,") + QString::number(closedPort());
    struct Case
    {
        const char* what;
        QString server;
        bool dataSource;
        QRegularExpression driverText;
    };
    const Case cases[] = {
        {"a wrong password", server(), true,
         QRegularExpression(QStringLiteral("password authentication failed for user \"kovador\""))},
        {"nothing listens on the port", closed, true,
         QRegularExpression(QStringLiteral("Connection refused|could not connect"))},
        {"the FreeTDS driver, nothing on the port", closed, false,
         QRegularExpression(QStringLiteral("Unable to connect|Adaptive Server|server is unavailable"),
                            QRegularExpression::CaseInsensitiveOption)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_dialogs.clear();
        TdmDorvak& dm = dataModule(c.server, secret, c.dataSource);
        // The main connection's failure leaves the routine; the window's guard shows it.
        EXPECT_FALSE(app::guarded([&] { dm.ADOConnection(); }));
        // The whole password was read and offered, not a part of it.
        EXPECT_EQ(dm.password, secret);
        ASSERT_EQ(m_dialogs.boxes().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        const Box& box = m_dialogs.boxes().front();
        EXPECT_EQ(box.kind, BoxKind::Error);
        EXPECT_TRUE(box.text.contains(c.driverText)) << box.text.toStdString();
        for (const QString& part : {secret, QStringLiteral("Ti;tok"), QStringLiteral("tok}")})
            EXPECT_FALSE(box.text.contains(part)) << box.text.toStdString();
        EXPECT_FALSE(dm.fdcnPOSTA.isOpen());
        EXPECT_FALSE(dm.bConnection);
    }
}

TEST_F(MsSqlEndToEnd, AShortPasswordOrOneLikeTheDatabasesNameLeavesTheMessageWhole)
{
    // Both are wrong passwords: the driver's text and the program's own words come back whole.
    const QString passwords[] = {QStringLiteral("e"), m_main->name()};
    for (const QString& password : passwords) {
        SCOPED_TRACE(password.toStdString());
        m_dialogs.clear();
        TdmDorvak& dm = dataModule(server(), password);
        EXPECT_FALSE(app::guarded([&] { dm.ADOConnection(); }));
        ASSERT_EQ(m_dialogs.boxes().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        const Box& box = m_dialogs.boxes().front();
        EXPECT_EQ(box.kind, BoxKind::Error);
        const QString leadIn =
            QStringLiteral("Nem sikerült kapcsolódni az MSSQL adatbázishoz (kiszolgáló: %1, "
                           "adatbázis: %2): ")
                .arg(server(), m_main->name());
        EXPECT_TRUE(box.text.startsWith(leadIn)) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(QStringLiteral("password authentication failed for user \"kovador\"")))
            << box.text.toStdString();
        EXPECT_FALSE(box.text.contains(QStringLiteral("***"))) << box.text.toStdString();
    }
}

TEST_F(MsSqlEndToEnd, UpdateUploadsKeepTwoVersionsByteExactAndAMissingTableIsTheServersError)
{
    TdmDorvak& dm = connected();
    // Every byte value, more than one piece of a streamed blob, not a whole number of pieces.
    QByteArray first(3 * 65535 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < first.size(); ++i)
        first[i] = char((i * 7 + i / 251) & 0xff);
    const QByteArray second = first.left(1000) + QByteArrayLiteral("\0\xff új");
    const QString path = m_folder.file(QStringLiteral("Kovador_ÁRVÍZ.exe"));
    auto write = [&](const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    write(first);
    EXPECT_TRUE(updates::UpdateFile(dm, path));
    write(second);
    EXPECT_TRUE(updates::UpdateFile(dm, path));
    EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    // The server's own digest and length of what it holds, against the file's bytes.
    const auto md5 = [](const QByteArray& b) {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
    };
    EXPECT_EQ(text(rows(main()->name(),
                        QStringLiteral("select updf_filename || '|' || trim(updf_status) || '|' || "
                                       "lower(updf_md5) || '|' || md5(updf_blob) || '|' || length(updf_blob) "
                                       "from updf order by updf_status;\n"))),
              text({QStringLiteral("Kovador_ÁRVÍZ.exe|new|%1|%1|%2").arg(md5(second)).arg(second.size()),
                    QStringLiteral("Kovador_ÁRVÍZ.exe|old|%1|%1|%2").arg(md5(first)).arg(first.size())}));

    // The program's own statement that makes a missing table uses Firebird's type blob: on this
    // engine the upload ends with the server's text and nothing is made.
    pgenv::psql(main()->name(), QStringLiteral("drop table updf;\n"));
    try {
        updates::UpdateFile(dm, path);
        ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("updf"), Qt::CaseInsensitive))
            << e.message().toStdString();
        EXPECT_FALSE(e.sqlState().isEmpty());
    }
    EXPECT_EQ(text(rows(main()->name(),
                        QStringLiteral("select count(*) from pg_tables where tablename = 'updf';\n"))),
              text({QStringLiteral("0")}));
}

TEST_F(MsSqlEndToEnd, TheLogGridSortsOnTheServerAndARejectedRewriteKeepsItsRows)
{
    TdmDorvak& dm = connected();
    pgenv::psql(main()->name(), QStringLiteral("insert into logt values (3, '2026-12-21 10:00:00', "
                                               "'Ödön', 'POSTA', 'Árvíz');\n"));
    db::Query q(&dm.fdcnPOSTA);
    auto column = [&](const QString& field) {
        QStringList out;
        for (int r = 0; r < q.fetchedCount(); ++r)
            out << q.valueAt(r, q.requireFieldIndex(field)).toString();
        return out;
    };
    q.setSql(QStringLiteral("Select * from logt order by logt_id desc"));
    q.open();
    struct Click
    {
        const char* field;
        const char* sql;
        QStringList ids;
    };
    const Click clicks[] = {
        {"logt_id", "Select * from logt  order by logt_id asc", {u"1"_s, u"2"_s, u"3"_s}},
        {"logt_id", "Select * from logt   order by logt_id desc", {u"3"_s, u"2"_s, u"1"_s}},
        // In the database's collation (C here: by bytes) "Ö" comes before "ü".
        {"logt_user", "Select * from logt    order by logt_user asc", {u"1"_s, u"3"_s, u"2"_s}},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.field);
        ASSERT_TRUE(grid::sortQuery(q, QString::fromLatin1(c.field)));
        EXPECT_EQ(q.sql(), QString::fromLatin1(c.sql));
        EXPECT_FALSE(q.canFetchMore());
        EXPECT_EQ(q.recNo(), 1);
        EXPECT_EQ(column(QStringLiteral("logt_id")), c.ids);
    }
    EXPECT_EQ(column(QStringLiteral("logt_user")), (QStringList{u"admin"_s, u"Ödön"_s, u"ügyintéző"_s}));

    // An ordering in capitals isn't found, so a second one is appended, which the server
    // refuses: the old text and its rows come back on the same connection.
    const QString old = QStringLiteral("Select * from logt ORDER BY logt_id desc");
    q.setSql(old);
    q.open();
    EXPECT_FALSE(grid::sortQuery(q, QStringLiteral("logt_user")));
    EXPECT_EQ(q.sql(), old);
    ASSERT_TRUE(q.isOpen());
    EXPECT_EQ(column(QStringLiteral("logt_id")), (QStringList{u"3"_s, u"2"_s, u"1"_s}));
}

} // namespace
