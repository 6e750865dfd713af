/*
 * Builds a record-count report on the main and the attachment database and saves report lines as a
 * text file. StatisticsReport opens its own pair of connections, writes fixed counts from the main
 * database, then lists the tables of both databases and counts each one. Openings, listings and
 * counts pass through one local wrapper, which checks for a stop request before handing the work
 * to the caller's runner. The memo receives each line as soon as its number is known, so an
 * interrupted report keeps what it has. Saving is a separate step that works on whatever lines it
 * is given.
 */
#include "tools/Statistics.h"

#include "data/udmDorvak.h"
#include "platform/os/Clock.h"
#include "platform/os/StopRequest.h"
#include "platform/os/TextFile.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Memo.h"
#include "useful/uUseful.h"

#include <stdexcept>
#include <vector>

namespace tools {
namespace {

// The statement must name its result column "db", because countOf reads it by that name. Both
// texts are UTF-8 and go through QString::fromUtf8 before use.
struct Count
{
    const char* sql;
    const char* label;
};

// The labels are the report's own texts, leading blanks included; the last one has no blank
// after its colon.
const Count kCounts[] = {
    {"select count(pskv_id)db from pskv", "Feladójegyzékek száma: "},
    {"select count(pskv_id)db from pskv where pskv_status='DE'", "    Ebből törölt: "},
    {"select count(pskt_id)db from pskt", "Feladójegyzék tételeinek száma: "},
    {"select count(part_id)db from part", "Címzettek/Partnerek száma: "},
    {"select count(part_id)db from part where part_status='DE'", "    Ebből törölt: "},
    {"select count(intf_id)db from intf", "    INTF tábla darabszáma: "},
    {"select count(intf_id)db from intf where ((intf_status='OK') or(intf_status is null)) and "
     "(intf_iktm<>'test') and (not intf_partnernev is null)",
     "    Ebből feldolgozásra vár: "},
    {"select count(intf_id)db from intf where ((intf_status='OK') or(intf_status is null)) and "
     "(intf_iktm = 'test') and (not intf_partnernev is null)",
     "    Ebből teszt adat: "},
    {"select count(intf_id)db from intf where ((intf_status='OK') or(intf_status is null)) and "
     "(intf_iktm <> 'test') and (intf_partnernev is null)",
     "    Ebből hiányzó partneradat:"},
};

// Column order matters in both listings, as the readers fetch by position: here the name is column
// 0, in the SQL Server one the schema is 0 and the name 1.
const QString kFirebirdTables =
    QStringLiteral("SELECT a.RDB$RELATION_NAME FROM RDB$RELATIONS a WHERE (a.RDB$FLAGS=1)");
// The schema comes along so that a table outside the default schema is counted where it is.
const QString kMsSqlTables = QStringLiteral("SELECT TABLE_SCHEMA, TABLE_NAME FROM INFORMATION_SCHEMA.TABLES "
                                            "WHERE TABLE_TYPE = 'BASE TABLE' AND TABLE_CATALOG = :catalog");

/// A text column as the program shows it: a connection without character set hands over the
/// bytes, which for names from the system tables are UTF-8.
QString textOf(const QVariant& v)
{
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    return v.toString();
}

// Names from fixed-width system columns arrive padded: "PSKV   " becomes "PSKV". Leading and inner
// blanks stay, since they can belong to a quoted name. A text of blanks alone becomes empty, which
// the table readers treat as missing.
QString withoutTrailingBlanks(QString s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
        --n;
    s.truncate(n);
    return s;
}

long long countOf(db::Query& q, const QString& sql)
{
    q.setSql(sql);
    q.open();
    const long long n = q.value(QStringLiteral("db")).toLongLong();
    q.close();
    return n;
}

// The two forms differ: for table Tetel in schema dbo, `shown` is Tetel and `from` is
// "dbo"."Tetel", quotes included.
struct TableRef
{
    QString shown; ///< the name in the report line
    QString from;  ///< the table as the count names it
};

// Collects the whole list and closes the query before returning, so no listing is still being read
// while the tables are counted.
std::vector<TableRef> firebirdTables(db::Query& q)
{
    std::vector<TableRef> tables;
    q.setSql(kFirebirdTables);
    q.open();
    for (; !q.eof(); q.next()) {
        const QString name = withoutTrailingBlanks(textOf(q.value(0)));
        if (!name.isEmpty())
            tables.push_back({name, quotedIdentifier(name)});
    }
    q.close();
    return tables;
}

std::vector<TableRef> msSqlTables(db::Query& q, const QString& catalog)
{
    std::vector<TableRef> tables;
    q.setSql(kMsSqlTables);
    q.setParam(QStringLiteral("catalog"), catalog);
    q.open();
    for (; !q.eof(); q.next()) {
        const QString schema = withoutTrailingBlanks(textOf(q.value(0)));
        const QString name = withoutTrailingBlanks(textOf(q.value(1)));
        if (name.isEmpty())
            continue;
        const QString table = quotedIdentifier(name);
        // Without a schema the table name stands alone; a leading dot would not be valid SQL.
        tables.push_back(
            {name, schema.isEmpty() ? table : quotedIdentifier(schema) + QLatin1Char('.') + table});
    }
    q.close();
    return tables;
}

} // namespace

// Wraps the name in double quotes and doubles each quote inside it, so a"b becomes "a""b". Quoting
// also lets reserved words, blanks and mixed case through unchanged.
QString quotedIdentifier(const QString& name)
{
    QString out;
    out.reserve(name.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : name) {
        if (c == QLatin1Char('"'))
            out += QLatin1Char('"');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QStringList statisticsConnectionParams(const TdmDorvak& dm, const QString& database)
{
    QStringList p{QStringLiteral("DriverID=") + dm.dbtype, QStringLiteral("Database=") + database};
    // Only exactly "T" selects the system login, and then neither user name nor password enters
    // the list.
    if (dm.OSAuthent != QLatin1String("T"))
        p << QStringLiteral("User_Name=") + dm.user_name << QStringLiteral("password=") + dm.password;
    else
        p << QStringLiteral("OSAuthent=Yes");
    p << QStringLiteral("server=") + dm.servername;
    // The port the other connections use: without it only a server on 3050 could be reached.
    if (dm.dbtype.compare(QLatin1String("MSSQL"), Qt::CaseInsensitive) != 0)
        p << QStringLiteral("Port=") + dm.port;
    else if (!dm.odbcdatasource.isEmpty())
        p << QStringLiteral("ODBCDataSource=") + dm.odbcdatasource;
    return p;
}

// Without a connection it returns before touching the memo, so earlier text stays. Errors from
// opening or counting leave through here once the pair is closed.
void StatisticsReport(TdmDorvak& dm, ui::Memo& memo, const CallRunner& run)
{
    if (!dm.bConnection)
        return;
    memo.clear();
    // `run` must have finished `f` when it returns: the callers read results that `f` stores in
    // their local variables right afterwards. Memo lines are added outside `f`, so they stay on
    // the calling thread whatever `run` does.
    auto call = [&](const std::function<void()>& f) {
        // A stop comes between two counts: the lines so far stay, the last one says why.
        if (os::StopRequest::requested()) {
            const QString stopped = QStringLiteral("A statisztika készítését megszakította a felhasználó.");
            memo.append(stopped);
            throw os::StoppedByUser(stopped);
        }
        if (run)
            run(f);
        else
            f();
    };

    // The pair is the report's own: it goes when the report ends, also on an error, so it never
    // holds a database file that a later operation must move.
    struct PairClosed
    {
        TdmDorvak& dm;
        // Declared before the first opening, so a failure or stop there also ends here.
        // closePair() must not let an exception out: a destructor is noexcept by default, and the
        // program would terminate.
        ~PairClosed() { dm.closePair(); }
    } pairClosed{dm};
    dm.FDPhysFBDriverLink1.setVendorLib(dm.vendorlib);
    dm.fdcnKD.clearParams();
    dm.fdcnMELLEKLET.clearParams();
    dm.fdcnMELLEKLET.close();
    dm.fdcnKD.setParams(statisticsConnectionParams(dm, dm.databaseplace));
    call([&] { dm.fdcnKD.open(); });
    dm.fdcnMELLEKLET.setParams(statisticsConnectionParams(dm, dm.archive_databasePlace));
    call([&] { dm.fdcnMELLEKLET.open(); });

    for (const Count& c : kCounts) {
        long long n = 0;
        call([&] { n = countOf(dm.fdqrKDTemp, QString::fromUtf8(c.sql)); });
        // The label brings its own spacing: a count of 12 gives "Feladójegyzékek száma: 12 db",
        // while the last label with 3 ends in "partneradat:3 db".
        memo.append(QString::fromUtf8(c.label) + QString::number(n) + QStringLiteral(" db"));
    }
    memo.append(QStringLiteral("--Fő adatbázis ") + dm.databaseplace + QStringLiteral(" táblák"));

    const bool firebird = dm.dbtype == QLatin1String("FB");
    const bool msSql = dm.dbtype == QLatin1String("MSSQL");
    if (firebird || msSql) {
        // Listing and counting use separate queries. `catalog` matters only for SQL Server; the
        // Firebird listing covers the database it is connected to.
        auto listAndCount = [&](db::Query& listing, db::Query& counting, const QString& catalog) {
            std::vector<TableRef> tables;
            call([&] { tables = firebird ? firebirdTables(listing) : msSqlTables(listing, catalog); });
            for (const TableRef& t : tables) {
                long long n = 0;
                // One call for each table, so a stop can take effect between any two tables.
                call([&] { n = countOf(counting, QStringLiteral("select count(*) as db from ") + t.from); });
                memo.append(QStringLiteral("Tábla (") + t.shown + QStringLiteral(") rekordszám: ") +
                            QString::number(n) + QStringLiteral(" db"));
            }
        };
        listAndCount(dm.fdqrKDTemp, dm.fdqrKDTemp2, dm.databaseplace);
        memo.append(QStringLiteral("--Melléklet adatbázis ") + dm.archive_databasePlace +
                    QStringLiteral(" táblák"));
        listAndCount(dm.fdqrMELLEKLETTemp, dm.fdqrMELLEKLETTemp2, dm.archive_databasePlace);
    }
    // Reached only when no step threw, so this closing line marks a report that was not cut short.
    memo.append(QStringLiteral("Statisztika vége."));
}

// `dbtype` comes from the settings and is checked because a slash in it would point to another
// folder. `timeStamp` is taken as it is. With "FB" the name starts "kd_stat_FB_".
QString statisticsFileName(const QString& dbtype, const QString& timeStamp)
{
    for (const QChar c : dbtype)
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
            throw std::runtime_error(
                QStringLiteral("A kd.ini dbtype beállítása (%1) olyan karaktert tartalmaz, amely "
                               "fájlnévben nem állhat, így a statisztika nem menthető.")
                    .arg(dbtype)
                    .toStdString());
    return QStringLiteral("kd_stat_") + dbtype + QLatin1Char('_') + timeStamp + QStringLiteral(".txt");
}

// Returns the path written, or an empty text when the folder question was cancelled. A refused
// name or write throws before the success message. The file is Windows-1250, so characters outside
// it are saved as "?".
QString SaveStatistics(const TdmDorvak& dm, const QStringList& lines)
{
    const std::optional<QString> folder = ui::dialogs().chooseFolder();
    if (!folder)
        return {};
    const QString path = JoinPath(*folder, statisticsFileName(dm.dbtype, TimeStamp(os::Clock::now())));
    os::writeTextLines(path, lines);
    ui::dialogs().information(QStringLiteral("A mentés megtörtént!"));
    return path;
}

} // namespace tools
