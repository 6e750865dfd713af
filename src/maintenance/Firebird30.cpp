#include "maintenance/Firebird30.h"

#include "data/udmDorvak.h"
#include "maintenance/LocalPlace.h"
#include "maintenance/RoomCheck.h"
#include "platform/os/Clock.h"
#include "platform/os/DatabaseFileLock.h"
#include "platform/os/FileOps.h"
#include "platform/os/Shell.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LiveWait.h"
#include "platform/ui/Memo.h"
#include "useful/uUseful.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <chrono>
#include <vector>

#ifndef DORVAK_FIREBIRD_DOWNLOAD_HOST
#error "DORVAK_FIREBIRD_DOWNLOAD_HOST (the installer's download host) comes from the build"
#endif

namespace maintenance {
namespace {

const QString kNewline = QStringLiteral("\r\n");

/// One database of the conversion and the names made for it.
struct Database
{
    QString path;
    QString backup;
    QString oldName;
    QString moveFailed; ///< the first line of a report about this database
};

Database backUp(TdmDorvak& dm, DatabaseState& state, const QString& path, const QString& prefix,
                const QString& moveFailed)
{
    const auto backupName = [&](const QString& stamp) {
        return JoinPath(ExtractFolder(path), prefix + stamp + QStringLiteral(".gbk"));
    };
    const QString stamp = freeTimeStamp([&](const QString& s) { return QStringList{backupName(s)}; });
    Database d{path, backupName(stamp), firebird3OldName(path), moveFailed};
    backupWithProgress(dm, d.path, d.backup);
    dm.ADODisconnection();
    state.disconnected = true;
    return d;
}

QString reason(const os::FileResult& r)
{
    const QString system = QStringLiteral("A rendszer válasza: ") + r.errorText;
    if (os::heldElsewhere(r))
        return QStringLiteral("A fájlt még nyitva tartja egy kapcsolat. ") + system;
    return system;
}

/// Sets every database aside, or none: each file is locked (so no attachment exists, and none
/// can be made meanwhile) and its new name checked before the first one moves. A move that
/// still fails takes the ones before it back. Reports and returns false when it could not.
bool setAside(const std::vector<Database>& dbs, DatabaseState& state, std::chrono::milliseconds lockPatience,
              ui::Memo* log)
{
    QStringList report;
    std::array<os::DatabaseFileLock, 2> locks;
    if (dbs.size() == 2 && os::sameFile(dbs[0].path, dbs[1].path)) {
        // Moving one name would take the other along: the second move would find nothing.
        report << dbs[1].moveFailed + dbs[1].path
               << QStringLiteral("Ugyanaz a fájl, mint a fő adatbázis:") + dbs[0].path;
    } else {
        for (size_t i = 0; i < dbs.size(); ++i) {
            // The log says what the window is waiting for, once a file.
            bool told = false;
            const os::FileResult locked =
                locks[i].acquire(dbs[i].path, lockPatience, [&](std::chrono::milliseconds step) {
                    if (!told && log)
                        log->append(QStringLiteral("Várakozás, amíg a szerver elengedi az adatbázist: ") +
                                    dbs[i].path);
                    told = true;
                    ui::waitLive(step);
                });
            if (!locked)
                report << dbs[i].moveFailed + dbs[i].path << reason(locked);
            else if (os::entryExists(dbs[i].oldName))
                report << dbs[i].moveFailed + dbs[i].path
                       << QStringLiteral("Az új név már foglalt:") + dbs[i].oldName;
        }
    }
    QStringList stuck;
    if (report.isEmpty()) {
        for (size_t i = 0; i < dbs.size(); ++i) {
            const os::FileResult moved = locks[i].moveTo(dbs[i].oldName);
            if (moved) {
                state.movedAway << dbs[i].path;
                continue;
            }
            report << dbs[i].moveFailed + dbs[i].path << reason(moved);
            for (size_t j = 0; j < i; ++j) {
                if (locks[j].moveTo(dbs[j].path))
                    state.movedAway.removeAll(dbs[j].path);
                else
                    stuck << QStringLiteral("Az adatbázis új néven maradt, nevezze vissza:") + dbs[j].oldName;
            }
            break;
        }
    }
    if (report.isEmpty())
        return true;
    // The locks go before the box: the operator may look at the files meanwhile.
    for (auto& l : locks)
        l.release();
    if (stuck.isEmpty())
        report << QStringLiteral("Egyik adatbázist sem helyeztük át.");
    report << stuck;
    for (const Database& d : dbs)
        report << QStringLiteral("A mentés megmaradt:") + d.backup;
    report << QStringLiteral("Az átállás leállt, ne távolítsa el a Firebird alkalmazást!");
    ui::dialogs().error(report.join(kNewline));
    return false;
}

const QString kBackupStopped = QStringLiteral("A mentést megszakította a felhasználó.");
const QString kRestoreStopped = QStringLiteral("A visszatöltést megszakította a felhasználó.");

/// Before anything is set aside, a stop undoes the backups made so far: every database stays
/// as it was. A stop within a backup has said so already and removed what it wrote.
[[noreturn]] void stopBeforeSettingAside(const std::vector<Database>& dbs, ui::Memo* log, bool told)
{
    for (const Database& d : dbs)
        os::removeFile(d.backup);
    if (!told && log)
        log->append(kBackupStopped);
    throw os::StoppedByUser(kBackupStopped);
}

/// A stop once the databases are set aside: those not restored yet (from `next` on) take their
/// own names again, and the memo names where each database lies. The backups stay: the new
/// server reads nothing else of the old databases.
[[noreturn]] void stopAfterSettingAside(const std::vector<Database>& dbs, size_t next, DatabaseState& state,
                                        ui::Memo* log, bool told)
{
    QStringList lines;
    if (!told)
        lines << kRestoreStopped;
    for (size_t i = 0; i < dbs.size(); ++i) {
        const Database& d = dbs[i];
        if (i < next) {
            lines << QStringLiteral("Visszatöltve a saját nevén: %1, a régi adatbázis: %2")
                         .arg(d.path, d.oldName);
        } else if (const os::FileResult back = os::renameDatabaseFile(d.oldName, d.path)) {
            state.movedAway.removeAll(d.path);
            lines << QStringLiteral("A régi adatbázis visszakapta a nevét: %1").arg(d.path);
        } else {
            lines << QStringLiteral("Az adatbázis új néven maradt, nevezze vissza:") + d.oldName;
        }
        lines << QStringLiteral("A mentés megmaradt:") + d.backup;
    }
    if (log)
        for (const QString& line : lines)
            log->append(line);
    throw os::StoppedByUser(kRestoreStopped);
}

/// A text from the server, fit for a box: no control characters, not endless.
QString shown(const QString& text)
{
    QString result;
    for (const QChar c : text.left(120))
        result += c.isPrint() ? c : QLatin1Char('?');
    return result.trimmed();
}

/// Whether the conversion is needed on the server at hand; says why not when it is not.
bool serverNeedsConversion(TdmDorvak& dm, ui::Dialogs& boxes)
{
    const QString version = dm.ServerVersion();
    const std::optional<FirebirdVersion> v = firebirdVersionOf(version);
    if (!v) {
        boxes.error(QStringLiteral("A szerver verziója nem állapítható meg (") + shown(version) +
                    QStringLiteral("): az átállás nem indult el."));
        return false;
    }
    if (*v >= FirebirdVersion{3, 0}) {
        boxes.information(QStringLiteral("A szerver már Firebird 3.0 vagy újabb (") + shown(version) +
                          QStringLiteral("): az átállás nem szükséges."));
        return false;
    }
    return true;
}

} // namespace

std::optional<FirebirdVersion> firebirdVersionOf(const QString& versionText)
{
    static const QRegularExpression named(QStringLiteral("\\bFirebird (\\d{1,4})\\.(\\d{1,4})\\b"));
    const QRegularExpressionMatch m = named.match(versionText);
    if (!m.hasMatch())
        return std::nullopt;
    return FirebirdVersion{m.captured(1).toInt(), m.captured(2).toInt()};
}

QString firebird3InstallerAddress()
{
    return QStringLiteral("https://") + QStringLiteral(DORVAK_FIREBIRD_DOWNLOAD_HOST) +
           QStringLiteral("/programok/Firebird3x64.exe");
}

QString firebird3OldName(const QString& database)
{
    return database + QStringLiteral("_fb_old.gdb");
}

bool Firebird30(TdmDorvak& dm, DatabaseState& state, std::chrono::milliseconds lockPatience)
{
    ui::Dialogs& boxes = ui::dialogs();
    // On a server that already is 3.0 the steps would set the databases aside and send the
    // operator to remove the very server that runs them.
    if (!serverNeedsConversion(dm, boxes))
        return false;
    if (!boxes.confirm(QStringLiteral("Valóban szeretne áttérni a Firebird 3.0-ra?")))
        return false;
    // Copies: the data module's fields are not to change under the conversion's feet.
    const QString main = dm.databaseplace;
    const QString archive = dm.archive_databasePlace;
    // Both before the first backup, so a refused archive leaves no backup and no closed connection.
    requireLocalPlace(main, PlaceNeed::File, QStringLiteral("Az átállás"), QStringLiteral("az adatbázis"));
    if (archive != main)
        requireLocalPlace(archive, PlaceNeed::File, QStringLiteral("Az átállás"),
                          QStringLiteral("az archiv adatbázis"));

    // Each backup stays beside its database, and each comes back there restored (the database
    // itself is only renamed).
    RoomNeed need;
    need.backup(main, ExtractFolder(main)).rebuiltCopy(main);
    if (archive != main)
        need.backup(archive, ExtractFolder(archive)).rebuiltCopy(archive);
    need.check();

    std::vector<Database> dbs;
    // A stop between or within the backups leaves every database as it was, with no backup.
    const auto backUpStoppably = [&](const QString& path, const QString& prefix, const QString& moveFailed) {
        try {
            dbs.push_back(backUp(dm, state, path, prefix, moveFailed));
        } catch (const os::StoppedByUser&) {
            stopBeforeSettingAside(dbs, dm.Memo1Sink, true);
        }
        if (os::StopRequest::requested())
            stopBeforeSettingAside(dbs, dm.Memo1Sink, false);
    };
    // The backups fail on rows a crashed two-phase commit left in limbo: finished first.
    finishLimbo(dm, main, archive);
    backUpStoppably(main, QStringLiteral("dorvak_fb3_"),
                    QStringLiteral("Nem sikerült az adatbázis áthelyezése:"));
    // Letter case counts: a path differing only in case is another database.
    if (archive != main) {
        finishLimbo(dm, archive, main);
        backUpStoppably(archive, QStringLiteral("dorvak_fb3_arc_"),
                        QStringLiteral("Nem sikerült az archiv adatbázis áthelyezése:"));
    }

    if (!setAside(dbs, state, lockPatience, dm.Memo1Sink))
        return false;

    boxes.information(QStringLiteral("Kérjük távolítsa el a Firebird alkalmazást és törölje a Firebird "
                                     "könyvtárat is.") +
                      kNewline + QStringLiteral("Kattintson az Ok gombra ha sikerült!"));
    boxes.information(QStringLiteral("Letöltjük a Firebird 3.0-ás verzióját."));
    const QString address = firebird3InstallerAddress();
    // Without a browser the operator still needs to know where the installer is.
    if (!os::shell().openAddress(address))
        boxes.information(QStringLiteral("A letöltés nem indult el, a telepítő innen tölthető le:") +
                          address);
    boxes.information(QStringLiteral(
        "Kérjük telepítse a letöltött adatbázis kezelőt, ha végzett kattintson az Ok gombra!"));
    boxes.information(QStringLiteral("Visszaálljuk a korábbi adatbázisokat, kattintson az Ok gombra!"));

    // Each restore is fed by the program, so a stop ends it; one asked for between them (or
    // during the boxes) is honoured before the next.
    for (size_t i = 0; i < dbs.size(); ++i) {
        if (os::StopRequest::requested())
            stopAfterSettingAside(dbs, i, state, dm.Memo1Sink, false);
        try {
            restoreWithProgress(dm, dbs[i].backup, dbs[i].path);
        } catch (const os::StoppedByUser&) {
            stopAfterSettingAside(dbs, i, state, dm.Memo1Sink, true);
        }
        state.movedAway.removeAll(dbs[i].path);
    }
    boxes.information(QStringLiteral("A folyamat lefutott, indítsa el a programot!"));
    return true;
}

} // namespace maintenance
