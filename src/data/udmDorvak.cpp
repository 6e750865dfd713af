#include "data/udmDorvak.h"

#include "data/KdIni.h"
#include "data/MissingDatabase.h"
#include "platform/db/ErrorSentences.h"
#include "platform/db/fb/FbLimbo.h"
#include "platform/db/fb/FbService.h"
#include "platform/os/DatabaseFileLock.h"
#include "platform/os/FileOps.h"
#include "platform/os/FolderSpace.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LiveCall.h"
#include "platform/ui/LiveWait.h"
#include "platform/ui/Memo.h"
#include "useful/uUseful.h"

#include <QDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

TdmDorvak* dmDorvak = nullptr;

namespace {

// The memo's line for a killed run's temporary file that a start or a job removed.
const QString kRemovedTemporary =
    QStringLiteral("Egy félbeszakadt korábbi futás ideiglenes állománya törölve: ");
// A killed run's temporary file that the server still has open or still writes.
const QString kHeldTemporary =
    QStringLiteral("Egy korábbi futás ideiglenes állományát még használja a szerver, ezért maradt: ");

} // namespace

namespace {

const QString kDatabase = QStringLiteral("database");

} // namespace

TdmDorvak::TdmDorvak(const QString& programFolder) : m_programFolder(programFolder)
{
    // The main connection: every statement in a transaction of its own, read committed,
    // waiting on lock conflicts.
    fdcnPOSTA.setTransactionOptions({db::TransactionOptions::Isolation::ReadCommitted, true, 0});
    // The pair the relocation and the statistics use: no character set, so bytes pass unchanged.
    const QStringList pairDefaults{QStringLiteral("DriverID=FB"), QStringLiteral("CharacterSet=NONE"),
                                   QStringLiteral("User_Name=sysdba"),
                                   QStringLiteral("Password=") + QStringLiteral(DORVAK_DEFAULT_PASSWORD)};
    fdcnKD.setParams(pairDefaults);
    fdcnMELLEKLET.setParams(pairDefaults);

    adoqLOGT.setSql(QStringLiteral("Select * from logt order by logt_id desc"));
    // The two log grids only read, rows as they scroll: no commit of an operation on the
    // connection ends their cursors.
    adoqLOGT.setReadOnlyCursor(true);
    adoqUPDF.setSql(QStringLiteral("select * from updf order by updf_status, updf_filename"));
    // The page's list only reads: no commit of an upload or rollback on the connection ends it.
    adoqUPDF.setReadOnlyCursor(true);
    adotUPDF.setTableName(QStringLiteral("UPDF"));
    fdqrSLOG.setSql(QStringLiteral("Select * from slog order by slog_timestamp desc"));
    fdqrSLOG.setReadOnlyCursor(true);
}

TdmDorvak::~TdmDorvak()
{
    DataModuleDestroy();
    if (dmDorvak == this)
        dmDorvak = nullptr;
}

void TdmDorvak::DataModuleCreate()
{
    ADOConnection();
}

void TdmDorvak::DataModuleDestroy()
{
    adocKD.close();
}

QString TdmDorvak::iniPath() const
{
    return JoinPath(m_programFolder, QStringLiteral("kd.ini"));
}

QString TdmDorvak::readSettings()
{
    const KdIni ini(iniPath());
    if (QString problem = ini.problem(); !problem.isEmpty())
        return problem;
    password = DecodePassword(
        ini.readString(kDatabase, QStringLiteral("password"), QStringLiteral(DORVAK_DEFAULT_PASSWORD)));
    dbtype = ini.readString(kDatabase, QStringLiteral("dbtype"), QStringLiteral("FB"));
    vendorlib = ini.readString(kDatabase, QStringLiteral("vendorlib"), QString());
    OSAuthent = ini.readString(kDatabase, QStringLiteral("OSAuthent"), QStringLiteral("F"));
    const QString portText = ini.readString(kDatabase, QStringLiteral("port"), QString());
    const QString encrypt = ini.readString(kDatabase, QStringLiteral("encrypt"), QString());
    // MSSQL mode reaches its server through an ODBC driver (FreeTDS unless a data source of the
    // machine's ODBC settings is named here).
    odbcdatasource = ini.readString(kDatabase, QStringLiteral("odbcdatasource"), QString()).trimmed();
    user_name = ini.readString(kDatabase, QStringLiteral("user_name"), QStringLiteral("sysdba"));
    servername = ini.readString(kDatabase, QStringLiteral("servername"), QStringLiteral("localhost"));
    databaseplace = ini.readString(kDatabase, QStringLiteral("databaseplace"), QString());
    archive_databasePlace = ini.readString(kDatabase, QStringLiteral("archive_databasePlace"), QString());
    if (archive_databasePlace.isEmpty())
        archive_databasePlace = databaseplace;
    port = portText.isEmpty() ? QStringLiteral("3050") : portText;
    m_encrypt = encrypt;
    return {};
}

bool TdmDorvak::ADOConnection()
{
    bool result = false;
    // A kd.ini that is there but is no settings file is named as such, not taken for a
    // missing database place.
    if (const QString problem = readSettings(); !problem.isEmpty()) {
        ui::dialogs().error(problem);
        return false;
    }

    if (dbtype.compare(QLatin1String("FB"), Qt::CaseInsensitive) == 0) {
        // A half-restored copy of a killed run would stay for ever when the database itself is
        // set aside and no operation can start: it goes at every start.
        for (const QString& line : removeLeftTemporaries())
            if (Memo1Sink)
                Memo1Sink->append(line);
        connectFirebird(port);
    } else if (dbtype.compare(QLatin1String("MSSQL"), Qt::CaseInsensitive) == 0)
        connectMsSql(m_encrypt);

    buildOleDbStrings();

    adocKD.close();
    try {
        adocKD.open();
        result = true;
        bConnection = true;
    } catch (const std::exception& e) {
        ui::dialogs().error(QStringLiteral("Hiba!: ") + databaseErrorText(*this, e));
    }

    adocArchive.close();
    try {
        adocArchive.open();
        result = true;
        bConnection = true;
    } catch (const std::exception&) {
        // The archive's second connection is optional: its failure is not reported.
    }

    bConnection = true;
    return result;
}

void TdmDorvak::connectFirebird(const QString& portText)
{
    fdcnPOSTA.clearParams();
    FDPhysFBDriverLink1.setVendorLib(vendorlib);
    const QStringList common{QStringLiteral("Password=") + password, QStringLiteral("User_Name=") + user_name,
                             QStringLiteral("CharacterSet=WIN1250"), QStringLiteral("server=") + servername,
                             QStringLiteral("Protocol=ipTCPIP"),     QStringLiteral("Port=") + portText,
                             QStringLiteral("SQLDialect=3")};
    fdcnPOSTA.setParams(
        QStringList{QStringLiteral("DriverID=") + dbtype, QStringLiteral("Database=") + databaseplace} +
        common);
    try {
        fdcnPOSTA.open();
    } catch (const std::exception& e) {
        ui::dialogs().message(QStringLiteral("Fő adatbázis hiba:") + databaseErrorText(*this, e));
    }
    if (!fdcnPOSTA.isOpen())
        return;
    fdcnArchive.setParams(QStringList{QStringLiteral("DriverID=") + dbtype,
                                      QStringLiteral("Database=") + archive_databasePlace} +
                          common);
    try {
        fdcnArchive.open();
    } catch (const std::exception& e) {
        // A failure here leaves the routine; a missing file is named, not the server's words.
        db::rethrowWithText(e, databaseErrorText(*this, e));
    }
}

void TdmDorvak::connectMsSql(const QString& encrypt)
{
    vendorlib = QStringLiteral("n.a.");
    auto paramsFor = [&](const QString& database) {
        QStringList p{QStringLiteral("DRIVERID=MSSQL"), QStringLiteral("database=") + database,
                      QStringLiteral("server=") + servername};
        if (OSAuthent == QLatin1String("T"))
            p << QStringLiteral("OSAuthent=Yes");
        else
            p << QStringLiteral("User_Name=") + user_name << QStringLiteral("password=") + password;
        p << QStringLiteral("MARS=Yes");
        if (encrypt == QLatin1String("T"))
            p << QStringLiteral("Encrypt=Yes");
        if (!odbcdatasource.isEmpty())
            p << QStringLiteral("ODBCDataSource=") + odbcdatasource;
        return p;
    };
    fdcnPOSTA.setParams(paramsFor(databaseplace));
    fdcnPOSTA.open();
    fdcnArchive.setParams(paramsFor(archive_databasePlace));
    fdcnArchive.open();
}

void TdmDorvak::buildOleDbStrings()
{
    // Only the exact capital spellings build the strings; otherwise they keep what an earlier
    // run made.
    if (dbtype == QLatin1String("FB")) {
        auto fb = [&](const QString& database) {
            return QStringLiteral("Provider=MSDASQL.1;OLE DB Services = -2; Extended Properties=\"") +
                   QStringLiteral("Driver={Firebird/InterBase(r) driver};PWD=") + password +
                   QStringLiteral(";UID=SYSDBA;Charset=WIN1250;Dialect=3;Pooling=true;Dbname=") + servername +
                   QLatin1Char(':') + database + QLatin1Char('"');
        };
        auto target = [&](const QString& database) {
            return db::OleDbTarget{db::OleDbTarget::Engine::Firebird,
                                   servername,
                                   port,
                                   database,
                                   QStringLiteral("SYSDBA"),
                                   password,
                                   QStringLiteral("WIN1250"),
                                   QStringLiteral("3")};
        };
        sConnection = fb(databaseplace);
        sArchive_Connection = fb(archive_databasePlace);
        adocKD.setConnectionString(sConnection, target(databaseplace));
        adocArchive.setConnectionString(sArchive_Connection, target(archive_databasePlace));
    } else if (dbtype == QLatin1String("MSSQL")) {
        auto ms = [&](const QString& database) {
            return QStringLiteral("Provider=MSOLEDBSQL;Server=") + servername + QStringLiteral(";Database=") +
                   database + QStringLiteral(";User Id=") + user_name + QStringLiteral(";Password=") +
                   password + QLatin1Char(';');
        };
        auto target = [&](const QString& database) {
            return db::OleDbTarget{db::OleDbTarget::Engine::MsSql,
                                   servername,
                                   QString(),
                                   database,
                                   user_name,
                                   password,
                                   QString(),
                                   QString(),
                                   odbcdatasource};
        };
        sConnection = ms(databaseplace);
        sArchive_Connection = ms(archive_databasePlace);
        adocKD.setConnectionString(sConnection, target(databaseplace));
        adocArchive.setConnectionString(sArchive_Connection, target(archive_databasePlace));
    }
}

QStringList TdmDorvak::removeLeftTemporaries()
{
    QStringList folders;
    for (const QString& database : {databaseplace, archive_databasePlace}) {
        const QString folder = ExtractFolder(database);
        // An alias or a remote path is the server's: nothing of ours lies beside it here.
        if (!folder.isEmpty() && QDir::isAbsolutePath(database) && !folders.contains(folder))
            folders << folder;
    }
    QStringList lines;
    const auto until = std::chrono::steady_clock::now() + deadJobPatience;
    bool told = false;
    for (const QString& folder : folders) {
        for (;;) {
            QStringList held;
            for (const QString& removed : os::removeDeadTemporaries(folder, &held, &ui::waitLive))
                lines << kRemovedTemporary + removed;
            if (held.isEmpty())
                break;
            if (std::chrono::steady_clock::now() >= until) {
                for (const QString& file : held)
                    lines << kHeldTemporary + file;
                break;
            }
            if (!told)
                for (const QString& file : held)
                    lines << QStringLiteral("Várakozás, amíg a szerver befejezi egy korábbi futás "
                                            "feladatát: ") +
                                 file;
            told = true;
            ui::waitLive(std::chrono::milliseconds(200));
        }
    }
    return lines;
}

void TdmDorvak::ADODisconnection()
{
    adoqTemp.close();
    if (adocKD.inTransaction())
        adocKD.commit();
    if (adocArchive.inTransaction())
        adocArchive.commit();
    adocKD.setKeepConnection(false);
    adocKD.close();
    adocArchive.close();
    fdcnPOSTA.close();
    fdcnArchive.close();
    // An operation that stopped by an error may not have closed its pair; left open, it keeps
    // the database file held for the next operation that must move it.
    closePair();
    if (adocKD.isOpen())
        ui::dialogs().message(QStringLiteral("Open"));
    if (adocKD.isConnected())
        ui::dialogs().message(QStringLiteral("Disconnect error!"));
}

void TdmDorvak::closePair() noexcept
{
    fdtbKD.close();
    fdtbMELLEKLET.close();
    fdqrKDTemp.close();
    fdqrKDTemp2.close();
    fdqrMELLEKLETTemp.close();
    fdqrMELLEKLETTemp2.close();
    fdcnKD.close();
    fdcnMELLEKLET.close();
}

namespace {

/// The service manager of the machine that holds the database files, reached over TCP/IP.
db::ServiceTarget localServiceManager(const TdmDorvak& dm, const db::DriverLink& link)
{
    return {QStringLiteral("localhost"), dm.port, QStringLiteral("sysdba"), dm.password, link.vendorLib()};
}

void appendTo(ui::Memo* memo, const QString& line)
{
    if (memo)
        memo->append(line);
}

/// Removes what a failed job left under its temporary name (the name was free before the job,
/// so whatever stands there now is the job's own). Empty, or a line saying what could not be
/// removed.
QString removeLeftOver(const QString& temporary)
{
    if (!os::entryExists(temporary))
        return {};
    const os::FileResult removed = os::removeFile(temporary);
    if (removed)
        return {};
    return QStringLiteral("A félbemaradt ideiglenes állomány nem törölhető (%1): %2")
        .arg(temporary, removed.errorText);
}

/// A killed run's half-written backups and half-restored databases beside `file` go before a
/// new job starts, each said in the operation's memo; one the server still works on stays
/// (the new job's names never meet it), and the memo says so.
void sayRemovedTemporaries(const QString& file, const db::ServiceLineCallback& onLine)
{
    QStringList held;
    const QStringList removed = os::removeDeadTemporaries(ExtractFolder(file), &held, &ui::waitLive);
    if (!onLine)
        return;
    for (const QString& name : removed)
        onLine(kRemovedTemporary + name);
    for (const QString& name : held)
        onLine(kHeldTemporary + name);
}

/// Throws the error `e` again, its kind and code kept, with `extra` as a further line.
[[noreturn]] void rethrowWith(const std::exception& e, const QString& extra)
{
    if (extra.isEmpty())
        throw;
    db::rethrowWithText(e, db::errorText(e) + QLatin1Char('\n') + extra);
}

/// A job of the server that wrote into `file`'s folder failed: when the folder ran full, the
/// operator reads that first (the server's own text follows), then `extra`. The folder counts
/// as full when the server said so, or when next to nothing is left there now (measured before
/// the job's left-over is removed).
[[noreturn]] void rethrowWriteFailure(const std::exception& e, const QString& file, bool fullNow,
                                      const QString& extra)
{
    if (!db::ranOutOfRoom(e) && !fullNow)
        rethrowWith(e, extra);
    QString text = os::folderFullText(ExtractFolder(file)) + QLatin1Char('\n') +
                   db::withErrorSentence(db::errorText(e), db::ErrorKind::DiskFull);
    if (!extra.isEmpty())
        text += QLatin1Char('\n') + extra;
    db::rethrowWithText(e, text);
}

/// A connection of its own to `database` as the service manager's user, for the monitoring
/// tables; closed again when `use` returns.
void withMonitor(TdmDorvak& dm, const db::ServiceTarget& target, const QString& database,
                 const std::function<void(db::Connection&)>& use)
{
    db::Connection monitor(&dm.FDPhysFBDriverLink1);
    monitor.setParams({QStringLiteral("DriverID=FB"), QStringLiteral("Database=") + database,
                       QStringLiteral("User_Name=") + target.user,
                       QStringLiteral("Password=") + target.password, QStringLiteral("CharacterSet=NONE"),
                       QStringLiteral("server=") + target.host, QStringLiteral("Protocol=ipTCPIP"),
                       QStringLiteral("Port=") + target.port});
    use(monitor);
    monitor.close();
}

/// A backup that ends early (a truncated file) ends the server's restore without an error, and
/// leaves the new database shut down: only a database that is online is complete.
void checkRestoredOnline(TdmDorvak& dm, const db::ServiceTarget& target, const QString& database,
                         const QString& backupFile)
{
    int shutdownMode = -1;
    withMonitor(dm, target, database, [&](db::Connection& check) {
        db::Query q(&check);
        q.setSql(QStringLiteral("select mon$shutdown_mode from mon$database"));
        q.open();
        shutdownMode = q.value(0).toInt();
        q.close();
    });
    if (shutdownMode != 0)
        throw std::runtime_error(
            QStringLiteral("A visszatöltés nem fejeződött be: a mentési állomány hiányos vagy sérült: %1")
                .arg(backupFile)
                .toStdString());
}

/// The number of a fresh attachment to `database`: a job's own attachment, made after it,
/// has a higher one, since attachment numbers only grow. Throws when the database can't be
/// reached.
qint64 attachmentNumber(TdmDorvak& dm, const db::ServiceTarget& target, const QString& database)
{
    qint64 number = 0;
    withMonitor(dm, target, database, [&](db::Connection& monitor) {
        db::Query q(&monitor);
        q.setSql(QStringLiteral("select current_connection from rdb$database"));
        q.open();
        number = q.value(0).toLongLong();
        q.close();
    });
    return number;
}

/// attachmentNumber taken just before a job starts; 0 when it can't be had (every attachment
/// then counts).
qint64 attachmentsBefore(TdmDorvak& dm, const db::ServiceTarget& target, const QString& database)
{
    try {
        return attachmentNumber(dm, target, database);
    } catch (const std::exception&) {
        // The job itself will say why the database can't be reached.
        return 0;
    }
}

/// The attachments of the server's own jobs made after `after`: those without a client
/// process (its id and name are not sent), which a client's has, besides the one asking.
QString serviceJobAttachments(qint64 after)
{
    return QStringLiteral("mon$attachment_id <> current_connection and mon$attachment_id > %1 and "
                          "mon$system_flag = 0 and mon$remote_pid is null and mon$remote_process is null")
        .arg(after);
}

/// Ends the server's backup of `database`: Firebird 3's service manager has no call that
/// cancels a running job, and a job that is read on runs to its end; but the job works
/// through an attachment of its own, and removing that one makes the job fail at its next
/// call, whereupon the server removes its half-written file. The service's attachment is one
/// without a client process (its id and name are not sent), which a client's has, made after
/// `after`: another administrator's job that was running before ours is left alone.
void endServiceAttachments(TdmDorvak& dm, const db::ServiceTarget& target, const QString& database,
                           qint64 after)
{
    withMonitor(dm, target, database, [&](db::Connection& monitor) {
        monitor.executeSql(QStringLiteral("delete from mon$attachments where ") +
                           serviceJobAttachments(after));
    });
}

} // namespace

bool TdmDorvak::BackupDatabase(const QString& filenamefrom, const QString& filenameto, ui::Memo* memo1,
                               ExistingBackup existing, const db::ServiceLineCallback& onLine)
{
    Q_UNUSED(memo1); // the lines always go to Memo1
    BackupThrough(localServiceManager(*this, FDPhysFBDriverLink1), filenamefrom, filenameto, existing,
                  [&](const QString& line) {
                      ibbsKDProgress(line);
                      if (onLine)
                          onLine(line);
                  });
    return true;
}

void TdmDorvak::BackupThrough(const db::ServiceTarget& target, const QString& filenamefrom,
                              const QString& filenameto, ExistingBackup existing,
                              const db::ServiceLineCallback& onLine)
{
    // A blank name goes to the server as it is, which refuses it.
    const bool named = !filenameto.trimmed().isEmpty();
    if (named && existing == ExistingBackup::Refuse && os::entryExists(filenameto))
        throw std::runtime_error(
            QStringLiteral("A mentés nem indult el, mert a mentési állomány már létezik: %1")
                .arg(filenameto)
                .toStdString());
    if (named)
        sayRemovedTemporaries(filenameto, onLine);
    // The server writes the file itself (on an installed system as its own user), so the
    // temporary name lies in the same folder.
    const QString temporary = named ? os::temporarySibling(filenameto) : filenameto;
    // Set on the worker just before the job starts; only the job's stop, on that thread, reads it.
    qint64 before = 0;
    db::BackupOptions options;
    options.setDatabase(filenamefrom)
        .setBackupFiles({temporary})
        .setVerbose(true)
        .setStop({[] { return os::StopRequest::requested(); },
                  [&] { endServiceAttachments(*this, target, filenamefrom, before); }});
    try {
        // The connections go on the worker too: a slow login must not freeze the window.
        ui::runLive(
            [&](const ui::LinePoster& post) {
                before = attachmentsBefore(*this, target, filenamefrom);
                db::FbService::backup(target, options, post);
            },
            [&](const QString& line) {
                if (onLine)
                    onLine(line);
            });
    } catch (const os::StoppedByUser&) {
        // The server's job has ended: what it left of the file goes, and nothing is renamed.
        const QString left = named ? removeLeftOver(temporary) : QString();
        throw os::StoppedByUser(QStringLiteral("A mentést megszakította a felhasználó.") +
                                (left.isEmpty() ? QString() : QLatin1Char('\n') + left));
    } catch (const std::exception& e) {
        if (!named)
            throw;
        const bool fullNow = os::looksFull(ExtractFolder(temporary));
        rethrowWriteFailure(e, temporary, fullNow, removeLeftOver(temporary));
    }
    if (!named)
        return;
    const os::FileResult renamed = existing == ExistingBackup::Replace
                                       ? os::replaceFile(temporary, filenameto)
                                       : os::renameFile(temporary, filenameto);
    if (!renamed)
        // The backup itself is good: it stays where it is, and the message says where.
        throw std::runtime_error(QStringLiteral("A mentés elkészült, de nem kaphatta meg a nevét (%1): %2\n"
                                                "A mentés itt található: %3")
                                     .arg(filenameto, renamed.errorText, temporary)
                                     .toStdString());
}

bool TdmDorvak::RestoreDatabase(const QString& filenamefrom, const QString& filenameto, ui::Memo* memo1,
                                const db::ServiceLineCallback& onLine)
{
    Q_UNUSED(memo1);
    const QString temporary = RestoreToTemporary(filenamefrom, filenameto, onLine);
    if (!filenameto.trimmed().isEmpty())
        PlaceRestoredDatabase(temporary, filenameto);
    return true;
}

QString TdmDorvak::RestoreToTemporary(const QString& filenamefrom, const QString& filenameto,
                                      const db::ServiceLineCallback& onLine, BackupSource source)
{
    return RestoreToTemporaryThrough(
        localServiceManager(*this, FDPhysFBDriverLink1), filenamefrom, filenameto,
        [&](const QString& line) {
            ibrsKDProgress(line);
            if (onLine)
                onLine(line);
        },
        source);
}

QString TdmDorvak::RestoreToTemporaryThrough(const db::ServiceTarget& target, const QString& filenamefrom,
                                             const QString& filenameto, const db::ServiceLineCallback& onLine,
                                             BackupSource source)
{
    const bool named = !filenameto.trimmed().isEmpty();
    // The server's own refusal ("use the -REP switch") means nothing to the operator.
    if (named && os::entryExists(filenameto))
        throw std::runtime_error(
            QStringLiteral("A visszatöltés nem indult el, mert az adatbázis állomány már létezik: %1")
                .arg(filenameto)
                .toStdString());
    if (named)
        sayRemovedTemporaries(filenameto, onLine);
    // Until it is complete the database lies under a name nobody opens, so a failed or killed
    // restore never leaves a half-made, shut-down database under the live name.
    const QString temporary = named ? os::temporarySibling(filenameto) : filenameto;
    db::RestoreOptions options;
    options.setBackupFiles({filenamefrom})
        .setDatabase(temporary)
        .setVerbose(true)
        .setStreamed(source == BackupSource::Outside);
    // Only a restore fed from here can be stopped: its feed ends, and with it the server's job.
    if (source == BackupSource::Outside)
        options.setStop({[] { return os::StopRequest::requested(); }, {}});
    try {
        // The check connects on the worker as well: a slow login must not freeze the window.
        ui::runLive(
            [&](const ui::LinePoster& post) {
                db::FbService::restore(target, options, post);
                if (named)
                    checkRestoredOnline(*this, target, temporary, filenamefrom);
            },
            [&](const QString& line) {
                if (onLine)
                    onLine(line);
            });
    } catch (const os::StoppedByUser&) {
        // The job has ended: its half-made database goes, and nothing takes the target's name.
        const QString left = named ? removeLeftOver(temporary) : QString();
        throw os::StoppedByUser(QStringLiteral("A visszatöltést megszakította a felhasználó.") +
                                (left.isEmpty() ? QString() : QLatin1Char('\n') + left));
    } catch (const std::exception& e) {
        if (!named)
            throw;
        const bool fullNow = os::looksFull(ExtractFolder(temporary));
        rethrowWriteFailure(e, temporary, fullNow, removeLeftOver(temporary));
    }
    return temporary;
}

void TdmDorvak::PlaceRestoredDatabase(const QString& temporary, const QString& filenameto)
{
    const os::FileResult renamed =
        os::renameDatabaseFileWhenFree(temporary, filenameto, restoreLockPatience,
                                       [](std::chrono::milliseconds step) { ui::waitLive(step); });
    if (!renamed) {
        const QString reason =
            os::heldElsewhere(renamed) ? QStringLiteral("a szerver még nyitva tartja") : renamed.errorText;
        // The restored database is complete: it stays, and the message says where.
        throw std::runtime_error(
            QStringLiteral("A visszatöltött adatbázis nem kaphatta meg a nevét (%1): %2\n"
                           "A visszatöltött adatbázis itt található: %3")
                .arg(filenameto, reason, temporary)
                .toStdString());
    }
}

qint64 TdmDorvak::AttachmentBound(const QString& database)
{
    return attachmentNumber(*this, localServiceManager(*this, FDPhysFBDriverLink1), database);
}

void TdmDorvak::WaitForServiceJobsToEnd(const QString& database, qint64 after,
                                        std::chrono::milliseconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    try {
        withMonitor(*this, localServiceManager(*this, FDPhysFBDriverLink1), database,
                    [&](db::Connection& monitor) {
                        for (;;) {
                            db::Query q(&monitor);
                            q.setSql(QStringLiteral("select count(*) from mon$attachments where ") +
                                     serviceJobAttachments(after));
                            q.open();
                            const qint64 left = q.value(0).toLongLong();
                            q.close();
                            if (left == 0 || std::chrono::steady_clock::now() >= until)
                                break;
                            // Monitoring data is a snapshot per transaction: each look is a new statement's
                            // own.
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        }
                    });
    } catch (const std::exception&) {
        // A database that can no longer be reached holds no job of ours either.
    }
}

QString TdmDorvak::ServerVersion()
{
    if (!serverVersionStandIn.isEmpty())
        return serverVersionStandIn;
    const db::ServiceTarget target = localServiceManager(*this, FDPhysFBDriverLink1);
    QString version;
    // An unreachable server may take its time to say so: the window stays live meanwhile.
    ui::runLive([&](const ui::LinePoster&) { version = db::FbService::serverVersion(target); }, {});
    return version;
}

void TdmDorvak::ibbsKDProgress(const QString& line)
{
    appendTo(Memo1Sink, line);
}

void TdmDorvak::ibrsKDProgress(const QString& line)
{
    appendTo(Memo1Sink, line);
}

void TdmDorvak::FDIBBackup1Progress(const QString& line)
{
    appendTo(memoAthelyezesSink, line);
    ui::letEventsThrough();
}

void TdmDorvak::ibrsKD2Progress(const QString& line)
{
    appendTo(memoAthelyezesSink, line);
    ui::letEventsThrough();
}

namespace {

/// The file part of a path as a client attached it: without "host:" or "host/port:" (a single
/// letter before the colon is a Windows drive, not a host).
QString filePart(const QString& attached)
{
    const qsizetype colon = attached.indexOf(QLatin1Char(':'));
    return colon > 1 ? attached.mid(colon + 1) : attached;
}

bool namesDatabase(const db::LimboPart& part, const QString& database)
{
    const QString file = filePart(part.path);
    return file == database || (os::entryExists(database) && os::sameFile(file, database));
}

QString transactionName(const QString& database, qint64 id)
{
    return QStringLiteral("%1, %2. számú tranzakció").arg(database).arg(id);
}

} // namespace

QStringList TdmDorvak::FinishLimbo(const QString& database, const QString& other, LimboScope scope)
{
    return FinishLimboThrough(localServiceManager(*this, FDPhysFBDriverLink1), database, other, scope);
}

QStringList TdmDorvak::FinishLimboThrough(const db::ServiceTarget& target, const QString& database,
                                          const QString& other, LimboScope scope)
{
    const bool two = database != other;
    std::vector<QString> paths{database};
    if (two)
        paths.push_back(other);
    std::vector<std::unique_ptr<db::FbLimbo>> dbs;
    std::vector<std::vector<db::LimboTransaction>> found;
    dbs.push_back(std::make_unique<db::FbLimbo>(target, database));
    found.push_back(dbs.back()->list());
    // Nothing to finish here: the other database is not even opened (it may be one that a
    // later step of the operation reports on its own).
    if (scope == LimboScope::OnlyFirst && found.front().empty())
        return {};
    if (two) {
        dbs.push_back(std::make_unique<db::FbLimbo>(target, other));
        found.push_back(dbs.back()->list());
    }
    const size_t looked = scope == LimboScope::Both ? paths.size() : 1;

    // Everything is decided first; a transaction this program may not finish stops them all.
    struct Decision
    {
        size_t db;
        qint64 id;
        bool commit;
        QString line;
    };
    std::vector<Decision> decisions;
    QStringList stuck;
    std::vector<std::pair<size_t, qint64>> settled; // the other half of one finished on both
    for (size_t here = 0; here < looked; ++here) {
        const size_t there = 1 - here;
        for (const db::LimboTransaction& t : found[here]) {
            if (std::find(settled.begin(), settled.end(), std::make_pair(here, t.id)) != settled.end())
                continue;
            const QString name = transactionName(paths[here], t.id);
            if (t.owned) {
                stuck << name + QStringLiteral(": egy élő kapcsolat még dolgozik vele");
                continue;
            }
            if (t.parts.empty()) {
                stuck << name + QStringLiteral(": nem tudható, mely adatbázisokat érinti");
                continue;
            }
            const db::LimboPart* mine = nullptr;
            const db::LimboPart* theirs = nullptr;
            QStringList strangers;
            for (const db::LimboPart& part : t.parts) {
                if (!mine && namesDatabase(part, paths[here]) && part.transaction == t.id)
                    mine = &part;
                else if (two && !theirs && namesDatabase(part, paths[there]))
                    theirs = &part;
                else
                    strangers << part.path;
            }
            if (!mine || !theirs || !strangers.isEmpty()) {
                if (strangers.isEmpty())
                    for (const db::LimboPart& part : t.parts)
                        strangers << part.path;
                stuck << name + QStringLiteral(": más adatbázisokat is érint: ") +
                             strangers.join(QStringLiteral(", "));
                continue;
            }
            const db::TransactionFate fate = dbs[there]->fate(theirs->transaction);
            switch (fate) {
            case db::TransactionFate::Limbo: {
                const auto other =
                    std::find_if(found[there].begin(), found[there].end(),
                                 [&](const db::LimboTransaction& o) { return o.id == theirs->transaction; });
                if (other != found[there].end() && other->owned) {
                    stuck << transactionName(paths[there], theirs->transaction) +
                                 QStringLiteral(": egy élő kapcsolat még dolgozik vele");
                    continue;
                }
                const QString why = QStringLiteral(" (mindkét adatbázisban függőben volt)");
                decisions.push_back({here, t.id, true,
                                     QStringLiteral("Függő (limbo) tranzakció véglegesítve: ") + name + why});
                decisions.push_back({there, theirs->transaction, true,
                                     QStringLiteral("Függő (limbo) tranzakció véglegesítve: ") +
                                         transactionName(paths[there], theirs->transaction) + why});
                settled.emplace_back(there, theirs->transaction);
                break;
            }
            case db::TransactionFate::Ended:
                // The client's coordinator prepares the parts in their order and then commits them
                // in the same order. A part before this one that left limbo was committed (this
                // one would not have been prepared otherwise); one after it never got prepared,
                // since this one would have been committed before it.
                if (theirs < mine) {
                    decisions.push_back({here, t.id, true,
                                         QStringLiteral("Függő (limbo) tranzakció véglegesítve: ") + name +
                                             QStringLiteral(" (a másik adatbázisban véglegesítették)")});
                } else {
                    decisions.push_back({here, t.id, false,
                                         QStringLiteral("Függő (limbo) tranzakció visszagörgetve: ") + name +
                                             QStringLiteral(" (a másik adatbázisban el sem jutott a "
                                                            "véglegesítésig)")});
                }
                break;
            case db::TransactionFate::Committed:
                decisions.push_back({here, t.id, true,
                                     QStringLiteral("Függő (limbo) tranzakció véglegesítve: ") + name +
                                         QStringLiteral(" (a másik adatbázisban véglegesítették)")});
                break;
            case db::TransactionFate::RolledBack:
                decisions.push_back({here, t.id, false,
                                     QStringLiteral("Függő (limbo) tranzakció visszagörgetve: ") + name +
                                         QStringLiteral(" (a másik adatbázisban visszagörgették)")});
                break;
            case db::TransactionFate::Unknown:
                stuck << name +
                             QStringLiteral(": a másik adatbázisban (%1) nem állapítható meg, mi lett vele")
                                 .arg(paths[there]);
                break;
            }
        }
    }
    if (!stuck.isEmpty())
        throw std::runtime_error(
            (QStringLiteral("Függő (limbo) tranzakció maradt az adatbázisban, amelyet a program nem "
                            "dönthet el, ezért a művelet nem indult el:\n") +
             stuck.join(QLatin1Char('\n')))
                .toStdString());
    QStringList lines;
    for (const Decision& d : decisions) {
        if (d.commit)
            dbs[d.db]->commit(d.id);
        else
            dbs[d.db]->rollback(d.id);
        lines << d.line;
    }
    return lines;
}
