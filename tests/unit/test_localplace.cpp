// The check before names are made in a database's folder: aliases, bare names, relative and
// remote paths, folders and files missing on this machine.

#include "maintenance/LocalPlace.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

using maintenance::PlaceNeed;

// Asks each path twice, once where the database file itself must exist and once where its folder
// is enough, and compares the whole message with the table. requireLocalPlace is then checked
// against the file column: it must throw exactly the text localPlaceProblem returned, or stay
// silent where that text is empty.
TEST(LocalPlace, OnlyALocalPathWithAFolderLetsNamesBeMadeBesideIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("posta.gdb"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A folder with a database's name: as a file it counts as not found, while for the folder need
    // its parent exists, so there is no problem.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("mappa.gdb")));
    // The operation and the role that are passed separately below, joined by the fixed words
    // between them. Every refusal in the table starts with this text.
    const QString opening = QStringLiteral("Az átállás nem indult el, mert az archiv adatbázis");
    const QString noFolder = opening + QStringLiteral(" neve nem tartalmaz mappát (álnév vagy mappa nélküli "
                                                      "név), így nem tudni, hová kerüljenek a fájljai: ");
    const QString notLocal = opening + QStringLiteral(" útvonala nem teljes helyi útvonal: ");
    const QString noDir = opening + QStringLiteral(" mappája nem található ezen a gépen: ");
    const QString noFile = opening + QStringLiteral(" fájlja nem található ezen a gépen: ");
    struct Case
    {
        QString path;
        QString asFile;   ///< the problem when the file must exist
        QString asFolder; ///< the problem when its folder is enough
    };
    // This one lies in a folder that exists, so the folder need accepts it. A path under
    // missingDir fails both needs, and its message names the folder, not the file.
    const QString missingFile = dir.filePath(QStringLiteral("nincs.gdb"));
    const QString missingDir = dir.filePath(QStringLiteral("nincs"));
    const QString folderNotFile = dir.filePath(QStringLiteral("mappa.gdb"));
    // The part after the host is a file that exists on this machine, so a check that dropped the
    // host would wrongly accept the path.
    const QString remote = QStringLiteral("127.0.0.1:") + file;
    // A name without a slash gets the "no folder" text, while "./posta.gdb" has a slash but is not
    // absolute and gets the "not a full local path" text. Blanks alone count as nothing given.
    const Case cases[] = {
        {file, {}, {}},
        {QStringLiteral("/"), noFile + QStringLiteral("/"), {}},
        {QStringLiteral("probealias"), noFolder + QStringLiteral("probealias"),
         noFolder + QStringLiteral("probealias")},
        {QStringLiteral("posta.gdb"), noFolder + QStringLiteral("posta.gdb"),
         noFolder + QStringLiteral("posta.gdb")},
        {QString(), opening + QStringLiteral(" nincs megadva."), opening + QStringLiteral(" nincs megadva.")},
        {QStringLiteral("  "), opening + QStringLiteral(" nincs megadva."),
         opening + QStringLiteral(" nincs megadva.")},
        {QStringLiteral("adat/posta.gdb"), notLocal + QStringLiteral("adat/posta.gdb"),
         notLocal + QStringLiteral("adat/posta.gdb")},
        {QStringLiteral("./posta.gdb"), notLocal + QStringLiteral("./posta.gdb"),
         notLocal + QStringLiteral("./posta.gdb")},
        {remote, notLocal + remote, notLocal + remote},
        {missingDir + QStringLiteral("/posta.gdb"), noDir + missingDir, noDir + missingDir},
        {missingFile, noFile + missingFile, {}},
        {folderNotFile, noFile + folderNotFile, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString operation = QStringLiteral("Az átállás");
        const QString role = QStringLiteral("az archiv adatbázis");
        EXPECT_EQ(maintenance::localPlaceProblem(c.path, PlaceNeed::File, operation, role), c.asFile);
        EXPECT_EQ(maintenance::localPlaceProblem(c.path, PlaceNeed::Folder, operation, role), c.asFolder);
        if (c.asFile.isEmpty()) {
            EXPECT_NO_THROW(maintenance::requireLocalPlace(c.path, PlaceNeed::File, operation, role));
        } else {
            try {
                maintenance::requireLocalPlace(c.path, PlaceNeed::File, operation, role);
                ADD_FAILURE() << "not refused";
            } catch (const std::runtime_error& e) {
                // The message holds accented letters, so the bytes of what() must be UTF-8 to
                // compare equal.
                EXPECT_EQ(QString::fromUtf8(e.what()), c.asFile);
            }
        }
    }
}

} // namespace
