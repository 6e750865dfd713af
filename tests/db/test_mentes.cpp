// The scheduler's backup: the built dorvak-mentes run without a display in a folder of its own
// (it reads kd.ini beside itself), and its core run in the test's process where the test must
// fix the clock or change a backup between its writing and its check.

#include "data/udmDorvak.h"
#include "maintenance/UnattendedBackup.h"
#include "platform/os/Clock.h"
#include "platform/os/FolderSpace.h"
#include "platform/os/StopRequest.h"
#include "support/SmallMount.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include <unistd.h>

using namespace maintenance;

namespace {

// Each table gets 40,000 rows with a text of 151 to 155 characters, so ten tables make 400,000
// rows. This sets how long a backup of the big database keeps the server writing, and so how much
// time the signal test has to catch it.
constexpr int kBigTables = 10;

using testenv::serviceAttachments;

// Hidden and system entries are listed too, so a leftover under an odd name can't slip past a test
// that compares the whole folder. The order is by character code, where digits come before the
// underscore: dorvak_auto2026... stands ahead of dorvak_auto_arc2026..., and the expected lists
// rely on that.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

using testenv::SmallMount;

// Each test gets fresh copies of the databases in one folder and the program with its kd.ini in
// another. Keeping the two apart lets a test compare the data folder's full listing with just the
// databases and backups it expects.
class MentesTest : public ::testing::Test
{
protected:
    // The template databases are created once per suite and only their files are copied for each
    // test. The derived suite calls this again for itself; that works because the suites run one
    // after the other and the teardown clears the shared pointer.
    static void SetUpTestSuite()
    {
        testenv::ensureApplication();
        s_templates = new testenv::KovadorDatabases;
    }
    static void TearDownTestSuite()
    {
        delete s_templates;
        s_templates = nullptr;
    }
    void SetUp() override
    {
        // The stop request is state of the whole process, which the runs made here would share, so
        // it is cleared before a test as well as after it.
        os::StopRequest::clear();
        m_main = m_data.file(QStringLiteral("posta.gdb"));
        m_archive = m_data.file(QStringLiteral("archiv.gdb"));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_templates->main, m_main));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_templates->archive, m_archive));
        m_program = m_programDir.file(QStringLiteral("dorvak-mentes"));
        // The copy keeps the file's permissions, so it can be executed. It has to lie in the
        // folder writeIni() writes to, because the program takes its settings from beside itself.
        ASSERT_TRUE(QFile::copy(QStringLiteral(DORVAK_BIN_DIR "/dorvak-mentes"), m_program));
    }
    void TearDown() override
    {
        // A fixed time would otherwise outlive the test that set it and end up in the backup names
        // of later ones.
        os::Clock::setFixed(std::nullopt);
        os::StopRequest::clear();
    }

    // Without the second argument only the main database is backed up, although the archive's file
    // still lies in the data folder and shows up in its listings.
    void writeIni(const QString& main, const QString& archive = {}) const
    {
        testenv::writeKdIni(m_programDir.path(), main, archive);
    }

    struct Outcome
    {
        // Stays -1 when the run had to be killed. No test expects that code, so the caller's own
        // comparison fails as well.
        int code = -1;
        QString err;
    };

    /// Starts the built program in its folder, with no display at all.
    void start(QProcess& p, const QStringList& args) const
    {
        // The variables are taken out of a copy, so the test process keeps its own. The Qt
        // platform setting goes too, since a value inherited from the test run could hide that the
        // program wants a display.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_programDir.path());
        p.start(m_program, args);
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    // Waits up to two minutes and kills a run that takes longer, with a second wait so that the
    // process is really gone before its object is. The exit must be a normal one, so that a crash
    // isn't read as an exit code, and standard output must stay empty because the report belongs
    // on standard error.
    Outcome run(const QStringList& args) const
    {
        QProcess p;
        start(p, args);
        Outcome o;
        if (!p.waitForFinished(120000)) {
            ADD_FAILURE() << "still running";
            p.kill();
            p.waitForFinished();
            return o;
        }
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        o.code = p.exitCode();
        o.err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
        return o;
    }

    /// The core of the program in this process, on the data module kd.ini gives.
    int runHere(const UnattendedOptions& options, QStringList& lines, const UnattendedHooks& hooks = {}) const
    {
        // A data module is built for each call, so kd.ini must be written before. Reported lines
        // are appended to what the caller passes in; a test that runs twice with the same list
        // clears it in between.
        TdmDorvak dm(m_programDir.path());
        EXPECT_TRUE(dm.readSettings().isEmpty());
        return runUnattendedBackup(
            dm, options, [&](const QString& line) { lines << line; }, hooks);
    }

    static inline testenv::KovadorDatabases* s_templates = nullptr;
    testenv::TempDir m_data;
    testenv::TempDir m_programDir;
    QString m_main;
    QString m_archive;
    QString m_program;
};

/// The folder of `path` without a trailing separator.
QString ExtractFolderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

/// "Mentés: <database> -> <folder>/<prefix><14 digits>.gbk, <size>, <n> tábla<rest>"
QRegularExpression summary(const QString& database, const QString& prefix, const QString& rest)
{
    // The database, prefix and ending are escaped, as paths and the closing full stop hold
    // characters with a meaning in a pattern. Exactly 14 digits must follow the prefix, so
    // dorvak_auto does not match a dorvak_auto_arc file. The pattern is anchored at both ends and
    // wants a single line, which is why callers split or trim the output first.
    return QRegularExpression(
        QStringLiteral("^Mentés: %1 -> %2/%3[0-9]{14}\\.gbk, [0-9]+ [KM]B, [1-9][0-9]* tábla%4$")
            .arg(QRegularExpression::escape(database), QRegularExpression::escape(ExtractFolderOf(database)),
                 QRegularExpression::escape(prefix), QRegularExpression::escape(rest)));
}

} // namespace

TEST_F(MentesTest, BothDatabasesAreBackedUpAndVerified)
{
    writeIni(m_main, m_archive);
    const Outcome o = run({QStringLiteral("-verify")});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    // One line is expected per database, the main one first and the archive second; the checks
    // below go by that position.
    const QStringList lines = o.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << o.err.toStdString();
    EXPECT_TRUE(summary(m_main, QStringLiteral("dorvak_auto"), QStringLiteral(", ellenőrizve."))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(summary(m_archive, QStringLiteral("dorvak_auto_arc"), QStringLiteral(", ellenőrizve."))
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
    EXPECT_FALSE(o.err.contains(testenv::password()));
    // The two backups and the databases; no scratch database, no temporary name.
    const QStringList entries = entriesOf(m_data.path());
    // Two databases and two backups make four. The size is asserted first because the entries are
    // then read by index.
    ASSERT_EQ(entries.size(), 4) << entries.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(entries[0], QStringLiteral("archiv.gdb"));
    EXPECT_TRUE(isOwnBackupName(entries[1], QLatin1String(kAutoPrefix)));
    EXPECT_TRUE(isOwnBackupName(entries[2], QLatin1String(kAutoArchivePrefix)));
    EXPECT_EQ(entries[3], QStringLiteral("posta.gdb"));
    // The line names the file that is there.
    EXPECT_TRUE(lines[0].contains(m_data.file(entries[1])));
    EXPECT_TRUE(lines[1].contains(m_data.file(entries[2])));
}

TEST_F(MentesTest, TheProgramNeedsNoDisplayLibrary)
{
    // Built on the core alone: a server without a desktop runs it.
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {m_program});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    // This shows that ldd really listed the libraries. With an empty output the checks below for
    // absent ones would pass without proving anything.
    EXPECT_TRUE(libraries.contains(QLatin1String("libQt6Core"))) << libraries.toStdString();
    // ldd also resolves what the libraries themselves need, so a display library pulled in
    // indirectly is found too.
    for (const char* display : {"libQt6Gui", "libQt6Widgets", "libX11", "libxcb", "libwayland", "libGL"})
        EXPECT_FALSE(libraries.contains(QLatin1String(display))) << display;
}

TEST_F(MentesTest, WithoutVerifyTheLineSaysNoCheck)
{
    writeIni(m_main);
    const Outcome o = run({});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_TRUE(
        summary(m_main, QStringLiteral("dorvak_auto"), QStringLiteral(".")).match(o.err.trimmed()).hasMatch())
        << o.err.toStdString();
    // The two database files and one backup: the archive is not named in kd.ini, so it gets none.
    EXPECT_EQ(entriesOf(m_data.path()).size(), 3);
}

TEST_F(MentesTest, AnUnknownOptionEndsWith64BeforeAnything)
{
    writeIni(m_main);
    // The valid -verify comes first on purpose: a good option ahead of the bad one must not start
    // any work. The message names only the misspelt option, not the 7 after it.
    const Outcome o = run({QStringLiteral("-verify"), QStringLiteral("-kep"), QStringLiteral("7")});
    EXPECT_EQ(o.code, 64);
    EXPECT_EQ(o.err, QStringLiteral("Ismeretlen paraméter: „-kep” (ismert paraméterek: -verify, -keep N)\n"));
    EXPECT_EQ(entriesOf(m_data.path()),
              (QStringList{QStringLiteral("archiv.gdb"), QStringLiteral("posta.gdb")}));
}

TEST_F(MentesTest, AWrongPasswordGives2AndNoFile)
{
    // Written by hand instead of through writeIni(), as the password must be a wrong one. Its
    // distinctive text is searched for in the output below, which must give the reason without
    // repeating it.
    QFile ini(m_programDir.file(QStringLiteral("kd.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(
        QStringLiteral("[database]\r\ndbtype=FB\r\nport=%1\r\npassword=wrongsecret7\r\ndatabaseplace=%2\r\n")
            .arg(testenv::port(), m_main)
            .toUtf8());
    ini.close();
    const Outcome o = run({QStringLiteral("-verify")});
    EXPECT_EQ(o.code, 2) << o.err.toStdString();
    EXPECT_TRUE(o.err.startsWith(QStringLiteral("Mentés: ") + m_main + QStringLiteral(", nem érhető el: ")))
        << o.err.toStdString();
    EXPECT_FALSE(o.err.contains(QLatin1String("wrongsecret7")));
    EXPECT_EQ(entriesOf(m_data.path()),
              (QStringList{QStringLiteral("archiv.gdb"), QStringLiteral("posta.gdb")}));
}

TEST_F(MentesTest, AFolderWithoutRoomGives1AndNoFile)
{
    // The mount holds one and a half times the database: with a file of 2 MB it would be 3 MB,
    // leaving 1 MB once the database is copied in.
    const qint64 size = QFileInfo(m_main).size();
    // Room for the database and a little more, not for its backup and checked copy.
    SmallMount mount(m_data.file(QStringLiteral("small")), size + size / 2);
    if (!mount.mounted())
        GTEST_SKIP() << "tmpfs could not be mounted here (" << mount.refusal().toStdString() << ")";
    const QString main = mount.file(QStringLiteral("posta.gdb"));
    ASSERT_TRUE(testenv::copyDatabaseFile(m_main, main));
    writeIni(main);
    const Outcome o = run({QStringLiteral("-verify")});
    EXPECT_EQ(o.code, 1) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains(QStringLiteral("Nincs elég szabad hely"))) << o.err.toStdString();
    // A single newline means the refusal is reported as one line, with no second message after it.
    EXPECT_EQ(o.err.count(QLatin1Char('\n')), 1) << o.err.toStdString();
    EXPECT_EQ(entriesOf(mount.path()), QStringList{QStringLiteral("posta.gdb")});
}

TEST_F(MentesTest, ASecondRunInTheSameSecondIsRefusedAndLeavesTheFirst)
{
    writeIni(m_main);
    // Backup names carry the time to the second, so with the clock standing still both runs arrive
    // at the same name, ending in 20261221230000.
    os::Clock::setFixed(QDateTime(QDate(2026, 12, 21), QTime(23, 0, 0)));
    QStringList lines;
    ASSERT_EQ(runHere({true, 0}, lines), kUnattendedDone) << lines.join(QLatin1Char('\n')).toStdString();
    const QString first = m_data.file(QStringLiteral("dorvak_auto20261221230000.gbk"));
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    // The content and the modification time are both kept for comparison: a file rewritten with
    // the same bytes would show only in its time.
    const QDateTime modified = QFileInfo(first).lastModified();

    lines.clear();
    // The second run asks to keep one backup, and being refused it must not remove anything
    // either. In the expected text below %2 stands twice, since the backup's path is named both as
    // the target and in the reason.
    EXPECT_EQ(runHere({true, 1}, lines), kBackupNotWritten);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0],
              QStringLiteral("Mentés: %1 -> %2, nem készült el: A mentés nem indult el, mert a mentési "
                             "állomány már létezik: %2")
                  .arg(m_main, first));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);
    EXPECT_EQ(QFileInfo(first).lastModified(), modified);
    EXPECT_EQ(entriesOf(m_data.path()),
              (QStringList{QStringLiteral("archiv.gdb"), QStringLiteral("dorvak_auto20261221230000.gbk"),
                           QStringLiteral("posta.gdb")}));
}

TEST_F(MentesTest, KeepTwoAfterFourRunsLeavesTheTwoNewestOfItsOwnAndEverythingElse)
{
    writeIni(m_main, m_archive);
    // Neighbours that must stay: the page's backup, a file of another name, a link with the
    // oldest own name (its target outside) and a folder with one.
    testenv::TempDir outside;
    const QString target = outside.file(QStringLiteral("precious.gbk"));
    for (const QString& path : {m_data.file(QStringLiteral("dorvak20261201000000.gbk")),
                                m_data.file(QStringLiteral("feljegyzes.txt")), target}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine");
    }
    // Going by the name alone, this link would be the oldest backup and the first to be removed.
    // Its target lies in another folder, so its content shows whether anything reached through the
    // link.
    ASSERT_EQ(
        ::symlink(
            QFile::encodeName(target).constData(),
            QFile::encodeName(m_data.file(QStringLiteral("dorvak_auto20200101000000.gbk"))).constData()),
        0);
    ASSERT_TRUE(QDir().mkdir(m_data.file(QStringLiteral("dorvak_auto20200101000001.gbk"))));

    // One run a day from the 18th to the 21st gives four different names. Keeping two leaves the
    // 20th and the 21st, counted separately for each prefix, so two main and two archive backups
    // remain.
    for (int day = 18; day <= 21; ++day) {
        os::Clock::setFixed(QDateTime(QDate(2026, 12, day), QTime(23, 0, 0)));
        QStringList lines;
        ASSERT_EQ(runHere({true, 2}, lines), kUnattendedDone) << lines.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(entriesOf(m_data.path()), (QStringList{
                                            QStringLiteral("archiv.gdb"),
                                            QStringLiteral("dorvak20261201000000.gbk"),
                                            QStringLiteral("dorvak_auto20200101000000.gbk"),
                                            QStringLiteral("dorvak_auto20200101000001.gbk"),
                                            QStringLiteral("dorvak_auto20261220230000.gbk"),
                                            QStringLiteral("dorvak_auto20261221230000.gbk"),
                                            QStringLiteral("dorvak_auto_arc20261220230000.gbk"),
                                            QStringLiteral("dorvak_auto_arc20261221230000.gbk"),
                                            QStringLiteral("feljegyzes.txt"),
                                            QStringLiteral("posta.gdb"),
                                        }));
    // The entry must still be a link, not a file put in its place; the listing above compares only
    // names.
    EXPECT_TRUE(QFileInfo(m_data.file(QStringLiteral("dorvak_auto20200101000000.gbk"))).isSymLink());
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("mine"));
}

// Runs on a server of its own: a restore of a backup that ends too early is what Firebird 3
// handles worst.
TEST_F(MentesTest, ABackupCutShortBeforeItsCheckGives4AndStays)
{
    writeIni(m_main, m_archive);
    os::Clock::setFixed(QDateTime(QDate(2026, 12, 21), QTime(23, 0, 0)));
    // The hook is called between the writing of a backup and its check, the one moment when a
    // finished file can be damaged before it is verified.
    UnattendedHooks hooks;
    QString cut;
    hooks.beforeCheck = [&](const QString& backupFile) {
        // Only the main database's backup is spoilt; the archive's must still verify.
        if (!cut.isEmpty())
            return;
        // The path serves twice: once set, it makes the later call for the archive return at once,
        // and it is the name the first line must report.
        cut = backupFile;
        QFile f(backupFile);
        ASSERT_TRUE(f.resize(f.size() / 2));
    };
    QStringList lines;
    // One failed check decides the result of the whole run, even though the archive, handled after
    // it, is verified.
    EXPECT_EQ(runHere({true, 1}, lines, hooks), kBackupNotVerified);
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Mentés: %1 -> %2, ").arg(m_main, cut)))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral(", az ellenőrzés sikertelen: "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(", ellenőrizve."))) << lines[1].toStdString();
    // The spoilt backup stays for the operator to see; no scratch database is left.
    EXPECT_EQ(
        entriesOf(m_data.path()),
        (QStringList{QStringLiteral("archiv.gdb"), QStringLiteral("dorvak_auto20261221230000.gbk"),
                     QStringLiteral("dorvak_auto_arc20261221230000.gbk"), QStringLiteral("posta.gdb")}));
}

// A suite of its own, so that the large database is built only for the signal test. The setup for
// each test is inherited unchanged.
class MentesStopTest : public MentesTest
{
protected:
    static void SetUpTestSuite()
    {
        // Must come first: the large database is created in the folder of the templates this call
        // makes.
        MentesTest::SetUpTestSuite();
        // Big enough that the server is still writing when the signal comes.
        s_big = s_templates->dir.file(QStringLiteral("big.gdb"));
        testenv::createDatabase(s_big);
        QString sql;
        for (int i = 0; i < kBigTables; ++i)
            sql += QStringLiteral("create table nagy%1 (id integer, s varchar(200));\n").arg(i);
        // The tables are committed before rows go into them, as Firebird doesn't let a transaction
        // use tables it has just created. The terminator is changed because the blocks below
        // contain semicolons, at which isql would otherwise cut them apart.
        sql += QStringLiteral("commit;\nset term ^;\n");
        for (int i = 0; i < kBigTables; ++i)
            sql +=
                QStringLiteral("execute block as declare i integer = 0; begin while (i < 40000) do begin "
                               "insert into nagy%1 values (:i, rpad('sor', 150, 'x') || :i); i = i + 1; end "
                               "end^\n")
                    .arg(i);
        sql += QStringLiteral("set term ;^\ncommit;\n");
        testenv::isql(s_big, sql);
    }
    static void TearDownTestSuite()
    {
        // Dropped before the base teardown, which deletes the templates object whose folder the
        // file lies in.
        testenv::dropDatabase(s_big);
        MentesTest::TearDownTestSuite();
    }
    static inline QString s_big;
};

TEST_F(MentesStopTest, ASignalMidBackupLeavesNothingAndNoServerJob)
{
    struct Case
    {
        int signal;
        int code;
    };
    // The codes follow the shell's convention of 128 plus the signal number: 128 + 15 = 143 for
    // SIGTERM and 128 + 2 = 130 for SIGINT.
    for (const Case c : {Case{SIGTERM, 143}, Case{SIGINT, 130}}) {
        SCOPED_TRACE(c.signal);
        // A new folder for each signal, so what one case might leave behind can't be taken for the
        // other's.
        testenv::TempDir folder;
        const QString big = folder.file(QStringLiteral("big.gdb"));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_big, big));
        writeIni(big);
        QProcess p;
        start(p, {QStringLiteral("-verify"), QStringLiteral("-keep"), QStringLiteral("1")});
        // The signal comes once the server writes the backup under its temporary name.
        bool writing = false;
        // Looks about once a millisecond, for at least 20 seconds if need be, and gives up early
        // when the program ends by itself. The name looked for is that of an unfinished backup,
        // such as dorvak_auto<digits>.gbk.<something>.tmp; a finished one ends in .gbk and would
        // come too late.
        for (int i = 0; i < 20000 && !writing && p.state() == QProcess::Running; ++i) {
            for (const QString& e : entriesOf(folder.path()))
                writing =
                    writing || (e.startsWith(QLatin1String("dorvak_auto")) &&
                                e.contains(QLatin1String(".gbk.")) && e.endsWith(QLatin1String(".tmp")));
            if (!writing)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(writing) << "the backup never started";
        ASSERT_EQ(::kill(pid_t(p.processId()), c.signal), 0);
        ASSERT_TRUE(p.waitForFinished(60000));
        // The program has to catch the signal, clean up and exit by itself. Killed by the signal,
        // it would count as a crash here and not as a normal exit.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.code);
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()),
                  QStringLiteral("A mentést megszakította a felhasználó.\n"));
        // Nothing of the job is left, also a while later (a job still running would write on).
        EXPECT_EQ(serviceAttachments(big), 0);
        EXPECT_EQ(entriesOf(folder.path()), QStringList{QStringLiteral("big.gdb")});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(serviceAttachments(big), 0);
        EXPECT_EQ(entriesOf(folder.path()), QStringList{QStringLiteral("big.gdb")});
    }
}

TEST_F(MentesTest, ADatabaseNameWithControlCharactersStaysOneLine)
{
    writeIni(m_main);
    TdmDorvak dm(m_programDir.path());
    ASSERT_TRUE(dm.readSettings().isEmpty());
    // Set directly on the data module after the settings are read, so the escape character and the
    // carriage return arrive unchanged instead of passing through the ini file.
    dm.databaseplace = m_data.file(QStringLiteral("nincs\x1b[2J\rposta.gdb"));
    dm.archive_databasePlace = dm.databaseplace;
    QStringList lines;
    EXPECT_EQ(runUnattendedBackup(dm, {true, 1}, [&](const QString& line) { lines << line; }),
              kDatabaseUnreachable);
    // Both database names are the same here, and still only one line is expected.
    ASSERT_EQ(lines.size(), 1);
    // The control characters must appear spelled out, the escape as \x1b and the carriage return
    // as \x0d, so the name stays readable but can neither steer a terminal nor overwrite the line.
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("Mentés: ") +
                            m_data.file(QStringLiteral("nincs\\x1b[2J\\x0dposta.gdb, nem érhető el: "))))
        << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains(QLatin1Char('\x1b')));
    EXPECT_FALSE(lines[0].contains(QLatin1Char('\r')));
}
