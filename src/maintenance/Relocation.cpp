#include "maintenance/Relocation.h"

#include "data/MissingDatabase.h"
#include "data/udmDorvak.h"
#include "maintenance/LocalPlace.h"
#include "maintenance/RoomCheck.h"
#include "maintenance/ServiceProgress.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/SqlText.h"
#include "platform/db/Table.h"
#include "platform/db/Transaction.h"
#include "platform/os/DatabaseFileLock.h"
#include "platform/os/FileOps.h"
#include "platform/os/FolderSpace.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LiveCall.h"
#include "platform/ui/LiveWait.h"
#include "platform/ui/Memo.h"
#include "useful/uUseful.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace maintenance {
namespace {

/// Rows sent to the attachment database in one round trip.
constexpr int kBatchRows = 100;
/// How long a statement of the relocation waits on a row another transaction holds.
constexpr int kLockTimeoutSeconds = 10;

const QString kDone = QStringLiteral("Az átemelés lefutott!");
const QString kStoppedRun = QStringLiteral("A futást megszakította a felhasználó.");
const QString kStoppedBackup = QStringLiteral("A mentést megszakította a felhasználó.");

void sayInMemo(TdmDorvak& dm, const QString& line)
{
    if (dm.memoAthelyezesSink)
        dm.memoAthelyezesSink->append(line);
}

/// The move of a table reads and deletes in one snapshot: the delete removes exactly the rows
/// that were copied, and a row another user changes meanwhile makes the move fail as a whole
/// instead of being lost.
db::TransactionOptions copyOptions()
{
    return {db::TransactionOptions::Isolation::Snapshot, true, kLockTimeoutSeconds, false};
}

void setUpConnection(db::Connection& c, const TdmDorvak& dm, const QString& database)
{
    c.close();
    c.setParam(QStringLiteral("DriverID"), dm.dbtype);
    c.setParam(QStringLiteral("Database"), database);
    c.setParam(QStringLiteral("Password"), dm.password);
    c.setParam(QStringLiteral("User_Name"), dm.user_name);
    c.setParam(QStringLiteral("Server"), dm.servername);
    // Whatever an earlier operation left on the pair (the statistics clears it): the
    // configured port, and no character set, so text passes between the databases as bytes.
    c.setParam(QStringLiteral("Port"), dm.port);
    c.setParam(QStringLiteral("CharacterSet"), QStringLiteral("NONE"));
    c.setTransactionOptions(
        {db::TransactionOptions::Isolation::ReadCommitted, true, kLockTimeoutSeconds, false});
}

/// Closes the pair's datasets and connections however the operation ends.
struct PairScope
{
    TdmDorvak& dm;
    ~PairScope() { dm.closePair(); }
};

/// Takes the data module's datasets out of a transaction before it ends.
struct DetachScope
{
    std::vector<db::Dataset*> datasets;
    ~DetachScope()
    {
        for (db::Dataset* d : datasets) {
            d->close();
            d->setTransaction(nullptr);
        }
    }
};

int singleInt(db::Query& q, const QString& sql)
{
    q.close();
    q.setSql(sql);
    q.open();
    const QVariant v = q.eof() ? QVariant() : q.value(0);
    q.close();
    return v.toInt();
}

/// Sets `copy` to the rows of `table` copied by the attachment database's server itself,
/// reading the active database as its external data source in the move's transaction on the
/// attachment side (the external read is only a read: what commits is still the move's own
/// two-phase transaction). No row passes through the program and blobs go from file to file
/// inside the server; `copy` yields one row for each row stored, as it is stored. Only for two
/// databases of one Firebird server whose columns have the same kind and character set on both
/// sides, so the server moves the bytes as they stand, as the client would; the keys count on
/// from `last`. False where this does not apply.
bool copyOnServer(TdmDorvak& dm, const db::Dataset& source, const db::Table& target, const QString& table,
                  const QString& key, qint64 last, db::Query& copy)
{
    const db::Connection& from = dm.fdcnKD;
    const db::Connection& to = dm.fdcnMELLEKLET;
    for (const char* same : {"DriverID", "Server", "Port"})
        if (from.param(QLatin1String(same)).compare(to.param(QLatin1String(same)), Qt::CaseInsensitive) != 0)
            return false;
    if (from.param(QStringLiteral("DriverID")).compare(QLatin1String("FB"), Qt::CaseInsensitive) != 0)
        return false;
    // The path as the server sees it: without a host the server opens the file itself.
    const QString database = from.param(QStringLiteral("Database"));
    if (database.isEmpty() || database.contains(QChar(0)))
        return false;
    const QString quotedTable = db::quoteIdentifier(table);
    QStringList declares, columns, selected, into, values;
    for (int i = 0; i < source.fieldCount(); ++i) {
        const db::Column& s = source.column(i);
        const int t = target.fieldIndex(s.name);
        if (t < 0)
            return false;
        const db::Column& c = target.column(t);
        if (s.kind != c.kind || s.charSet != c.charSet || s.binary != c.binary || s.scale != c.scale)
            return false; // the server would convert what the client passes unchanged
        const QString name = db::quoteIdentifier(c.name);
        columns << name;
        if (s.name.compare(key, Qt::CaseInsensitive) == 0) {
            values << QStringLiteral(":K");
            continue;
        }
        const QString variable = QStringLiteral("V%1").arg(i);
        declares << QStringLiteral("declare %1 type of column %2.%3;\n").arg(variable, quotedTable, name);
        selected << name;
        into << QLatin1Char(':') + variable;
        values << QLatin1Char(':') + variable;
    }
    if (selected.isEmpty())
        return false;
    const QString read = QStringLiteral("select %1 from %2 order by %3")
                             .arg(selected.join(QStringLiteral(", ")), quotedTable, db::quoteIdentifier(key));
    // The client library fetches as many rows at a time as fit its buffer by their declared
    // size: a wide column that stays NULL (and so never crosses the wire) keeps each fetch to a
    // few rows, and the window hears of the rows every few megabytes, not every thousand rows.
    copy.setRawSql(
        QStringLiteral(
            "execute block returns (K bigint, P char(32000) character set octets) as\n%1begin\n  K = %2;\n"
            "  for execute statement %3 on external %4 with common transaction into %5 do\n"
            "  begin\n    K = K + 1;\n    insert into %6 (%7) values (%8);\n    suspend;\n  end\nend")
            .arg(declares.join(QString()), QString::number(last), db::quoteText(read),
                 db::quoteText(database), into.join(QStringLiteral(", ")), quotedTable,
                 columns.join(QStringLiteral(", ")), values.join(QStringLiteral(", "))));
    return true;
}

/// Whether this process holds other attachments to the active database (the program's main or
/// archive connections): they go before the file is renamed and its tables are dropped.
bool programHoldsActive(TdmDorvak& dm)
{
    db::Query q(&dm.fdcnKD);
    q.setSql(QStringLiteral("select count(*) from mon$attachments where mon$remote_pid = :pid "
                            "and mon$attachment_id <> current_connection"));
    q.setParam(QStringLiteral("pid"), qint64(QCoreApplication::applicationPid()));
    q.open();
    const bool held = q.value(0).toInt() > 0;
    q.close();
    return held;
}

void refuse(const QString& database, const QString& archivedatabas)
{
    ui::dialogs().information(
        QStringLiteral(
            "Az aktív és a melléklet adatbázis ugyanaz az adatbázis, az áthelyezés nem indult el: ") +
        database + QStringLiteral("\n") + archivedatabas);
}

/// One line a table, in the order of the run: what moved and how many rows, what moved but
/// stayed as an empty table, and what did not move, each with the server's text on it. Tables
/// the run did not reach are named too, so the operator knows what a later run still has to do.
QString tableLines(const std::vector<TableMove>& tables)
{
    if (tables.empty())
        return QStringLiteral("\nA táblák áthelyezése nem kezdődött el, egyik tábla sem változott.");
    QString lines;
    for (const QString& name : relocationTables()) {
        const auto t =
            std::find_if(tables.begin(), tables.end(), [&](const TableMove& m) { return m.table == name; });
        if (t == tables.end()) {
            lines +=
                QStringLiteral("\nNem áthelyezett tábla: %1 (az áthelyezés nem jutott el hozzá)").arg(name);
            continue;
        }
        const QString why = t->error.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
        switch (t->result) {
        case TableMove::Result::Moved:
            lines += QStringLiteral("\nÁthelyezett tábla: %1 (%2 sor)").arg(name).arg(t->moved);
            break;
        case TableMove::Result::NotDropped:
            lines += QStringLiteral("\nÁthelyezett, de nem törölt tábla: %1 (%2 sor; %3)")
                         .arg(name)
                         .arg(t->moved)
                         .arg(why);
            break;
        case TableMove::Result::NotMoved:
            lines += QStringLiteral("\nNem áthelyezett tábla: %1 (%2)").arg(name, why);
            break;
        }
    }
    return lines;
}

/// The closing box of a stopped run: what moved, what did not, and what was left undone.
void showStopped(const RelocationRun& run, const QString& undone)
{
    ui::dialogs().information(kDone + QLatin1Char('\n') + kStoppedRun + QLatin1Char('\n') + undone +
                              tableLines(run.tables));
}

/// The server's text of a failed move, after the word on a folder of the pair that ran full
/// (the server's own text names the file but not that, nor what is free there).
QString withFullFolder(const TdmDorvak& dm, const QString& text)
{
    for (const db::Connection* c : {&dm.fdcnMELLEKLET, &dm.fdcnKD}) {
        const QString folder = ExtractFolder(c->param(QStringLiteral("Database")));
        if (!folder.isEmpty() && os::looksFull(folder))
            return os::folderFullText(folder) + QLatin1Char(' ') + text;
    }
    return text;
}

db::ServiceTarget serviceTarget(const TdmDorvak& dm)
{
    return {dm.servername, dm.port, dm.user_name, dm.password, dm.FDPhysFBDriverLink1.vendorLib()};
}

/// The backup of the reduced database: written under a temporary name beside the fixed one, so
/// the earlier run's backup is replaced only by a complete one.
void backupReduced(TdmDorvak& dm, const QString& database, const QString& backupFile)
{
    ServiceJobProgress progress(dm.memoAthelyezesProgressSink, ServiceProgress::Job::Backup);
    const db::ServiceLineCallback observer = progress.observer();
    dm.BackupThrough(serviceTarget(dm), database, backupFile, TdmDorvak::ExistingBackup::Replace,
                     [&](const QString& line) {
                         dm.FDIBBackup1Progress(line);
                         observer(line);
                     });
}

/// The restore of the reduced database under its own name: into a temporary name beside it
/// first, which takes the name only once it is complete.
void restoreReduced(TdmDorvak& dm, const QString& backupFile, const QString& database)
{
    QString temporary;
    {
        ServiceJobProgress progress(dm.memoAthelyezesProgressSink, ServiceProgress::Job::Restore);
        const db::ServiceLineCallback observer = progress.observer();
        temporary = dm.RestoreToTemporaryThrough(
            serviceTarget(dm), backupFile, database,
            [&](const QString& line) {
                dm.ibrsKD2Progress(line);
                observer(line);
            },
            TdmDorvak::BackupSource::JustWritten);
    }
    dm.PlaceRestoredDatabase(temporary, database);
}

/// An earlier run stopped (killed, or its server died) after it moved the tables and set the
/// active database aside, before the rebuilt copy took its name: the active database is
/// missing and the newest copy set aside beside it is the relocation's. True when this is so;
/// the rebuild is then made again from that copy, which holds every moved table's state.
bool finishCutShortRebuild(TdmDorvak& dm, const QString& database, RelocationRun& run)
{
    const QString oldFile = relocationOldFile(database);
    if (!databaseFileMissing(database) || newestSetAside(database, DatabaseRole::Main) != oldFile)
        return false;
    if (dm.memoAthelyezesSink)
        dm.memoAthelyezesSink->append(
            QStringLiteral("Egy korábbi áthelyezés újraépítése félbemaradt, most befejeződik: %1 -> %2")
                .arg(oldFile, database));
    const QString backupFile = relocationBackupFile(database);
    try {
        // A fresh backup: the one beside it may be an earlier run's.
        // A stopped backup leaves the copy set aside where it is, for the next run.
        const auto stopped = [&] {
            sayInMemo(dm, kStoppedBackup);
            sayInMemo(dm, QStringLiteral("Az áthelyezés utáni adatbázis itt található: ") + oldFile);
            throw os::StoppedByUser(kStoppedBackup);
        };
        try {
            backupReduced(dm, oldFile, backupFile);
        } catch (const os::StoppedByUser&) {
            stopped();
        }
        if (os::StopRequest::requested()) {
            // Asked for as the backup ended: no restore reads it now.
            os::removeFile(backupFile);
            stopped();
        }
        // The server reads the backup itself: nothing ends that restore cleanly.
        os::UnstoppableStep restore;
        restoreReduced(dm, backupFile, database);
    } catch (const os::StoppedByUser&) {
        throw;
    } catch (const std::exception& e) {
        db::rethrowWithText(e, db::errorText(e) +
                                   QStringLiteral("\nA visszatöltés nem sikerült. Az áthelyezés utáni "
                                                  "adatbázis itt található: %1\nA mentést ez az "
                                                  "állomány tartalmazza: %2")
                                       .arg(oldFile, backupFile));
    }
    run.rebuilt = true;
    ui::dialogs().information(kDone);
    return true;
}

} // namespace

const QStringList& relocationTables()
{
    static const QStringList tables{QStringLiteral("IKTS"),      QStringLiteral("KEZBBLOB"),
                                    QStringLiteral("ATVPDF"),    QStringLiteral("CEGK_BLOB"),
                                    QStringLiteral("MPLCSBLOB"), QStringLiteral("MPLNYOMK")};
    return tables;
}

QString relocationBackupFile(const QString& database)
{
    return JoinPath(ExtractFolder(database), QStringLiteral("kd_temp.gbk"));
}

QString relocationOldFile(const QString& database)
{
    return JoinPath(ExtractFolder(database), QStringLiteral("posta_old.gdb"));
}

RoomNeed relocationRoom(const QString& database, const QString& archivedatabas)
{
    // The moved rows land in the attachment database and leave the backup and rebuilt copy of
    // the active one: beside it, its backup and rebuilt copy take at most twice its size; in a
    // folder of its own, the attachment database grows at most by the active one's size.
    RoomNeed need;
    need.backup(database, ExtractFolder(database)).rebuiltCopy(database);
    if (QDir::cleanPath(ExtractFolder(archivedatabas)) != QDir::cleanPath(ExtractFolder(database)))
        need.add(ExtractFolder(archivedatabas), databaseBytes(database));
    return need;
}

void connectRelocationPair(TdmDorvak& dm, const QString& database, const QString& archivedatabas)
{
    dm.FDPhysFBDriverLink1.setVendorLib(dm.vendorlib);
    dm.fdcnMELLEKLET.close();
    setUpConnection(dm.fdcnKD, dm, database);
    dm.fdcnKD.open();
    dm.fdcnMELLEKLET.close();
    setUpConnection(dm.fdcnMELLEKLET, dm, archivedatabas);
    dm.fdcnMELLEKLET.open();
}

bool pairIsOneDatabase(TdmDorvak& dm)
{
    // Attachment numbers are counted per database, so the number alone could meet another
    // database's attachment: its start and its process go with it.
    const QString attachments = QStringLiteral(
        "select mon$attachment_id, cast(mon$timestamp as varchar(30)), coalesce(mon$remote_pid, -1) "
        "from mon$attachments");
    using Key = std::tuple<qint64, QByteArray, qint64>;
    auto keyOf = [](const db::Query& q) {
        return Key{q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toLongLong()};
    };
    db::Query own(&dm.fdcnMELLEKLET);
    own.setSql(attachments + QStringLiteral(" where mon$attachment_id = current_connection"));
    own.open();
    if (own.eof())
        throw db::DbError(QStringLiteral("A melléklet adatbázis kapcsolata nem található: %1")
                              .arg(dm.fdcnMELLEKLET.param(QStringLiteral("Database"))));
    const Key second = keyOf(own);
    own.close();
    db::Query all(&dm.fdcnKD);
    all.setSql(attachments);
    for (all.open(); !all.eof(); all.next())
        if (keyOf(all) == second)
            return true;
    return false;
}

TableMove TablaAthelyezes(TdmDorvak& dm, const QString& table, const RelocationStatus& status,
                          const RelocationOptions& options)
{
    TableMove move;
    move.table = table;
    const QString key = table + QStringLiteral("_id");
    db::Query& kdTemp = dm.fdqrKDTemp;
    db::Query& mellekletTemp = dm.fdqrMELLEKLETTemp;
    db::Table& target = dm.fdtbMELLEKLET;
    qint64 counter = 0;
    try {
        db::Transaction tx({&dm.fdcnKD, &dm.fdcnMELLEKLET}, copyOptions());
        // The layer's table has no index order: the rows are read in key order, so the moved
        // rows keep their order under the new keys.
        db::Query source(&dm.fdcnKD);
        DetachScope detach{{&source, &target, &kdTemp, &mellekletTemp}};
        for (db::Dataset* d : detach.datasets)
            d->setTransaction(&tx);
        dm.fdtbKD.close();
        source.setUnidirectional(true);
        source.setSql(QStringLiteral("select * from ") + table + QStringLiteral(" order by ") + key);
        source.open();
        target.close();
        target.setTableName(table);
        target.setBatchRows(kBatchRows);
        target.open();
        // A column the attachment table lacks would be dropped on the way.
        for (const QString& name : source.fieldNames())
            if (target.fieldIndex(name) < 0)
                throw db::DbError(
                    QStringLiteral("A melléklet adatbázis %1 táblájában nincs %2 mező.").arg(table, name));
        target.requireFieldIndex(key);

        move.total = singleInt(kdTemp, QStringLiteral("select count(*) db from ") + table);
        mellekletTemp.close();
        mellekletTemp.setSql(QStringLiteral("select max(") + key + QStringLiteral(") id from ") + table);
        mellekletTemp.open();
        counter = mellekletTemp.eof() ? 1 : mellekletTemp.value(QStringLiteral("id")).toLongLong();
        mellekletTemp.close();

        // Where the server can copy the rows itself it does, a row a fetch; the rows go through
        // the program where it can't, or where it refuses before the first row.
        db::Query onServer(&dm.fdcnMELLEKLET);
        onServer.setTransaction(&tx);
        onServer.setUnidirectional(true);
        bool serverCopies = qint64(counter) + move.total + 1 <= std::numeric_limits<qint32>::max() &&
                            copyOnServer(dm, source, target, table, key, counter, onServer);
        if (serverCopies) {
            try {
                onServer.open();
                source.close();
            } catch (const std::exception&) {
                serverCopies = false;
            }
        }
        db::Query& rows = serverCopies ? onServer : source;
        for (; !rows.eof(); rows.next()) {
            if (++counter > std::numeric_limits<qint32>::max())
                throw db::DbError(
                    QStringLiteral("A %1 tábla kulcsai túllépnék a legnagyobb értéket.").arg(table));
            if (!serverCopies) {
                target.append();
                target.copyFields(source);
                target.setFieldValue(key, int(counter));
                target.post();
            }
            ++move.moved;
            if (status)
                status(table + QLatin1Char(':') + QString::number(move.total) + QLatin1Char('/') +
                       QString::number(move.moved));
            ui::letEventsThrough();
            // Nothing of the table is prepared yet: the rollback takes all of it back on both.
            os::throwIfStopRequested(kStoppedRun);
        }
        if (++counter > std::numeric_limits<qint32>::max())
            throw db::DbError(
                QStringLiteral("A %1 tábla kulcsai túllépnék a legnagyobb értéket.").arg(table));
        target.flush();
        onServer.close();
        source.close();
        target.close();

        kdTemp.setSql(QStringLiteral("update ids set ids_nextid=") + QString::number(counter) +
                      QStringLiteral(" where ids_tablename= '") + table + QLatin1Char('\''));
        kdTemp.execute();
        kdTemp.setSql(QStringLiteral("delete from ") + table);
        // The snapshot the rows were read in is the one the delete sees: anything else would
        // delete rows that were not copied.
        if (const long long deleted = kdTemp.execute(); deleted != move.moved)
            throw db::DbError(QStringLiteral("A %1 táblából %2 sor került át, de %3 törlődne.")
                                  .arg(table)
                                  .arg(move.moved)
                                  .arg(deleted));
        if (options.betweenPhases) {
            tx.prepare();
            options.betweenPhases();
        }
        tx.commit();
    } catch (const os::StoppedByUser&) {
        throw;
    } catch (const std::exception& e) {
        // Nothing of the table was committed in either database; its generator stays as it is.
        move.result = TableMove::Result::NotMoved;
        move.error = withFullFolder(dm, db::errorText(e));
        return move;
    }
    move.nextKey = int(counter);
    move.result = TableMove::Result::Moved;

    // Every statement and transaction of ours that touched the table has ended by now. The
    // server's garbage collector works through the deleted rows (and their blobs) first and
    // holds the table meanwhile, as does another user's statement on it: the check and the
    // drop wait for them, for a while, on a worker with the window live.
    try {
        const db::TransactionOptions waiting = dm.fdcnKD.transactionOptions();
        dm.fdcnKD.setTransactionOptions({db::TransactionOptions::Isolation::ReadCommitted, true,
                                         std::max(1, options.dropWaitSeconds), false});
        struct Restore
        {
            db::Connection& c;
            db::TransactionOptions options;
            ~Restore() { c.setTransactionOptions(options); }
        } restore{dm.fdcnKD, waiting};
        ui::runLive(
            [&](const ui::LinePoster&) {
                // A row another user added since the snapshot would go with the table.
                if (const int left = singleInt(kdTemp, QStringLiteral("select count(*) from ") + table);
                    left > 0)
                    throw db::DbError(
                        QStringLiteral("az áthelyezés közben %1 új sor került bele, ezért a tábla megmaradt")
                            .arg(left));
                kdTemp.setSql(QStringLiteral("drop table ") + table);
                kdTemp.execute();
            },
            {});
    } catch (const std::exception& e) {
        move.result = TableMove::Result::NotDropped;
        move.error = db::errorText(e);
    }
    try {
        kdTemp.setSql(QStringLiteral("set generator ") + key + QStringLiteral(" to ") +
                      QString::number(counter));
        kdTemp.execute();
    } catch (const std::exception&) {
        // A missing generator is no reason to stop: the rows and the ids entry are in place.
    }
    return move;
}

RelocationRun Athelyezes(TdmDorvak& dm, const QString& database, const QString& archivedatabas,
                         DatabaseState& state, const RelocationStatus& status,
                         const RelocationOptions& options)
{
    RelocationRun run;
    if (database.isEmpty() || archivedatabas.isEmpty()) {
        ui::dialogs().information(QStringLiteral("Valamelyik adatbázis nincs megadva!"));
        return run;
    }
    if (databaseFileMissing(database)) {
        requireLocalPlace(database, PlaceNeed::Folder, QStringLiteral("Az áthelyezés"),
                          QStringLiteral("az aktív adatbázis"));
        if (finishCutShortRebuild(dm, database, run))
            return run;
    }
    // The backup and the old file lie beside the active database; nothing lies beside the other.
    requireLocalPlace(database, PlaceNeed::File, QStringLiteral("Az áthelyezés"),
                      QStringLiteral("az aktív adatbázis"));
    // Another spelling, "..", a symbolic or a hard link of a local file.
    if (database == archivedatabas || os::sameFile(database, archivedatabas)) {
        refuse(database, archivedatabas);
        return run;
    }
    // A folder without the room stops the run before its first row.
    relocationRoom(database, archivedatabas).check();
    // What a crashed earlier run left in limbo and this one finished.
    QStringList finished;
    // Whatever ends the run from here on, its error is followed by what became of every table.
    try {
        PairScope pair{dm};
        connectRelocationPair(dm, database, archivedatabas);
        // An alias, a remote server's path: the server knows.
        if (pairIsOneDatabase(dm)) {
            refuse(database, archivedatabas);
            return run;
        }
        // A run killed between the two phases of a table's commit left that move in limbo on
        // both databases, or on one of them: it is finished as the other database decided, so
        // no row stays stuck and none moves twice.
        finished = dm.FinishLimboThrough(serviceTarget(dm), database, archivedatabas);
        if (dm.memoAthelyezesSink)
            for (const QString& line : finished)
                dm.memoAthelyezesSink->append(line);
        if (programHoldsActive(dm)) {
            dm.ADODisconnection();
            state.disconnected = true;
        }
        run.started = true;
        for (const QString& table : relocationTables()) {
            try {
                os::throwIfStopRequested(kStoppedRun);
                run.tables.push_back(TablaAthelyezes(dm, table, status, options));
            } catch (const os::StoppedByUser&) {
                TableMove stopped;
                stopped.table = table;
                stopped.error = QStringLiteral("a futás megszakítása miatt mindkét adatbázisban változatlan");
                run.tables.push_back(stopped);
                run.stopped = true;
                break;
            }
        }
    } catch (const std::exception& e) {
        db::rethrowWithText(e, db::errorText(e) + tableLines(run.tables));
    }
    if (run.stopped) {
        sayInMemo(dm, kStoppedRun);
        showStopped(run, QStringLiteral("Az aktív adatbázis nem lett újraépítve: ") + database);
        return run;
    }

    const QString backupFile = relocationBackupFile(database);
    const QString oldFile = relocationOldFile(database);
    try {
        backupReduced(dm, database, backupFile);
        // Asked for as the backup ended: no restore will read it, so it goes as a stopped one's.
        if (os::StopRequest::requested()) {
            os::removeFile(backupFile);
            run.stopped = true;
        }
    } catch (const os::StoppedByUser&) {
        // The server's job has ended and its file is gone.
        run.stopped = true;
    } catch (const std::exception& e) {
        db::rethrowWithText(e, db::errorText(e) +
                                   QStringLiteral("\nAz aktív adatbázis mentése nem sikerült, ezért nem lett "
                                                  "újraépítve: %1")
                                       .arg(database) +
                                   tableLines(run.tables));
    }

    if (run.stopped) {
        // Nothing is renamed, nothing restored.
        sayInMemo(dm, kStoppedBackup);
        showStopped(run, QStringLiteral("Az aktív adatbázis mentése leállt, ezért nem lett újraépítve: ") +
                             database);
        return run;
    }
    // From the rename on the rebuild runs to its end: the server reads the backup itself, and
    // nothing ends that restore cleanly.
    os::UnstoppableStep rebuild;
    const os::FileResult renamed = os::renameDatabaseFileWhenFree(
        database, oldFile, options.lockPatience, [](std::chrono::milliseconds step) { ui::waitLive(step); });
    if (!renamed) {
        QString reason = renamed.errorText;
        if (os::heldElsewhere(renamed))
            reason = QStringLiteral("a szerver még nyitva tartja");
        else if (os::entryExists(oldFile))
            reason = QStringLiteral("ezen a néven már van állomány");
        ui::dialogs().error(QStringLiteral("Az aktív adatbázis nem nevezhető át (%1 -> %2): %3\n"
                                           "A táblák áthelyezése megtörtént, de az aktív adatbázis "
                                           "nem lett újraépítve.\nA mentés itt található: %4")
                                .arg(database, oldFile, reason, backupFile) +
                            tableLines(run.tables));
        return run;
    }
    state.movedAway << database;

    if (dm.memoAthelyezesSink) {
        dm.memoAthelyezesSink->clear();
        // The restore's lines replace the backup's, not the word on what was finished.
        for (const QString& line : finished)
            dm.memoAthelyezesSink->append(line);
    }
    try {
        restoreReduced(dm, backupFile, database);
    } catch (const std::exception& e) {
        db::rethrowWithText(e, db::errorText(e) +
                                   QStringLiteral("\nA visszatöltés nem sikerült. Az áthelyezés utáni "
                                                  "adatbázis itt található: %1\nA mentést ez az "
                                                  "állomány tartalmazza: %2")
                                       .arg(oldFile, backupFile) +
                                   tableLines(run.tables));
    }
    state.movedAway.removeOne(database);
    run.rebuilt = true;
    ui::dialogs().information(kDone + tableLines(run.tables));
    return run;
}

} // namespace maintenance
