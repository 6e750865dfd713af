/*
 * Turns a failed database open into a text that names the missing file and the newest copy set
 * aside beside it. An error passes first through a check of its code and driver, then each
 * configured path is tested on disk, and only for a missing one is its folder searched. The label
 * and the message share that search, and nothing is cached, so each call sees the folder as it is
 * then.
 */
#include "data/MissingDatabase.h"

#include "data/udmDorvak.h"
#include "platform/db/DbError.h"
#include "platform/os/FileOps.h"
#include "useful/uUseful.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

/// Firebird's isc_io_error: the server could not open or read a file.
constexpr long kFirebirdIoError = 335544344;

const QString kNewline = QStringLiteral("\r\n");

#ifdef _WIN32
// Windows file names ignore case, so the set-aside names must match in either case there.
constexpr auto kNameCase = QRegularExpression::CaseInsensitiveOption;
#else
constexpr auto kNameCase = QRegularExpression::NoPatternOption;
#endif

/// The names, without the folder, that a database of `role` named `fileName` is set aside under.
QRegularExpression setAsideNames(const QString& fileName, DatabaseRole role)
{
    // Escaping makes the dots in the configured name literal: posta.gdb is looked for as
    // posta.gdb_fb_old.gdb and nothing similar.
    const QString converted = QRegularExpression::escape(fileName + QStringLiteral("_fb_old.gdb"));
    const QString own = role == DatabaseRole::Main
                            ? QStringLiteral("backup_posta\\d{14}_old\\.gdb|div_posta\\d{14}_old\\.gdb|"
                                             "posta_old\\.gdb")
                            : QStringLiteral("backup_posta_arc\\d{14}_old\\.gdb");
    // The group makes both anchors apply to every alternative. With digits required right after
    // the prefix, backup_posta_arc files never pass as copies of the main database.
    return QRegularExpression(
        QStringLiteral("\\A(?:") + own + QLatin1Char('|') + converted + QStringLiteral(")\\z"), kNameCase);
}

} // namespace

bool databaseFileMissing(const QString& database)
{
    // These cases must leave before the disk is asked, since a local lookup says nothing about an
    // alias.
    if (database.trimmed().isEmpty() || ExtractFolder(database).isEmpty() || !QDir::isAbsolutePath(database))
        return false;
    return !os::entryExists(database);
}

QString newestSetAside(const QString& database, DatabaseRole role)
{
    const QString folder = ExtractFolder(database);
    if (folder.isEmpty())
        return {};
    const QRegularExpression names = setAsideNames(QFileInfo(database).fileName(), role);
    QString newest;
    // Starts invalid, so the first match is accepted through the empty name below, not by
    // comparing times.
    QDateTime newestTime;
    // Every such name ends in "_old.gdb"; links and folders are nobody's database.
    const QFileInfoList candidates = QDir(folder).entryInfoList(
        {QStringLiteral("*_old.gdb")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo& f : candidates) {
        // The wildcard above is only a coarse filter; this test drops the other role's files and
        // unrelated ones.
        if (!names.match(f.fileName()).hasMatch())
            continue;
        const QDateTime changed = f.lastModified();
        // Equal times: the later time stamp in the name.
        if (newest.isEmpty() || changed > newestTime || (changed == newestTime && f.fileName() > newest)) {
            newest = f.fileName();
            newestTime = changed;
        }
    }
    // Only the bare file name was kept for comparing, so the folder is put back here.
    return newest.isEmpty() ? QString() : JoinPath(folder, newest);
}

QString missingDatabaseLabel(const QString& database, DatabaseRole role)
{
    const QString setAside = newestSetAside(database, role);
    if (setAside.isEmpty())
        return database + QStringLiteral(" (nem található)");
    return database + QStringLiteral(" (nem található; utoljára félretett példánya: ") + setAside +
           QLatin1Char(')');
}

QString missingDatabaseText(const QString& database, DatabaseRole role)
{
    QString text = (role == DatabaseRole::Main ? QStringLiteral("Az adatbázis nem található:")
                                               : QStringLiteral("Az archiv adatbázis nem található:")) +
                   database;
    if (const QString setAside = newestSetAside(database, role); !setAside.isEmpty())
        text += kNewline + QStringLiteral("Utoljára félretett példánya:") + setAside;
    return text;
}

QString databaseErrorText(const TdmDorvak& dm, const std::exception& e)
{
    // The pointer form of the cast gives null for other exception types, which then keep their own
    // text.
    const auto* d = dynamic_cast<const db::DbError*>(&e);
    // The driver is checked too, because the number has this meaning only among Firebird's codes.
    if (!d || d->code() != kFirebirdIoError || d->driverId() != QLatin1String("FB"))
        return db::errorText(e);
    QStringList missing;
    if (databaseFileMissing(dm.databaseplace))
        missing << missingDatabaseText(dm.databaseplace, DatabaseRole::Main);
    // Without an archive of its own the archive place is the main one.
    if (dm.archive_databasePlace != dm.databaseplace && databaseFileMissing(dm.archive_databasePlace))
        missing << missingDatabaseText(dm.archive_databasePlace, DatabaseRole::Archive);
    // With both files missing, the two texts follow each other on separate lines. If the files are
    // there, the I/O error had another cause and the server's words stay.
    return missing.isEmpty() ? db::errorText(e) : missing.join(kNewline);
}

QString shownErrorText(const std::exception& e)
{
    // The global pointer is null until a data module is assigned and again after that module's
    // destructor, so errors shown at those times use the plain text.
    return dmDorvak ? databaseErrorText(*dmDorvak, e) : db::errorText(e);
}
