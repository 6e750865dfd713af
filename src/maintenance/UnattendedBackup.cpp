#include "maintenance/UnattendedBackup.h"

#include "data/udmDorvak.h"
#include "maintenance/LocalPlace.h"
#include "maintenance/RoomCheck.h"
#include "maintenance/ServiceProgress.h"
#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/os/Clock.h"
#include "platform/os/DatabaseFileLock.h"
#include "platform/os/FileOps.h"
#include "platform/os/FolderSpace.h"
#include "platform/os/StopRequest.h"
#include "useful/uUseful.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <thread>

#include <sys/stat.h>

namespace maintenance {
namespace {

const QString kVerifySwitch = QStringLiteral("-verify");
const QString kKeepSwitch = QStringLiteral("-keep");
const QString kStopped = QStringLiteral("A mentést megszakította a felhasználó.");
// After a stop the program ends only once the server has let go of the ended job, so a
// scheduler's next step finds the database as it was.
constexpr std::chrono::seconds kJobEndPatience(10);

// Enough to recognise a typo; a parameter of a megabyte stays a line a log can show.
constexpr qsizetype kShownChars = 200;

QString unknownLine(const QString& parameter)
{
    return QStringLiteral("Ismeretlen paraméter: „%1” (ismert paraméterek: -verify, -keep N)")
        .arg(PrintableLine(parameter, kShownChars));
}

/// An error's text on one line, for a summary a log keeps line by line.
QString oneLine(const std::exception& e)
{
    QString text = db::errorText(e);
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // The server's text may repeat a name from kd.ini.
    return PrintableLine(text.trimmed());
}

bool lost(const std::exception& e)
{
    const auto* dbe = dynamic_cast<const db::DbError*>(&e);
    return dbe && db::isConnectionLost(*dbe);
}

/// Removes the checked copy once the server has let go of it (a database keeps its backup's
/// linger). Empty, or why it stays.
QString dropCopy(TdmDorvak& dm, const QString& copy)
{
    os::DatabaseFileLock lock;
    const os::FileResult held =
        lock.acquire(copy, dm.restoreLockPatience,
                     [](std::chrono::milliseconds step) { std::this_thread::sleep_for(step); });
    if (!held && os::heldElsewhere(held))
        return QStringLiteral("Az ellenőrző adatbázis nem törölhető, mert a szerver még nyitva tartja: %1")
            .arg(copy);
    const os::FileResult removed = os::removeFile(copy);
    lock.release();
    if (!removed)
        return QStringLiteral("Az ellenőrző adatbázis nem törölhető (%1): %2").arg(copy, removed.errorText);
    return {};
}

/// One database through backup, check and removal of its oldest backups.
int backUpOne(TdmDorvak& dm, const QString& database, const QString& prefix, const QString& role,
              const UnattendedOptions& options, const std::function<void(const QString&)>& say,
              const UnattendedHooks& hooks)
{
    // kd.ini is outside input: a name holding a line end must not split the summary.
    const QString head = QStringLiteral("Mentés: ") + PrintableLine(database);
    qint64 probeId = 0;
    try {
        probeId = dm.AttachmentBound(database);
    } catch (const std::exception& e) {
        say(head + QStringLiteral(", nem érhető el: ") + oneLine(e));
        return kDatabaseUnreachable;
    }
    os::throwIfStopRequested(kStopped);

    const QString folder = ExtractFolder(database);
    const QString backupFile =
        JoinPath(folder, prefix + TimeStamp(os::Clock::now()) + QStringLiteral(".gbk"));
    ServiceJobProgress written(nullptr, ServiceProgress::Job::Backup);
    try {
        requireLocalPlace(database, PlaceNeed::File, QStringLiteral("A mentés"), role);
        // The backup takes at most the database's size, its check as much again.
        RoomNeed need;
        need.backup(database, folder);
        if (options.verify)
            need.rebuiltCopy(database);
        need.check();
        dm.BackupDatabase(database, backupFile, nullptr, TdmDorvak::ExistingBackup::Refuse,
                          written.observer());
    } catch (const os::StoppedByUser&) {
        dm.WaitForServiceJobsToEnd(database, probeId, kJobEndPatience);
        throw;
    } catch (const std::exception& e) {
        if (os::StopRequest::requested()) {
            dm.WaitForServiceJobsToEnd(database, probeId, kJobEndPatience);
            throw os::StoppedByUser(kStopped);
        }
        say(head + QStringLiteral(" -> ") + PrintableLine(backupFile) + QStringLiteral(", nem készült el: ") +
            oneLine(e));
        return lost(e) ? kDatabaseUnreachable : kBackupNotWritten;
    }
    os::throwIfStopRequested(kStopped);

    const QString done = head + QStringLiteral(" -> ") + PrintableLine(backupFile) + QStringLiteral(", ") +
                         os::sizeText(QFileInfo(backupFile).size()) +
                         QStringLiteral(", %1 tábla").arg(written.progress().tablesTotal());
    int rc = kUnattendedDone;
    QString verdict = QStringLiteral(".");
    QStringList extra;
    if (options.verify) {
        if (hooks.beforeCheck)
            hooks.beforeCheck(backupFile);
        // The backup is read from here and sent to the server, which never opens a file that
        // may have been cut short since it was written.
        const QString scratch = backupFile.chopped(4) + QStringLiteral(".gdb");
        ServiceJobProgress restored(nullptr, ServiceProgress::Job::Restore);
        try {
            const QString copy = dm.RestoreToTemporary(backupFile, scratch, restored.observer(),
                                                       TdmDorvak::BackupSource::Outside);
            if (const QString left = dropCopy(dm, copy); !left.isEmpty())
                extra << left;
            const std::vector<CountDifference> differences =
                compareCounts(written.progress(), restored.progress());
            if (differences.empty()) {
                verdict = QStringLiteral(", ellenőrizve.");
            } else {
                verdict = QStringLiteral(", az ellenőrzés sikertelen: %1 tábla rekordszáma eltér (%2).")
                              .arg(differences.size())
                              .arg(differenceLines(differences, 5).join(QStringLiteral("; ")));
                rc = kBackupNotVerified;
            }
        } catch (const os::StoppedByUser&) {
            throw;
        } catch (const std::exception& e) {
            if (os::StopRequest::requested())
                throw os::StoppedByUser(kStopped);
            verdict = QStringLiteral(", az ellenőrzés sikertelen: ") + oneLine(e);
            rc = lost(e) ? kDatabaseUnreachable : kBackupNotVerified;
        }
    }
    os::throwIfStopRequested(kStopped);
    // Only a backup known good may push an older one out.
    if (options.keep > 0 && rc == kUnattendedDone)
        extra << removeOldBackups(folder, prefix, options.keep);
    for (const QString& line : extra)
        say(line);
    say(done + verdict);
    return rc;
}

} // namespace

int worseExit(int a, int b)
{
    auto rank = [](int code) {
        switch (code) {
        case kUnattendedDone:
            return 0;
        case kBackupNotVerified:
            return 1;
        case kBackupNotWritten:
            return 2;
        case kDatabaseUnreachable:
            return 3;
        default:
            return 4;
        }
    };
    return rank(b) > rank(a) ? b : a;
}

UnattendedCommandLine parseUnattendedArguments(const QStringList& arguments)
{
    UnattendedCommandLine result;
    bool verifySeen = false;
    bool keepSeen = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == kVerifySwitch && !verifySeen) {
            verifySeen = true;
            result.options.verify = true;
            continue;
        }
        if (a == kKeepSwitch && !keepSeen && i + 1 < arguments.size()) {
            const QString& n = arguments.at(i + 1);
            // Plain decimal digits only: "+3", " 3" or "0x3" are typos, not counts.
            static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
            if (digits.match(n).hasMatch() && n.toInt() >= 1) {
                keepSeen = true;
                result.options.keep = n.toInt();
                ++i;
                continue;
            }
            result.problem = unknownLine(a + QLatin1Char(' ') + n);
            return result;
        }
        result.problem = unknownLine(a);
        return result;
    }
    return result;
}

bool isOwnBackupName(const QString& fileName, const QString& prefix)
{
    const QString p = QRegularExpression::escape(prefix);
    const QRegularExpression pattern(QStringLiteral("\\A") + p + QStringLiteral("[0-9]{14}\\.gbk\\z"));
    return pattern.match(fileName).hasMatch();
}

QStringList removeOldBackups(const QString& folder, const QString& prefix, int keep)
{
    QStringList own;
    const QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!isOwnBackupName(name, prefix))
            continue;
        // The entry itself, not what a link points to: only a regular file of that name counts.
        struct stat st = {};
        if (::lstat(QFile::encodeName(JoinPath(folder, name)).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        own << name;
    }
    // The time stamp in the name orders them: the oldest come first.
    std::sort(own.begin(), own.end());
    QStringList lines;
    for (qsizetype i = 0; i + keep < own.size(); ++i) {
        const QString path = JoinPath(folder, own.at(i));
        if (const os::FileResult removed = os::removeFile(path); !removed)
            lines << QStringLiteral("Régi mentés nem törölhető (%1): %2").arg(path, removed.errorText);
    }
    return lines;
}

int runUnattendedBackup(TdmDorvak& dm, const UnattendedOptions& options,
                        const std::function<void(const QString&)>& say, const UnattendedHooks& hooks)
{
    if (dm.dbtype.compare(QLatin1String("FB"), Qt::CaseInsensitive) != 0) {
        say(QStringLiteral("Mentés: csak Firebird adatbázis menthető (dbtype=%1).")
                .arg(PrintableLine(dm.dbtype)));
        return kDatabaseUnreachable;
    }
    if (dm.databaseplace.trimmed().isEmpty()) {
        say(QStringLiteral("Mentés: a kd.ini nem nevez meg adatbázist (databaseplace)."));
        return kDatabaseUnreachable;
    }
    dm.FDPhysFBDriverLink1.setVendorLib(dm.vendorlib);
    int rc = backUpOne(dm, dm.databaseplace, QLatin1String(kAutoPrefix), QStringLiteral("a fő adatbázis"),
                       options, say, hooks);
    // Case matters: a path differing only in letter case counts as another database.
    if (dm.archive_databasePlace != dm.databaseplace)
        rc = worseExit(rc, backUpOne(dm, dm.archive_databasePlace, QLatin1String(kAutoArchivePrefix),
                                     QStringLiteral("az archiv adatbázis"), options, say, hooks));
    return rc;
}

} // namespace maintenance
