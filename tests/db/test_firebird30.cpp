// The Firebird 3.0 conversion against the private server: the backups, the files set aside,
// the operator's boxes in their order, the installer's address, the restores; and the check
// before anything moves, which stops the conversion with both databases in place.

#include "app/ErrorGuard.h"
#include "data/udmDorvak.h"
#include "maintenance/Firebird30.h"
#include "platform/db/Connection.h"
#include "platform/db/fb/FbService.h"
#include "platform/os/Clock.h"
#include "platform/os/FileOps.h"
#include "platform/os/RecordingShell.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/LimboChild.h"
#include "support/TestEnv.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <functional>

using ui::Answer;
using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;
using Request = os::RecordingShell::Request;

namespace {

// The rows of the tables the fixtures fill, blobs by length and hash.
const QString kFingerprintSql =
    QStringLiteral("set list on;\n"
                   "select * from part order by part_id;\n"
                   "select * from pskv order by pskv_id;\n"
                   "select * from logt order by logt_id;\n"
                   "select * from slog order by slog_id;\n"
                   "select * from csop order by csop_id;\n"
                   "select * from cspa order by cspa_id;\n"
                   "select ikts_id, ikts_iktatoszam, octet_length(ikts_blob) as len, hash(ikts_blob) as h "
                   "from ikts order by ikts_id;\n");

// The printed rows serve as the database's identity: equal text means equal content. Every select
// is ordered, because a restore may store rows in another physical order, and blobs go in by
// length and hash, which keeps the text short.
QString fingerprint(const QString& database)
{
    return testenv::isql(database, kFingerprintSql);
}

// A file that cannot be opened gives "<missing>", so it is not confused with one that is empty.
QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

const QString kNl = QStringLiteral("\r\n");
const QString kQuestion = QStringLiteral("Valóban szeretne áttérni a Firebird 3.0-ra?");
// The box texts are compared letter for letter. This one and kRestore also serve as marks: tests
// hook in when the box with that text comes up.
const QString kRemove = QStringLiteral("Kérjük távolítsa el a Firebird alkalmazást és törölje a Firebird "
                                       "könyvtárat is.\r\nKattintson az Ok gombra ha sikerült!");
const QString kDownload = QStringLiteral("Letöltjük a Firebird 3.0-ás verzióját.");
const QString kInstall =
    QStringLiteral("Kérjük telepítse a letöltött adatbázis kezelőt, ha végzett kattintson az Ok gombra!");
const QString kRestore = QStringLiteral("Visszaálljuk a korábbi adatbázisokat, kattintson az Ok gombra!");
const QString kDone = QStringLiteral("A folyamat lefutott, indítsa el a programot!");
const QString kMainFailed = QStringLiteral("Nem sikerült az adatbázis áthelyezése:");
const QString kArchiveFailed = QStringLiteral("Nem sikerült az archiv adatbázis áthelyezése:");
const QString kStopped = QStringLiteral("Az átállás leállt, ne távolítsa el a Firebird alkalmazást!");

// Given to the module in place of the real server's answer, since the conversion refuses to start
// on a 3.0 or later server.
const QString kOlderServer = QStringLiteral("WI-V2.5.9.27139 Firebird 2.5");

Box information(const QString& text)
{
    return {BoxKind::Information, text, Buttons::Ok};
}

QString systemText(int code)
{
    // The expected text is asked from the system the same way at run time, so the tests do not
    // depend on the wording of a particular machine.
    return QString::fromLocal8Bit(std::strerror(code));
}

// The two template databases are filled once and never converted. start() copies them into a new
// folder, writes kd.ini and connects a data module; convert() or convertGuarded() then runs the
// conversion, and the test compares boxes, files and rows. A test with several cases calls start()
// for each of them, so start() has to undo whatever the case before left.
class Firebird30Test : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        testenv::ensureApplication();
        s_templates = new testenv::TempDir;
        s_mainTemplate = s_templates->file(QStringLiteral("main.fdb"));
        s_archiveTemplate = s_templates->file(QStringLiteral("archive.fdb"));
        testenv::createMainDatabase(s_mainTemplate);
        testenv::createArchiveDatabase(s_archiveTemplate);
        // Taken from the untouched templates, so every later comparison goes back to the state
        // before any conversion.
        s_mainRows = fingerprint(s_mainTemplate);
        s_archiveRows = fingerprint(s_archiveTemplate);
    }
    static void TearDownTestSuite()
    {
        testenv::dropDatabase(s_mainTemplate);
        testenv::dropDatabase(s_archiveTemplate);
        delete s_templates;
    }
    void SetUp() override
    {
        // If both databases held the same rows, a conversion that swapped main and archive would
        // pass every fingerprint check.
        ASSERT_NE(s_mainRows, s_archiveRows);
        // The backup names carry the time. With the clock held at 2026-05-02 14:03:09 they end in
        // 20260502140309 and can be written out in the tests.
        os::Clock::setFixed(m_now);
    }
    void TearDown() override
    {
        // The module goes while the clock is still fixed and the folder with its databases still
        // exists.
        m_dm.reset();
        os::Clock::setFixed(std::nullopt);
    }

    /// How the archive is configured for a case.
    enum class Archive {
        None,           ///< kd.ini names none
        Own,            ///< a database of its own in a subfolder
        SameFileByLink, ///< the main database's file under another name (a case-blind file system)
        LongName,       ///< its own, under a name that leaves no room for the "_fb_old.gdb" ending
        NotADatabase    ///< named, a file there, but none the server can read as a database
    };
    /// Fresh copies in a fresh folder and a connected data module on them.
    void start(Archive archive)
    {
        // The old module must be gone before m_folder is replaced below, as it may still hold
        // connections to the files in it.
        m_dm.reset();
        m_dialogs.clear();
        m_shell.clear();
        // Address requests count as started unless a test says otherwise afterwards, so a test
        // that wants a failure must set it after start().
        m_shell.setStarts(true);
        m_folder = std::make_unique<testenv::TempDir>();
        m_main = m_folder->file(QStringLiteral("posta.fdb"));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_mainTemplate, m_main));
        m_archive.clear();
        // Remembered for expectInPlace, which cannot take a fingerprint from a file that is no
        // database.
        m_archiveIsDatabase = archive != Archive::NotADatabase;
        switch (archive) {
        case Archive::None:
            break;
        case Archive::Own:
        case Archive::LongName:
        case Archive::NotADatabase:
            // In a subfolder, so the archive's backup and its set-aside file can be told from the
            // main ones by where they are.
            ASSERT_TRUE(QDir(m_folder->path()).mkdir(QStringLiteral("arc")));
            // The long name has 245 letters and ".fdb", 249 characters, which is still a valid
            // file name. With the eleven characters of "_fb_old.gdb" it comes to 260, over the
            // usual limit of 255.
            m_archive = m_folder->file(archive == Archive::LongName
                                           ? QStringLiteral("arc/") + QString(245, QLatin1Char('a')) +
                                                 QStringLiteral(".fdb")
                                           : QStringLiteral("arc/archiv.fdb"));
            if (archive != Archive::NotADatabase) {
                ASSERT_TRUE(testenv::copyDatabaseFile(s_archiveTemplate, m_archive));
            } else {
                QFile noDatabase(m_archive);
                ASSERT_TRUE(noDatabase.open(QIODevice::WriteOnly));
                // A readable file of plain x bytes: it exists and can be opened, so nothing fails
                // before the server tries to read it as a database.
                noDatabase.write(QByteArray(16384, 'x'));
            }
            break;
        case Archive::SameFileByLink:
            m_archive = m_folder->file(QStringLiteral("POSTA.fdb"));
            // The two names differ just in letter case and the link leads to the same file, so
            // comparing the paths as text would not show that they are one database.
            ASSERT_TRUE(QFile::link(m_main, m_archive));
            break;
        }
        // kd.ini lies in a folder apart from the databases, so files() does not list it. Truncate
        // matters because this folder is shared by all cases of a test.
        QFile ini(m_program.file(QStringLiteral("kd.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QStringLiteral("[database]\r\ndbtype=FB\r\nservername=127.0.0.1\r\nport=%1\r\n"
                                 "user_name=SYSDBA\r\npassword=%2\r\ndatabaseplace=%3\r\n"
                                 "archive_databasePlace=%4\r\n")
                      .arg(testenv::port(), testenv::password(), m_main,
                           archive == Archive::NotADatabase ? QString() : m_archive)
                      .toUtf8());
        ini.close();
        m_dm = std::make_unique<TdmDorvak>(m_program.path());
        // The tests start from open connections, so that closing them is the conversion's own
        // work.
        ASSERT_TRUE(m_dm->ADOConnection());
        ASSERT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        // The broken archive is named only now, so the connection routine did not trip on it.
        if (archive == Archive::NotADatabase)
            m_dm->archive_databasePlace = m_archive;
        m_memo.clear();
        // The server's output and the waiting messages land in m_memo, where the tests count them.
        m_dm->Memo1Sink = &m_memo;
        // The conversion's steps are for an older server than the one at hand.
        m_dm->serverVersionStandIn = kOlderServer;
    }

    /// Runs the conversion; a held file is waited for only briefly unless the test says otherwise.
    bool convert(std::chrono::milliseconds lockPatience = std::chrono::milliseconds(200))
    {
        // Reset first, so that disconnected and movedAway speak of this run and not of an earlier
        // one.
        m_state = {};
        return maintenance::Firebird30(*m_dm, m_state, lockPatience);
    }
    /// The same through the general error box, as the window runs it; true when nothing escaped.
    bool convertGuarded(bool* converted = nullptr)
    {
        // An exception skips the assignment to *converted, so the caller's starting value stays.
        // Two results come out of this: the return value tells whether an exception escaped, and
        // *converted whether the conversion was done. A conversion that stops in good order gives
        // true and false.
        return app::guarded([&] {
            const bool done = convert();
            if (converted)
                *converted = done;
        });
    }

    QString stamp() const { return TimeStamp(m_now); }
    QString mainBackup() const { return m_folder->file(QStringLiteral("dorvak_fb3_") + stamp() + ".gbk"); }
    QString archiveBackup() const
    {
        // Beside the archive itself and with "_arc_" in its name, so the two backups stay apart
        // even when both databases share a folder.
        return JoinPath(ExtractFolder(m_archive), QStringLiteral("dorvak_fb3_arc_") + stamp() + ".gbk");
    }
    QStringList files(const QString& sub = {}) const
    {
        // Sorted by name and without subfolders, so the lists can be compared as they are and
        // "arc" does not turn up in the main one.
        return QDir(sub.isEmpty() ? m_folder->path() : m_folder->file(sub))
            .entryList(QDir::Files, QDir::Name);
    }
    bool allClosed() const
    {
        // All four must be closed: a single attachment left on a file keeps the server holding it,
        // and then it cannot be moved.
        return !m_dm->fdcnPOSTA.isOpen() && !m_dm->fdcnArchive.isOpen() && !m_dm->adocKD.isOpen() &&
               !m_dm->adocArchive.isOpen();
    }
    /// The boxes of a conversion that got past the moves, up to the restores.
    std::vector<Box> guidedBoxes() const
    {
        // The tests append the box that ends their own case, kDone or an error.
        return {{BoxKind::Confirmation, kQuestion, Buttons::YesNo},
                information(kRemove),
                information(kDownload),
                information(kInstall),
                information(kRestore)};
    }
    /// The report of a conversion stopped before anything moved.
    QString stoppedReport(const QStringList& problems) const
    {
        // The problems come first, then the fixed lines. The archive's backup line appears
        // whenever an archive is named, also when the archive itself was not the trouble.
        QStringList lines = problems;
        lines << QStringLiteral("Egyik adatbázist sem helyeztük át.");
        lines << QStringLiteral("A mentés megmaradt:") + mainBackup();
        if (!m_archive.isEmpty())
            lines << QStringLiteral("A mentés megmaradt:") + archiveBackup();
        lines << kStopped;
        return lines.join(kNl);
    }
    void expectInPlace()
    {
        // A move that was undone and one that never happened look the same here: the original rows
        // under the original name, and no file under the set-aside name.
        EXPECT_EQ(fingerprint(m_main), s_mainRows);
        EXPECT_FALSE(QFile::exists(maintenance::firebird3OldName(m_main)));
        if (!m_archive.isEmpty() && QFile::exists(m_archive) && m_archiveIsDatabase) {
            // Read through the link, the archive shows the main rows. The comparison respects
            // letter case, so an ordinary "posta.fdb" does not match.
            EXPECT_EQ(fingerprint(m_archive),
                      m_archive.endsWith(QLatin1String("POSTA.fdb")) ? s_mainRows : s_archiveRows);
            EXPECT_FALSE(QFile::exists(maintenance::firebird3OldName(m_archive)));
        }
    }

    static inline testenv::TempDir* s_templates = nullptr;
    static inline QString s_mainTemplate;
    static inline QString s_archiveTemplate;
    static inline QString s_mainRows;
    static inline QString s_archiveRows;

    const QDateTime m_now{QDate(2026, 5, 2), QTime(14, 3, 9)};
    testenv::TempDir m_program;
    std::unique_ptr<testenv::TempDir> m_folder;
    QString m_main;
    QString m_archive;
    bool m_archiveIsDatabase = true;
    ui::StringMemo m_memo;
    // Filled in by the conversion and still readable after an exception, which is how the tests
    // learn how far it got.
    maintenance::DatabaseState m_state;
    ui::ScriptedDialogs m_dialogs;
    os::RecordingShell m_shell;
    // Declared last and so destroyed first, before the memo it points to and the folder its files
    // are in.
    std::unique_ptr<TdmDorvak> m_dm;
};

TEST_F(Firebird30Test, ConvertsTheDatabasesThroughBackupsSetAsideAndRestored)
{
    for (const Archive archive : {Archive::None, Archive::Own}) {
        SCOPED_TRACE(archive == Archive::None ? "without an archive" : "with an archive");
        start(archive);
        const bool withArchive = archive == Archive::Own;
        // What the operator would find on disk while each box is up.
        QStringList seen;
        // The disk is looked at while the box is up, not afterwards. When the operator is told to
        // remove the old server, the backups must exist, the files must be aside and the
        // connections closed, because after that the old server can no longer help.
        m_dialogs.setOnBox([&](const Box& b) {
            if (b.text != kRemove)
                return;
            seen << (QFile::exists(m_main) ? "main in place" : "main moved");
            seen << (QFile::exists(maintenance::firebird3OldName(m_main)) ? "main aside" : "main not aside");
            seen << (QFile::exists(mainBackup()) ? "main backup" : "no main backup");
            if (withArchive) {
                seen << (QFile::exists(m_archive) ? "archive in place" : "archive moved");
                seen << (QFile::exists(maintenance::firebird3OldName(m_archive)) ? "archive aside"
                                                                                 : "archive not aside");
                seen << (QFile::exists(archiveBackup()) ? "archive backup" : "no archive backup");
            }
            seen << (allClosed() ? "closed" : "connected");
            seen << (m_shell.requests().empty() ? "no address yet" : "address opened");
        });
        // One answer is enough for the whole run: the question is the only box here that asks for
        // a choice.
        m_dialogs.setNextAnswer(Answer::Yes);
        EXPECT_TRUE(convert());
        // The callback holds references to locals of this loop pass, and m_dialogs outlives them,
        // so it has to be taken out here.
        m_dialogs.setOnBox({});
        EXPECT_TRUE(m_state.disconnected);
        // The names are taken off the list once the databases are restored, so an empty list after
        // success means that nothing is left without its database.
        EXPECT_TRUE(m_state.movedAway.isEmpty());

        std::vector<Box> expected = guidedBoxes();
        expected.push_back(information(kDone));
        EXPECT_EQ(m_dialogs.boxes(), expected);
        // No box came up for which the test had not set an answer.
        EXPECT_EQ(m_dialogs.unanswered(), 0);
        QStringList expectedSeen{QStringLiteral("main moved"), QStringLiteral("main aside"),
                                 QStringLiteral("main backup")};
        if (withArchive)
            expectedSeen << QStringLiteral("archive moved") << QStringLiteral("archive aside")
                         << QStringLiteral("archive backup");
        expectedSeen << QStringLiteral("closed") << QStringLiteral("no address yet");
        EXPECT_EQ(seen, expectedSeen);

        // The whole list is compared, so the installer is asked for exactly once. The host comes
        // from a macro of the build.
        EXPECT_EQ(m_shell.requests(),
                  (std::vector<Request>{
                      {Request::Kind::OpenAddress,
                       QStringLiteral("https://" DORVAK_FIREBIRD_DOWNLOAD_HOST "/programok/Firebird3x64.exe"),
                       {}}}));
        // posta.fdb went to posta.fdb_fb_old.gdb; the restored databases hold the same rows.
        EXPECT_EQ(files(),
                  (QStringList{QStringLiteral("dorvak_fb3_20260502140309.gbk"), QStringLiteral("posta.fdb"),
                               QStringLiteral("posta.fdb_fb_old.gdb")}));
        // The restored database and the file set aside are both checked: the conversion keeps the
        // old file and does not delete it after success.
        EXPECT_EQ(fingerprint(m_main), s_mainRows);
        EXPECT_EQ(fingerprint(m_folder->file(QStringLiteral("posta.fdb_fb_old.gdb"))), s_mainRows);
        if (withArchive) {
            EXPECT_EQ(files(QStringLiteral("arc")),
                      (QStringList{QStringLiteral("archiv.fdb"), QStringLiteral("archiv.fdb_fb_old.gdb"),
                                   QStringLiteral("dorvak_fb3_arc_20260502140309.gbk")}));
            EXPECT_EQ(fingerprint(m_archive), s_archiveRows);
            EXPECT_EQ(fingerprint(m_folder->file(QStringLiteral("arc/archiv.fdb_fb_old.gdb"))),
                      s_archiveRows);
        }
        // The server's lines of two or four service calls went to Memo1.
        const QString log = m_memo.lines().join(QLatin1Char('\n'));
        // gbak writes this line once at the end of each backup, so the count equals the number of
        // databases.
        EXPECT_EQ(log.count(QStringLiteral("gbak:closing file, committing, and finishing")),
                  withArchive ? 2 : 1)
            << log.toStdString();
        // At least and not exactly, because a restore writes this line for every table it fills.
        EXPECT_GE(log.count(QStringLiteral("restoring data for table")), withArchive ? 2 : 1);
        // The module does not reconnect after success either; the last box asks the operator to
        // start the program again.
        EXPECT_TRUE(allClosed());
    }
}

TEST_F(Firebird30Test, NoAtTheQuestionChangesNothing)
{
    start(Archive::Own);
    m_dialogs.setNextAnswer(Answer::No);
    EXPECT_FALSE(convert());
    // The question comes before anything is closed, so after No the program works on with its open
    // connections.
    EXPECT_FALSE(m_state.disconnected);
    EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Confirmation, kQuestion, Buttons::YesNo}}));
    EXPECT_EQ(files(), QStringList{QStringLiteral("posta.fdb")});
    EXPECT_EQ(files(QStringLiteral("arc")), QStringList{QStringLiteral("archiv.fdb")});
    EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
    EXPECT_TRUE(m_shell.requests().empty());
    EXPECT_TRUE(m_memo.lines().isEmpty());
}

TEST_F(Firebird30Test, AServerThatNeedsNoConversionOrIsNotKnownIsLeftAsItIs)
{
    // Asked from the server the tests run against, so the expected text fits whatever version that
    // is, as long as it is 3.0 or later.
    const QString atHand = db::FbService::serverVersion(
        {QStringLiteral("localhost"), testenv::port(), testenv::user(), testenv::password(), {}});
    struct Case
    {
        const char* what;
        QString standIn; ///< empty: the server at hand is asked
        // When set, it replaces the module's password after start() has connected, so the service
        // call fails and not the database connections.
        QString password;
        // An empty text stands for a message that is not fixed in advance: then it must be an
        // error, not empty, and without the password.
        Box box;
    };
    // In the untold version the carriage return and the line feed each come out as a question
    // mark. The literal is split between the two marks because two question marks and a closing
    // bracket in a row form a trigraph.
    const Case cases[] = {
        {"the server at hand",
         {},
         {},
         information(QStringLiteral("A szerver már Firebird 3.0 vagy újabb (") + atHand +
                     QStringLiteral("): az átállás nem szükséges."))},
        {"a later one",
         QStringLiteral("LI-V4.0.2.2816 Firebird 4.0"),
         {},
         information(
             QStringLiteral("A szerver már Firebird 3.0 vagy újabb (LI-V4.0.2.2816 Firebird 4.0): az átállás "
                            "nem szükséges."))},
        {"one that is not told",
         QStringLiteral("WI-V7.5.1.80\r\n"),
         {},
         {BoxKind::Error,
          QStringLiteral("A szerver verziója nem állapítható meg (WI-V7.5.1.80?"
                         "?): az átállás "
                         "nem indult el."),
          Buttons::Ok}},
        {"a service manager that refuses",
         {},
         QStringLiteral("n0tTheRightOne"),
         {BoxKind::Error, {}, Buttons::Ok}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(Archive::Own);
        // Takes the place of the older version that start() sets. Left empty, it makes the
        // conversion ask the real server.
        m_dm->serverVersionStandIn = c.standIn;
        if (!c.password.isEmpty())
            m_dm->password = c.password;
        bool converted = false;
        // A version that needs no conversion is an ordinary result, and an exception escapes just
        // in the password case, so the expected value follows from whether a password is set.
        EXPECT_EQ(convertGuarded(&converted), c.password.isEmpty());
        EXPECT_FALSE(converted);
        // One box, no question; nothing backed up, moved or closed.
        ASSERT_EQ(m_dialogs.boxes().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        if (c.box.text.isEmpty()) {
            EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Error);
            EXPECT_FALSE(m_dialogs.boxes()[0].text.isEmpty());
            EXPECT_FALSE(m_dialogs.boxes()[0].text.contains(c.password));
        } else {
            EXPECT_EQ(m_dialogs.boxes()[0], c.box);
        }
        EXPECT_FALSE(m_state.disconnected);
        EXPECT_TRUE(m_state.movedAway.isEmpty());
        EXPECT_EQ(files(), QStringList{QStringLiteral("posta.fdb")});
        EXPECT_EQ(files(QStringLiteral("arc")), QStringList{QStringLiteral("archiv.fdb")});
        // The connections stay open, since the refusal comes before the disconnect.
        EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
        EXPECT_TRUE(m_dm->adocKD.isOpen());
        EXPECT_TRUE(m_shell.requests().empty());
        EXPECT_TRUE(m_memo.lines().isEmpty());
        expectInPlace();
    }
}

TEST_F(Firebird30Test, AFileThatCannotMoveStopsTheConversionWithBothInPlace)
{
    // The expected reason ends with the system's own words for a lock that cannot be had at once.
    const QString heldReason =
        QStringLiteral("A fájlt még nyitva tartja egy kapcsolat. A rendszer válasza: ") +
        systemText(EWOULDBLOCK);
    struct Case
    {
        const char* what;
        Archive archive;
        bool holdMain;
        bool holdArchive;
        // Whether something already has the name the database would get when set aside. The
        // conversion must not overwrite it.
        bool mainTargetTaken;
        bool archiveTargetTaken;
    };
    // Several cases have two obstacles. With the main file held and the archive's new name taken,
    // the report must list both, so the checks do not stop at the first one.
    const Case cases[] = {
        {"main held, no archive", Archive::None, true, false, false, false},
        {"main held, archive free", Archive::Own, true, false, false, false},
        {"archive held, main free", Archive::Own, false, true, false, false},
        {"both held", Archive::Own, true, true, false, false},
        {"main's new name taken", Archive::Own, false, false, true, false},
        {"archive's new name taken, main held", Archive::Own, true, false, false, true},
        {"archive is the main database's file", Archive::SameFileByLink, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.archive);
        const QString mainOld = maintenance::firebird3OldName(m_main);
        const QString archiveOld = m_archive.isEmpty() ? QString() : maintenance::firebird3OldName(m_archive);
        // The main one's new name is taken by a file, the archive's by a link to nothing.
        if (c.mainTargetTaken) {
            QFile f(mainOld);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // The content is read again after the conversion, which shows that the file under the
            // taken name was neither replaced nor changed.
            f.write("ez marad");
        }
        if (c.archiveTargetTaken) {
            // QFile::exists says false for a link whose target is missing, so a check by that
            // alone would take the name for free.
            ASSERT_TRUE(QFile::link(m_folder->file(QStringLiteral("nincs")), archiveOld));
        }
        // Another program's attachments: the data module's disconnection does not reach them.
        db::Connection mainHolder;
        db::Connection archiveHolder;
        if (c.holdMain) {
            // These attachments belong to the test and not to the module, so its disconnect leaves
            // them open and the server keeps the file.
            mainHolder.setParams(testenv::params(m_main));
            mainHolder.open();
        }
        if (c.holdArchive) {
            archiveHolder.setParams(testenv::params(m_archive));
            archiveHolder.open();
        }

        m_dialogs.setNextAnswer(Answer::Yes);
        // Starts as true, so the false expected below can come from nothing but a conversion that
        // returned.
        bool converted = true;
        // An obstacle is reported by the conversion's own box and an ordinary return, not by an
        // exception for the general error box.
        EXPECT_TRUE(convertGuarded(&converted));
        EXPECT_FALSE(converted);
        // Closed, and everything in place: the connections can be opened again.
        EXPECT_TRUE(m_state.reconnectable());

        // Built in the order the conversion reports: the main database's trouble first, then the
        // archive's, each as a heading line with the file and a reason line.
        QStringList problems;
        if (c.holdMain)
            problems << kMainFailed + m_main << heldReason;
        if (c.mainTargetTaken)
            problems << kMainFailed + m_main << QStringLiteral("Az új név már foglalt:") + mainOld;
        if (c.holdArchive)
            problems << kArchiveFailed + m_archive << heldReason;
        if (c.archiveTargetTaken)
            problems << kArchiveFailed + m_archive << QStringLiteral("Az új név már foglalt:") + archiveOld;
        if (c.archive == Archive::SameFileByLink)
            problems << kArchiveFailed + m_archive
                     << QStringLiteral("Ugyanaz a fájl, mint a fő adatbázis:") + m_main;
        // Two boxes in all: the operator is not asked to remove the old server, because it still
        // serves both databases.
        EXPECT_EQ(m_dialogs.boxes(),
                  (std::vector<Box>{{BoxKind::Confirmation, kQuestion, Buttons::YesNo},
                                    {BoxKind::Error, stoppedReport(problems), Buttons::Ok}}));
        EXPECT_TRUE(m_shell.requests().empty());
        // The log said what was waited for.
        for (const auto& [held, name] : {std::pair{c.holdMain, m_main}, std::pair{c.holdArchive, m_archive}})
            EXPECT_EQ(m_memo.lines().count(
                          QStringLiteral("Várakozás, amíg a szerver elengedi az adatbázist: ") + name),
                      held ? 1 : 0);

        // The backups are made and stay; neither database has moved, and the holders still work.
        EXPECT_TRUE(QFile::exists(mainBackup()));
        // Both backups come before the checks, so they exist in every case here, also when the
        // archive turns out to be the main file.
        if (!m_archive.isEmpty()) {
            EXPECT_TRUE(QFile::exists(archiveBackup()));
        }
        if (c.mainTargetTaken) {
            EXPECT_EQ(readAll(mainOld), QStringLiteral("ez marad"));
        }
        if (c.archiveTargetTaken) {
            EXPECT_TRUE(QFileInfo(archiveOld).isSymLink());
        }
        // A real query shows that the holders' attachments survived the attempt, which they would
        // not if the file had been moved or the database shut down. They are closed afterwards, so
        // that the final check meets free files.
        for (db::Connection* holder : {&mainHolder, &archiveHolder}) {
            if (!holder->isOpen())
                continue;
            db::Query q(holder);
            q.setSql(QStringLiteral("select count(*) from rdb$relations"));
            q.open();
            EXPECT_GT(q.value(0).toInt(), 0);
            q.close();
            holder->close();
        }
        // The obstacles set up by the test go first, because expectInPlace demands that nothing
        // exists under the set-aside names.
        if (c.mainTargetTaken)
            QFile::remove(mainOld);
        if (c.archiveTargetTaken)
            QFile::remove(archiveOld);
        expectInPlace();
    }
}

TEST_F(Firebird30Test, AMoveThatFailsAfterTheChecksTakesTheFirstBack)
{
    // The archive's new name is longer than a file name may be: only the rename itself finds out.
    start(Archive::LongName);
    m_dialogs.setNextAnswer(Answer::Yes);
    EXPECT_TRUE(convertGuarded()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    // Reconnectable although the main file had moved for a moment: it was renamed back when the
    // archive's rename failed, so the pair is never left half converted.
    EXPECT_TRUE(m_state.reconnectable());
    // This report has a system reason and no sentence on a held file, as the name is refused by
    // the rename and not by a lock.
    const QString report = stoppedReport(
        {kArchiveFailed + m_archive, QStringLiteral("A rendszer válasza: ") + systemText(ENAMETOOLONG)});
    EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Confirmation, kQuestion, Buttons::YesNo},
                                                   {BoxKind::Error, report, Buttons::Ok}}));
    // No posta.fdb_fb_old.gdb is left in the list, which is the sign of the undone move. The
    // backup stays.
    EXPECT_EQ(files(),
              (QStringList{QStringLiteral("dorvak_fb3_20260502140309.gbk"), QStringLiteral("posta.fdb")}));
    expectInPlace();
}

TEST_F(Firebird30Test, AFailingBackupMovesNothing)
{
    struct Case
    {
        const char* what;
        Archive archive;
        bool wrongPassword;
        // The files expected in the main folder afterwards, which shows how far the run came.
        QStringList mainFolder;
    };
    // The main database is backed up first. With its backup refused, posta.fdb is alone in the
    // folder. With a broken archive the main backup is already made and remains beside it.
    const Case cases[] = {
        {"the main backup refused", Archive::Own, true, {QStringLiteral("posta.fdb")}},
        {"the archive no database",
         Archive::NotADatabase,
         false,
         {QStringLiteral("dorvak_fb3_20260502140309.gbk"), QStringLiteral("posta.fdb")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.archive);
        // Changed after start(), so the open connections are not affected and the service call for
        // the backup is the one refused.
        if (c.wrongPassword)
            m_dm->password = QStringLiteral("n0tTheRightOne");
        m_dialogs.setNextAnswer(Answer::Yes);
        // False, unlike for a file that cannot move: a failed backup comes out as an exception,
        // and the second box is the one the general guard shows.
        EXPECT_FALSE(convertGuarded());
        // The archive's backup failed after the main one had closed the connections.
        EXPECT_EQ(m_state.disconnected, c.archive == Archive::NotADatabase);
        EXPECT_TRUE(m_state.movedAway.isEmpty());
        ASSERT_EQ(m_dialogs.boxes().size(), 2u);
        EXPECT_EQ(m_dialogs.boxes()[0], (Box{BoxKind::Confirmation, kQuestion, Buttons::YesNo}));
        EXPECT_EQ(m_dialogs.boxes()[1].kind, BoxKind::Error);
        EXPECT_FALSE(m_dialogs.boxes()[1].text.isEmpty());
        EXPECT_FALSE(m_dialogs.boxes()[1].text.contains(QStringLiteral("n0tTheRightOne")));
        if (c.archive == Archive::NotADatabase) {
            EXPECT_TRUE(m_dialogs.boxes()[1].text.contains(QStringLiteral("archiv.fdb")))
                << m_dialogs.boxes()[1].text.toStdString();
        }
        EXPECT_EQ(files(), c.mainFolder);
        EXPECT_TRUE(m_shell.requests().empty());
        expectInPlace();
    }
}

TEST_F(Firebird30Test, LimboTransactionsAreFinishedOrStopTheConversionBeforeTheFirstBackup)
{
    using Step = testenv::LimboChild::Step;
    // The transaction's number differs from run to run, so it is replaced by N before texts are
    // compared.
    static const QRegularExpression number(QStringLiteral(", \\d+\\. számú"));
    const QString insert = QStringLiteral("insert into csop values (90901, 'limbo')");
    start(Archive::Own);
    // One whose other part lies in a database the program does not know stops everything.
    const QString third = m_folder->file(QStringLiteral("harmadik.fdb"));
    ASSERT_TRUE(testenv::copyDatabaseFile(s_archiveTemplate, third));
    // Drops the third database at the end of the scope, also when an ASSERT leaves the test early,
    // and while the fixture's folder still exists.
    struct DropThird
    {
        QString path;
        ~DropThird() { testenv::dropDatabase(path); }
    } dropThird{third};
    {
        // The child prepares one insert in each database and is killed before the commit, so main
        // and the third database each keep an undecided half. The program knows nothing of the
        // third one and cannot look up what became of it there.
        testenv::LimboChild child(Step::BothPrepared, m_main, insert, third, insert);
        ASSERT_TRUE(child.ready()) << child.error().toStdString();
        child.kill();
    }
    m_dialogs.setNextAnswer(Answer::Yes);
    EXPECT_FALSE(convertGuarded());
    ASSERT_EQ(m_dialogs.boxes().size(), 2u);
    EXPECT_EQ(m_dialogs.boxes()[1].kind, BoxKind::Error);
    // Works on a copy, because replace changes the string in place. The other database is named by
    // its path as the server sees it, hence serverPath.
    EXPECT_EQ(
        QString(m_dialogs.boxes()[1].text).replace(number, QStringLiteral(", N. számú")),
        QStringLiteral("Függő (limbo) tranzakció maradt az adatbázisban, amelyet a program nem dönthet "
                       "el, ezért a művelet nem indult el:\n%1, N. számú tranzakció: más adatbázisokat is "
                       "érint: %2")
            .arg(m_main, testenv::serverPath(third)));
    // No .gbk file is in the list: the check comes before the first backup, so a stopped run
    // leaves nothing to tidy away.
    EXPECT_EQ(files(), (QStringList{QStringLiteral("harmadik.fdb"), QStringLiteral("posta.fdb")}));
    EXPECT_TRUE(m_shell.requests().empty());
}

TEST_F(Firebird30Test, ALimboTransactionOverMainAndArchiveIsFinishedBeforeTheBackups)
{
    const QString insert = QStringLiteral("insert into csop values (90901, 'limbo')");
    start(Archive::Own);
    {
        // Here the main half is committed and the archive's is still prepared when the child dies.
        // That settles the outcome: the archive must follow with a commit, or the two databases
        // would disagree.
        testenv::LimboChild child(testenv::LimboChild::Step::FirstCommitted, m_main, insert, m_archive,
                                  insert);
        ASSERT_TRUE(child.ready()) << child.error().toStdString();
        child.kill();
    }
    m_dialogs.setNextAnswer(Answer::Yes);
    // Called without the guard, so an unexpected exception fails the test directly and is not
    // shown as a box.
    EXPECT_TRUE(convert()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    static const QRegularExpression number(QStringLiteral(", \\d+\\. számú"));
    // After the main database's backup lines, before the archive's.
    const QStringList finished = m_memo.lines().filter(QStringLiteral("Függő (limbo)"));
    ASSERT_EQ(finished.size(), 1) << m_memo.lines().join(QLatin1Char('\n')).toStdString();
    // The single line names the archive, since the main database's half was already committed and
    // had nothing left to finish.
    EXPECT_EQ(QString(finished.front()).replace(number, QStringLiteral(", N. számú")),
              QStringLiteral("Függő (limbo) tranzakció véglegesítve: %1, N. számú tranzakció (a másik "
                             "adatbázisban véglegesítették)")
                  .arg(m_archive));
    // The archive's half of the work, kept as the main database's was.
    for (const QString& db : {m_main, m_archive})
        EXPECT_EQ(testenv::isql(db, QStringLiteral("select count(*) from csop where csop_id = 90901;\n"))
                      .simplified()
                      .right(1),
                  QStringLiteral("1"));
}

TEST_F(Firebird30Test, AFailingRestoreLeavesTheBackupsAndTheFilesSetAside)
{
    start(Archive::Own);
    // Something takes the main database's place while the new server is being installed.
    m_dialogs.setOnBox([&](const Box& b) {
        // At this box the old files are aside and the restore is the next step, so a file written
        // now stands where the restore wants to create the main database.
        if (b.text == kRestore) {
            QFile f(m_main);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("nem adatbázis");
        }
    });
    m_dialogs.setNextAnswer(Answer::Yes);
    EXPECT_FALSE(convertGuarded());
    m_dialogs.setOnBox({});
    // Both names are still listed, since neither database came back. The list holds the original
    // paths, not the set-aside ones, so it tells which places lack their database.
    EXPECT_EQ(m_state.movedAway, (QStringList{m_main, m_archive}));
    const std::vector<Box>& boxes = m_dialogs.boxes();
    ASSERT_EQ(boxes.size(), guidedBoxes().size() + 1);
    // All boxes but the last are those of a normal run, so the failure shows itself no earlier
    // than the restore.
    EXPECT_EQ(std::vector<Box>(boxes.begin(), boxes.end() - 1), guidedBoxes());
    EXPECT_EQ(boxes.back().kind, BoxKind::Error);
    EXPECT_TRUE(boxes.back().text.contains(m_main)) << boxes.back().text.toStdString();
    // Nothing of the archive ran; every backup and every file set aside is still there.
    EXPECT_EQ(readAll(m_main), QStringLiteral("nem adatbázis"));
    EXPECT_EQ(fingerprint(maintenance::firebird3OldName(m_main)), s_mainRows);
    EXPECT_EQ(fingerprint(maintenance::firebird3OldName(m_archive)), s_archiveRows);
    EXPECT_TRUE(QFile::exists(mainBackup()));
    EXPECT_TRUE(QFile::exists(archiveBackup()));
    // The main database is restored first and its failure ends the run, so the archive's restore
    // never begins.
    EXPECT_FALSE(QFile::exists(m_archive));
}

TEST_F(Firebird30Test, AnAddressThatDoesNotOpenIsShownToTheOperator)
{
    start(Archive::None);
    // Set after start(), which turns it back to true.
    m_shell.setStarts(false);
    m_dialogs.setNextAnswer(Answer::Yes);
    EXPECT_TRUE(convert());
    std::vector<Box> expected = guidedBoxes();
    // Goes in at index 3, after the question, the removal and the download announcement, and
    // before the request to install. The operator learns the address just when he needs it, and
    // the conversion goes on to the end.
    expected.insert(expected.begin() + 3,
                    information(QStringLiteral("A letöltés nem indult el, a telepítő innen tölthető le:") +
                                maintenance::firebird3InstallerAddress()));
    expected.push_back(information(kDone));
    EXPECT_EQ(m_dialogs.boxes(), expected);
    EXPECT_EQ(fingerprint(m_main), s_mainRows);
}

TEST_F(Firebird30Test, AServerLingeringOnTheDatabaseIsWaitedForWithinThePatience)
{
    struct Case
    {
        const char* what;
        // How long a file that is still held may be waited for; the fixture's convert() passes 200
        // milliseconds unless told otherwise.
        std::chrono::milliseconds patience;
        bool converted;
    };
    const Case cases[] = {
        {"a patience longer than the linger", std::chrono::seconds(30), true},
        {"a patience shorter than the linger", std::chrono::milliseconds(200), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(Archive::None);
        // The server keeps the database open for two seconds after its last attachment.
        testenv::isql(m_main, QStringLiteral("alter database set linger to 2;"));
        m_dialogs.setNextAnswer(Answer::Yes);
        EXPECT_EQ(convert(c.patience), c.converted);
        // The message is written once for the file, in the short wait and in the long one, and not
        // again for every new attempt.
        EXPECT_EQ(m_memo.lines().count(QStringLiteral("Várakozás, amíg a szerver elengedi az adatbázist: ") +
                                       m_main),
                  1);
        if (c.converted) {
            std::vector<Box> expected = guidedBoxes();
            expected.push_back(information(kDone));
            EXPECT_EQ(m_dialogs.boxes(), expected);
            EXPECT_EQ(fingerprint(m_main), s_mainRows);
        } else {
            // A lingering server is reported with the same words as another program's connection,
            // since in both cases the lock on the file is all that can be seen.
            const QString held =
                QStringLiteral("A fájlt még nyitva tartja egy kapcsolat. A rendszer válasza: ") +
                systemText(EWOULDBLOCK);
            EXPECT_EQ(m_dialogs.boxes(),
                      (std::vector<Box>{
                          {BoxKind::Confirmation, kQuestion, Buttons::YesNo},
                          {BoxKind::Error, stoppedReport({kMainFailed + m_main, held}), Buttons::Ok}}));
            // When the patience runs out the database must be exactly where it was, under its own
            // name and with its rows.
            expectInPlace();
        }
    }
}

} // namespace
