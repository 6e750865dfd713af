#include "maintenance/BackupRestore.h"

#include "data/udmDorvak.h"
#include "maintenance/LocalPlace.h"
#include "maintenance/RoomCheck.h"
#include "platform/db/DbError.h"
#include "platform/os/Clock.h"
#include "platform/os/FileOps.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LiveWait.h"
#include "platform/ui/Memo.h"
#include "useful/uUseful.h"

#include <QDebug>

#include <algorithm>
#include <stdexcept>

namespace maintenance {
namespace {

/// The names and texts that differ between the main and the archive database.
struct RebuildTexts
{
    QString backupPrefix;
    QString oldPrefix;
    QString renameFailed;
    QString done;
};

/// Where the old database and its backup lie now, so the operator knows how to bring the
/// installation back.
QString whereTheFilesAre(const QString& oldFile, const QString& backupFile)
{
    // Both names go into one arg call, which fills the places in a single pass, so a "%2" inside
    // the first path is not taken for a placeholder.
    return QStringLiteral("\nA visszatöltés nem sikerült. A régi adatbázis itt található: %1"
                          "\nA mentést ez az állomány tartalmazza: %2")
        .arg(oldFile, backupFile);
}

/// The restore's error, followed by where the files are.
[[noreturn]] void rethrowRestoreFailure(const std::exception& e, const QString& oldFile,
                                        const QString& backupFile)
{
    db::rethrowWithText(e, db::errorText(e) + whereTheFilesAre(oldFile, backupFile));
}

void appendTo(ui::Memo* memo, const QString& line)
{
    // A null memo drops the line, and the operation goes on.
    if (memo)
        memo->append(line);
}

const QString kBackupStopped = QStringLiteral("A mentést megszakította a felhasználó.");
const QString kRestoreStopped = QStringLiteral("A visszatöltést megszakította a felhasználó.");

/// A stop asked for is honoured here, between two steps: `text` goes to the memo and ends the
/// operation.
void honourStop(TdmDorvak& dm, const QString& text)
{
    if (!os::StopRequest::requested())
        return;
    appendTo(dm.Memo1Sink, text);
    throw os::StoppedByUser(text);
}

/// The rebuild of `database` is undone before its restore: the old file takes its own name
/// again and the backup goes. Where the name cannot be given back, both files stay and the
/// memo says where they are.
[[noreturn]] void stopBeforeRestore(TdmDorvak& dm, const QString& database, const QString& oldFile,
                                    const QString& backupFile, DatabaseState& state)
{
    appendTo(dm.Memo1Sink, kRestoreStopped);
    const os::FileResult back = os::renameDatabaseFile(oldFile, database);
    if (back) {
        state.movedAway.removeOne(database);
        os::removeFile(backupFile);
        appendTo(dm.Memo1Sink, QStringLiteral("A régi adatbázis visszakapta a nevét: %1").arg(database));
    } else {
        qWarning().noquote() << "rename" << oldFile << "->" << database << ":" << back.errorText;
        appendTo(dm.Memo1Sink, QStringLiteral("A régi adatbázis itt található: %1").arg(oldFile));
        appendTo(dm.Memo1Sink, QStringLiteral("A mentést ez az állomány tartalmazza: %1").arg(backupFile));
    }
    throw os::StoppedByUser(kRestoreStopped);
}

/// One database through backup, move and restore. A stop is honoured between the steps: the
/// backup is stoppable itself, the move is undone before the restore, and the restore (which
/// the server reads from its file) cannot be stopped while it runs.
void rebuild(TdmDorvak& dm, const QString& database, const RebuildTexts& texts, DatabaseState& state)
{
    const QString folder = ExtractFolder(database);
    const QString stamp = freeTimeStamp([&](const QString& s) {
        return QStringList{JoinPath(folder, texts.backupPrefix + s + QStringLiteral(".gbk")),
                           JoinPath(folder, texts.oldPrefix + s + QStringLiteral("_old.gdb"))};
    });
    const QString backupFile = JoinPath(folder, texts.backupPrefix + stamp + QStringLiteral(".gbk"));
    const QString oldFile = JoinPath(folder, texts.oldPrefix + stamp + QStringLiteral("_old.gdb"));

    const ServiceProgress written = backupWithProgress(dm, database, backupFile);
    if (os::StopRequest::requested()) {
        // The backup ended before the stop reached it: nothing is moved, and it goes too.
        os::removeFile(backupFile);
        honourStop(dm, kBackupStopped);
    }
    dm.ADODisconnection();
    state.disconnected = true;

    const os::FileResult moved = os::renameDatabaseFile(database, oldFile);
    if (!moved) {
        // The box carries only the path; the system's reason goes to the log.
        qWarning().noquote() << "rename" << database << "->" << oldFile << ":" << moved.errorText;
        ui::dialogs().information(texts.renameFailed + database);
        return;
    }
    state.movedAway << database;
    const bool go = ui::dialogs().askInformation(
        QStringLiteral("Kattintson az Igen gombra, ha indulhat a visszatöltés!"));
    if (os::StopRequest::requested())
        stopBeforeRestore(dm, database, oldFile, backupFile, state);
    if (!go)
        return;
    {
        const os::UnstoppableStep unstoppable;
        restoreVerified(dm, backupFile, database, written, oldFile);
    }
    state.movedAway.removeOne(database);
    ui::dialogs().information(texts.done + database);
}

} // namespace

ServiceProgress backupWithProgress(TdmDorvak& dm, const QString& database, const QString& backupFile)
{
    ServiceJobProgress progress(dm.Memo1ProgressSink, ServiceProgress::Job::Backup);
    try {
        dm.BackupDatabase(database, backupFile, dm.Memo1Sink, TdmDorvak::ExistingBackup::Refuse,
                          progress.observer());
    } catch (const os::StoppedByUser& e) {
        appendTo(dm.Memo1Sink, QString::fromStdString(e.what()));
        throw;
    }
    return progress.progress();
}

QString freeTimeStamp(const std::function<QStringList(const QString&)>& namesFor)
{
    QString stamp = TimeStamp(os::Clock::now());
    for (int wait = 0; wait < 20; ++wait) {
        const QStringList names = namesFor(stamp);
        if (std::none_of(names.begin(), names.end(), [](const QString& n) { return os::entryExists(n); }))
            break;
        ui::waitLive(std::chrono::milliseconds(100));
        stamp = TimeStamp(os::Clock::now());
    }
    return stamp;
}

void finishLimbo(TdmDorvak& dm, const QString& database, const QString& other)
{
    for (const QString& line : dm.FinishLimbo(database, other))
        if (dm.Memo1Sink)
            dm.Memo1Sink->append(line);
}

void restoreWithProgress(TdmDorvak& dm, const QString& backupFile, const QString& database)
{
    ServiceJobProgress progress(dm.Memo1ProgressSink, ServiceProgress::Job::Restore);
    try {
        dm.RestoreDatabase(backupFile, database, dm.Memo1Sink, progress.observer());
    } catch (const os::StoppedByUser& e) {
        appendTo(dm.Memo1Sink, QString::fromStdString(e.what()));
        throw;
    }
}

VerifiedRestore restoreVerified(TdmDorvak& dm, const QString& backupFile, const QString& database,
                                const ServiceProgress& written, const QString& oldFile)
{
    // Declared outside the try block so that a mismatch is thrown after it. Thrown inside,
    // CountMismatchError would be caught below as a std::exception and get the file locations
    // appended a second time.
    std::vector<CountDifference> differences;
    QString copy;
    try {
        // The bar stays while the copy waits for its name (a lingering server may hold it).
        ServiceJobProgress progress(dm.Memo1ProgressSink, ServiceProgress::Job::Restore);
        copy = dm.RestoreToTemporary(backupFile, database, progress.observer(),
                                     TdmDorvak::BackupSource::JustWritten);
        differences = compareCounts(written, progress.progress());
        if (differences.empty())
            dm.PlaceRestoredDatabase(copy, database);
    } catch (const std::exception& e) {
        rethrowRestoreFailure(e, oldFile, backupFile);
    }
    if (!differences.empty()) {
        // The copy holds something else than the old database: it must not take the live name.
        appendTo(dm.Memo1Sink, QStringLiteral("Ellenőrzés: %1 tábla közül %2 rekordszáma eltér: %3")
                                   .arg(written.tablesTotal())
                                   .arg(differences.size())
                                   .arg(database));
        // Only the first literal goes through arg; the table lines are appended afterwards, so a
        // percent sign in them stays as it is.
        const QString text =
            QStringLiteral("A visszatöltött adatbázis rekordszámai eltérnek a mentésben írtaktól, ezért nem "
                           "kapta meg a nevét: %1\n")
                .arg(database) +
            differenceLines(differences).join(QLatin1Char('\n')) +
            QStringLiteral("\nA visszatöltött adatbázis itt található: %1").arg(copy) +
            whereTheFilesAre(oldFile, backupFile);
        // The text is already built from the differences, so they can be moved into the exception
        // here.
        throw CountMismatchError(text, std::move(differences), copy);
    }
    // With no differences left, the backup's totals stand for the restored copy as well.
    const VerifiedRestore checked{written.tablesTotal(), written.recordsTotal()};
    appendTo(dm.Memo1Sink, QStringLiteral("%1 tábla, %2 rekord ellenőrizve: %3")
                               .arg(checked.tables)
                               .arg(checked.records)
                               .arg(database));
    return checked;
}

void backupFromPage(TdmDorvak& dm, QString& editDatabasename, DatabaseState& state)
{
    if (!ui::dialogs().confirm(QStringLiteral("Valóban szeretne adatbázis mentést készíteni?")))
        return;
    // The backup lies beside the main database, whichever database the box names.
    requireLocalPlace(dm.databaseplace, PlaceNeed::Folder, QStringLiteral("A mentés"),
                      QStringLiteral("a fő adatbázis"));
    const QString backupFile =
        JoinPath(ExtractFolder(dm.databaseplace),
                 QStringLiteral("dorvak") + TimeStamp(os::Clock::now()) + QStringLiteral(".gbk"));
    const QString database = editDatabasename.isEmpty() ? dm.databaseplace : editDatabasename;
    backupWithProgress(dm, database, backupFile);
    dm.ADODisconnection();
    state.disconnected = true;
    editDatabasename = backupFile;
    ui::dialogs().information(QStringLiteral("A mentés lefutott!"));
}

void restoreFromPage(TdmDorvak& dm, const QString& editDatabasename)
{
    const QString backupFile = editDatabasename;
    if (!ui::dialogs().confirm(QStringLiteral("Valóban szeretne adatbázis visszatöltést készíteni?")))
        return;
    requireLocalPlace(dm.databaseplace, PlaceNeed::Folder, QStringLiteral("A visszatöltés"),
                      QStringLiteral("a fő adatbázis"));
    const QString database =
        JoinPath(ExtractFolder(dm.databaseplace),
                 QStringLiteral("posta") + DateStamp(os::Clock::now()) + QStringLiteral(".gdb"));
    RoomNeed().restoreFrom(backupFile, ExtractFolder(database)).check();
    restoreWithProgress(dm, backupFile, database);
    ui::dialogs().information(QStringLiteral("A visszatöltés lefutott!"));
}

void BackupAndRestore(TdmDorvak& dm, DatabaseState& state)
{
    if (!ui::dialogs().confirm(
            QStringLiteral("Valóban szeretne adatbázis mentést és visszatöltést készíteni?")))
        return;
    // Copies: the data module's fields are not to change under the cycle's feet.
    const QString main = dm.databaseplace;
    const QString archive = dm.archive_databasePlace;
    // Both before the first backup: an archive that cannot be rebuilt stops the cycle untouched.
    const QString operation = QStringLiteral("A mentés és visszatöltés");
    requireLocalPlace(main, PlaceNeed::File, operation, QStringLiteral("az adatbázis"));
    if (archive != main)
        requireLocalPlace(archive, PlaceNeed::File, operation, QStringLiteral("az archiv adatbázis"));
    // Each backup and rebuilt copy stays beside its database (the old file is only renamed).
    RoomNeed need;
    need.backup(main, ExtractFolder(main)).rebuiltCopy(main);
    if (archive != main)
        need.backup(archive, ExtractFolder(archive)).rebuiltCopy(archive);
    need.check();
    // The backup fails on rows a crashed two-phase commit left in limbo: finished first.
    finishLimbo(dm, main, archive);
    rebuild(dm, main,
            {QStringLiteral("dorvak"), QStringLiteral("backup_posta"),
             QStringLiteral("Nem sikerült az adatbázis átnevezése:"),
             QStringLiteral("Az adatbázis mentés és visszatöltés elkészült!")},
            state);
    // Case matters: a path differing only in letter case counts as another database.
    if (archive == main)
        return;
    // A stop asked for during the main database's restore ends the cycle before the archive's.
    honourStop(dm, kBackupStopped);
    finishLimbo(dm, archive, main);
    rebuild(dm, archive,
            {QStringLiteral("dorvak_arc"), QStringLiteral("backup_posta_arc"),
             QStringLiteral("Nem sikerült az archiv adatbázis átnevezése:"),
             QStringLiteral("Az archiv adatbázis mentés és visszatöltés elkészült!")},
            state);
}

} // namespace maintenance
