#include "maintenance/Separation.h"

#include "data/udmDorvak.h"
#include "maintenance/LocalPlace.h"
#include "maintenance/RoomCheck.h"
#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "platform/os/Clock.h"
#include "platform/os/DatabaseFileLock.h"
#include "platform/os/FileOps.h"
#include "platform/os/FolderSpace.h"
#include "platform/os/IniFile.h"
#include "platform/os/LockedCopy.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LiveCall.h"
#include "platform/ui/LiveWait.h"
#include "platform/ui/Memo.h"
#include "useful/uUseful.h"

#include <QCoreApplication>
#include <QVariant>

#include <exception>

namespace maintenance {
namespace {

const QString kNewline = QStringLiteral("\r\n");

QString stamped(const QString& folder, const QString& prefix, const QString& ending)
{
    return JoinPath(folder, prefix + TimeStamp(os::Clock::now()) + ending);
}

/// Why a file operation on a database failed, in words the operator can act on.
QString reason(const os::FileResult& r)
{
    const QString system = QStringLiteral("A rendszer válasza: ") + r.errorText;
    if (os::heldElsewhere(r))
        return QStringLiteral("A fájlt még nyitva tartja egy kapcsolat. ") + system;
    return system;
}

/// Takes the database's lock, waiting (window live) while the server lingers on it.
os::FileResult lockDatabase(os::DatabaseFileLock& lock, const QString& database,
                            std::chrono::milliseconds patience, ui::Memo& memo1)
{
    bool told = false;
    return lock.acquire(database, patience, [&](std::chrono::milliseconds step) {
        if (!told)
            memo1.append(QStringLiteral("Várakozás, amíg a szerver elengedi az adatbázist: ") + database);
        told = true;
        ui::waitLive(step);
    });
}

/// Why a copy failed: a full folder with what is free there (the half-made copy is gone by
/// now, so the room it took counts as free), anything else in the system's words.
QString copyFailure(const os::FileResult& copied, const QString& folder)
{
    return os::isFullCode(copied.code) ? os::folderFullText(folder) : copied.errorText;
}

/// A copy of gigabytes runs on a worker, so the window stays live meanwhile; a stop ends it
/// between two chunks, its partial copy removed.
os::FileResult copyLive(const os::DatabaseFileLock& lock, const QString& to, os::ExistingCopy existing)
{
    os::FileResult result;
    ui::runLive(
        [&](const ui::LinePoster&) {
            result = os::copyHeldFile(lock, to, existing, [] { return os::StopRequest::requested(); });
        },
        {});
    return result;
}

const QString kStopped = QStringLiteral("A szétválasztást megszakította a felhasználó.");

/// A stop before the drop: the copies this run made go, so the main database and its folder are
/// as before, and a new run can make them again. Throws StoppedByUser after the memo's last line.
[[noreturn]] void stopBeforeDrop(ui::Memo& memo1, const QStringList& made)
{
    for (const QString& file : made) {
        if (!os::entryExists(file))
            continue;
        if (const os::FileResult removed = os::removeFile(file); removed)
            memo1.append(QStringLiteral("A másolat törölve: ") + file);
        else
            memo1.append(QStringLiteral("A másolat nem törölhető (%1): %2").arg(removed.errorText, file));
    }
    memo1.append(QStringLiteral("A fő adatbázis nem változott."));
    memo1.append(kStopped);
    throw os::StoppedByUser(kStopped);
}

/// A stop after the drop, before the rebuild: the tables live on in the archive alone, which
/// kd.ini does not name yet; a new run of the separation enters it.
[[noreturn]] void stopAfterDrop(ui::Memo& memo1, const QString& archive)
{
    memo1.append(QStringLiteral("Az IKTS és KEZBBLOB tábla már csak az archiv adatbázisban van: ") + archive);
    memo1.append(QStringLiteral("A fő adatbázis nem lett újraépítve. A szétválasztás újbóli indítása "
                                "bejegyzi az archiv adatbázist a kd.ini-be."));
    memo1.append(kStopped);
    throw os::StoppedByUser(kStopped);
}

/// The parameters of the main connection, aimed at another database file.
QStringList paramsFor(const TdmDorvak& dm, const QString& database)
{
    QStringList params;
    for (const QString& p : dm.fdcnPOSTA.params())
        if (!p.startsWith(QLatin1String("Database="), Qt::CaseInsensitive))
            params << p;
    params << QStringLiteral("Database=") + database;
    return params;
}

/// Rows and the newest record version of a table: a row added, changed or removed after a
/// copy of the database changes one of the two.
struct TableMark
{
    qint64 rows = 0;
    qint64 newest = -1;
    bool operator==(const TableMark&) const = default;
};

TableMark markOf(db::Connection& connection, const QString& table)
{
    db::Query q(&connection);
    q.setSql(QStringLiteral("select count(*), max(rdb$record_version) from ") + table);
    q.open();
    TableMark m{q.value(0).toLongLong(), q.isNull(1) ? -1 : q.value(1).toLongLong()};
    q.close();
    return m;
}

/// Attachments of the main database made by other programs (the server's own excluded).
qint64 foreignAttachments(TdmDorvak& dm)
{
    db::Query q(&dm.fdcnPOSTA);
    q.setSql(QStringLiteral("select count(*) from mon$attachments where mon$system_flag = 0 "
                            "and mon$attachment_id <> current_connection "
                            "and coalesce(mon$remote_pid, -1) <> :pid"));
    q.setParam(QStringLiteral("pid"), QCoreApplication::applicationPid());
    q.open();
    const qint64 n = q.value(0).toLongLong();
    q.close();
    return n;
}

/// Whether the tables may be dropped: nobody else works on the main database, and the
/// attachment tables hold what the archive copy holds. Otherwise the reason, naming the file.
QString whyNotDrop(TdmDorvak& dm, const QString& database, const QString& archive)
{
    if (const qint64 others = foreignAttachments(dm); others > 0)
        return QStringLiteral("Az adatbázishoz más program is kapcsolódik (%1 kapcsolat), a táblák nem "
                              "törölhetők: %2")
            .arg(others)
            .arg(database);
    db::Connection copy(&dm.FDPhysFBDriverLink1);
    copy.setParams(paramsFor(dm, archive));
    for (const QString& table : {QStringLiteral("ikts"), QStringLiteral("kezbblob")}) {
        const TableMark there = markOf(copy, table);
        if (markOf(dm.fdcnPOSTA, table) != there) {
            copy.close();
            return QStringLiteral("A(z) %1 tábla megváltozott a másolat készítése óta, a táblák nem "
                                  "törölhetők: %2")
                .arg(table.toUpper(), database);
        }
    }
    copy.close();
    return {};
}

/// The end of a separation that stopped with the main database whole: where the new copies are.
void stoppedWhole(ui::Memo& memo1, const QString& archive)
{
    memo1.append(QStringLiteral("A szétválasztás leállt, a fő adatbázis nem változott. Az elkészült "
                                "archiv másolat törölhető: ") +
                 archive);
}

/// True when `archive` opens and holds both attachment tables: what a separation stopped after
/// its drop left beside the main database.
bool holdsAttachmentTables(TdmDorvak& dm, const QString& archive)
{
    if (!os::entryExists(archive))
        return false;
    db::Connection there(&dm.FDPhysFBDriverLink1);
    try {
        there.setParams(paramsFor(dm, archive));
        for (const QString& table : {QStringLiteral("ikts"), QStringLiteral("kezbblob")})
            markOf(there, table);
        there.close();
        return true;
    } catch (const std::exception&) {
        there.close();
        return false;
    }
}

/// Writes the archive's place into kd.ini; false (after the box) when it could not.
bool enterArchive(TdmDorvak& dm, const QString& archive)
{
    if (WriteIniValue(dm.iniPath(), QStringLiteral("database"), QStringLiteral("archive_databaseplace"),
                      archive))
        return true;
    ui::dialogs().error(QStringLiteral("A szétválasztás megtörtént, de a kd.ini-be nem sikerült bejegyezni "
                                       "az archiv adatbázist: ") +
                        archive + kNewline + QStringLiteral("A beállítási fájl: ") + dm.iniPath());
    return false;
}

} // namespace

QString separationArchiveName(const QString& database)
{
    return JoinPath(ExtractFolder(database), QStringLiteral("kd_archive.gdb"));
}

bool IsIKTSExist(TdmDorvak& dm)
{
    if (!dm.bConnection)
        return false;
    try {
        dm.adoqTemp.close();
        dm.adoqTemp.setSql(QStringLiteral("select ikts_id from ikts where ikts_id=1"));
        dm.adoqTemp.open();
        dm.adoqTemp.close();
        return true;
    } catch (const std::exception&) {
        dm.adoqTemp.close();
        return false;
    }
}

bool DropIKTS(TdmDorvak& dm, QString* failure, int lockTimeoutSeconds)
{
    if (!dm.bConnection)
        return false;
    if (!dm.adoqTemp.connection())
        dm.adoqTemp.setConnection(&dm.fdcnPOSTA);
    // A prepared statement on a table keeps it in use: the drop's commit would fail.
    dm.adoqTemp.close();
    dm.adoqTemp2.close();
    try {
        db::Connection& main = *dm.adoqTemp.connection();
        if (main.inTransaction())
            main.commit();
        // A table another attachment has in use would make a plain wait last for ever.
        db::TransactionOptions options = main.transactionOptions();
        options.wait = true;
        options.lockTimeout = lockTimeoutSeconds;
        db::Transaction tx(main, options);
        dm.adoqTemp.setTransaction(&tx);
        dm.adoqTemp.setSql(QStringLiteral("drop table ikts"));
        dm.adoqTemp.execute();
        dm.adoqTemp.setSql(QStringLiteral("drop table kezbblob"));
        dm.adoqTemp.execute();
        tx.commit();
        dm.adoqTemp.setTransaction(nullptr);
        return true;
    } catch (const std::exception& e) {
        dm.adoqTemp.setTransaction(nullptr);
        if (failure)
            *failure = db::errorText(e);
        return false;
    }
}

bool Szetvalasztas(TdmDorvak& dm, ui::Memo& memo1, DatabaseState& state,
                   std::chrono::milliseconds lockPatience)
{
    ui::Dialogs& boxes = ui::dialogs();
    memo1.clear();
    // The copies, the backup and the old file all lie beside the main database.
    requireLocalPlace(dm.databaseplace, PlaceNeed::File, QStringLiteral("A szétválasztás"),
                      QStringLiteral("a fő adatbázis"));
    // Two whole copies, then the reduced database's backup and rebuilt copy, all beside it (its
    // old file is only renamed); the reduced one is counted at its full size.
    {
        const QString place = dm.databaseplace;
        RoomNeed need;
        need.add(ExtractFolder(place), 2 * databaseBytes(place)).backup(place, ExtractFolder(place));
        need.rebuiltCopy(place).check();
    }
    // Its last step names the archive in kd.ini, after the tables have been dropped: a path the
    // file can't hold must stop it before anything is copied.
    if (const QString refused =
            os::IniFile(dm.iniPath())
                .cannotHold(QStringLiteral("database"), QStringLiteral("archive_databaseplace"),
                            separationArchiveName(dm.databaseplace));
        !refused.isEmpty()) {
        boxes.error(QStringLiteral("A szétválasztás nem indult el: ") + refused);
        return false;
    }
    memo1.append(QStringLiteral("IKTS tábla ellenőrzése"));
    if (!IsIKTSExist(dm)) {
        // An earlier separation stopped after its drop (killed, say) before kd.ini named its
        // archive: the tables are there, only the entry is missing.
        const QString archive = separationArchiveName(dm.databaseplace);
        if (dm.archive_databasePlace == dm.databaseplace && holdsAttachmentTables(dm, archive)) {
            memo1.append(QStringLiteral("Egy korábbi, félbeszakadt szétválasztás archiv adatbázisa "
                                        "tartalmazza az IKTS és KEZBBLOB táblát: ") +
                         archive);
            if (!enterArchive(dm, archive))
                return true;
            memo1.append(QStringLiteral("Az archiv adatbázis bejegyezve a kd.ini-be: ") + archive);
            boxes.information(QStringLiteral(
                "A szétválasztás megtörtént. A kd.ini-ben az archiv adatbázis bejegyzésre került!"));
            return true;
        }
        boxes.information(QStringLiteral("Nem sikerült megnyitni az IKTS táblát, a folyamat leáll."));
        return false;
    }
    memo1.append(QStringLiteral("IKTS tábla létezik"));
    // A copy: the data module's field is read again by every connection below.
    const QString database = dm.databaseplace;
    const QString folder = ExtractFolder(database);
    dm.ADODisconnection();
    state.disconnected = true;

    memo1.append(QStringLiteral("Adatbázis másolat készítése"));
    const QString safety = stamped(folder, QStringLiteral("div_kd_mentes"), QStringLiteral(".gdb"));
    const QString archive = separationArchiveName(database);
    {
        // Both copies come from one state of the file, which no server has open meanwhile.
        os::DatabaseFileLock lock;
        if (const os::FileResult locked = lockDatabase(lock, database, lockPatience, memo1); !locked) {
            if (os::heldElsewhere(locked)) {
                memo1.append(QStringLiteral("Az adatbázist még nyitva tartja egy kapcsolat, ezért nem "
                                            "készült másolat: ") +
                             database);
            } else {
                memo1.append(locked.errorText);
                memo1.append(QStringLiteral("Az adatbázis nem másolható: ") + database);
            }
            return false;
        }
        if (const os::FileResult copied = copyLive(lock, safety, os::ExistingCopy::Replace); !copied) {
            if (os::StopRequest::requested())
                stopBeforeDrop(memo1, {});
            memo1.append(copyFailure(copied, folder));
            memo1.append(QStringLiteral("A biztonsági másolat nem készült el: ") + safety);
            return false;
        }
        if (os::entryExists(archive)) {
            memo1.append(QStringLiteral("Az archiv adatbázis már létezik, nem írjuk felül: ") + archive);
            return false;
        }
        memo1.append(QStringLiteral("Archiv adatbázis másolása: ") + archive);
        if (const os::FileResult copied = copyLive(lock, archive, os::ExistingCopy::Refuse); !copied) {
            if (os::StopRequest::requested())
                stopBeforeDrop(memo1, {safety});
            memo1.append(copyFailure(copied, folder));
            memo1.append(QStringLiteral("Az archiv adatbázis nem készült el: ") + archive);
            return false;
        }
    }
    memo1.append(QStringLiteral("Az archiv adatbázis elkészült: ") + archive);

    // Its errors end the separation; its boxes are those of start-up.
    state.disconnected = false;
    dm.ADOConnection();
    if (const QString why = whyNotDrop(dm, database, archive); !why.isEmpty()) {
        memo1.append(why);
        stoppedWhole(memo1, archive);
        return false;
    }
    // The last point where the main database can be left whole.
    if (os::StopRequest::requested())
        stopBeforeDrop(memo1, {archive, safety});
    QString dropFailure;
    bool dropped = false;
    {
        // Once it has begun, the drop is not taken back.
        os::UnstoppableStep drop;
        dropped = DropIKTS(dm, &dropFailure);
    }
    if (!dropped) {
        memo1.append(QStringLiteral("Az IKTS és KEZBBLOB tábla törlése nem sikerült: ") + dropFailure);
        stoppedWhole(memo1, archive);
        return false;
    }
    memo1.append(QStringLiteral("Az IKTS és KEZBBLOB tábla törölve: ") + database);

    const QString backup = stamped(folder, QStringLiteral("div_dorvak"), QStringLiteral(".gbk"));
    ServiceProgress written;
    try {
        written = backupWithProgress(dm, database, backup);
    } catch (const os::StoppedByUser&) {
        // The server's job has ended and its file is gone.
        stopAfterDrop(memo1, archive);
    }
    if (os::StopRequest::requested()) {
        // Asked for as the backup ended: the backup is complete, but nothing uses it.
        os::removeFile(backup);
        memo1.append(QStringLiteral("A mentést megszakította a felhasználó."));
        stopAfterDrop(memo1, archive);
    }
    // The restore reads the backup on the server, where nothing can end it cleanly; the rename
    // before it and the kd.ini entry after it are quick.
    os::UnstoppableStep rebuild;
    dm.ADODisconnection();
    state.disconnected = true;

    const QString oldFile = stamped(folder, QStringLiteral("div_posta"), QStringLiteral("_old.gdb"));
    os::FileResult moved;
    {
        os::DatabaseFileLock lock;
        moved = lockDatabase(lock, database, lockPatience, memo1);
        if (moved)
            moved = lock.moveTo(oldFile);
    }
    if (!moved) {
        // The box carries the system's code alone; where everything is goes to the log first.
        memo1.append(QStringLiteral("Nem sikerült az adatbázis átnevezése:") + database);
        memo1.append(reason(moved));
        memo1.append(QStringLiteral("Az ikts és kezbblob tábla az archiv adatbázisban van: ") + archive);
        memo1.append(QStringLiteral("A mentés: ") + backup);
        boxes.message(QStringLiteral("Posta.gdb rename failed with error : ") + QString::number(moved.code));
        return false;
    }
    state.movedAway << database;
    restoreVerified(dm, backup, database, written, oldFile);
    state.movedAway.removeOne(database);

    if (!enterArchive(dm, archive))
        return true;
    boxes.information(
        QStringLiteral("A szétválasztás megtörtént. A kd.ini-ben az archiv adatbázis bejegyzésre került!"));
    return true;
}

} // namespace maintenance
