// Every operation that moves databases, tables or files, stopped at each of its steps: the
// program killed with SIGKILL there, or the server killed there while the program goes on.
// Afterwards the program runs the operation again, and nothing may be lost, doubled or left
// behind: every row and blob is where it belongs, once, every database is under its own name
// (or the window names where it lies), and no temporary file of the killed run remains.

#include "data/MissingDatabase.h"
#include "data/udmDorvak.h"
#include "support/PrivateServer.h"
#include "support/SourceTree.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <unistd.h>

namespace {

// Every table but the attachment ones and ids (whose counters the relocation moves on).
const QString kOtherRowsSql = QStringLiteral("set list on;\n"
                                             "select * from part order by part_id;\n"
                                             "select * from pskv order by pskv_id;\n"
                                             "select * from pskt order by pskt_id;\n"
                                             "select * from intf order by intf_id;\n"
                                             "select * from logt order by logt_id;\n"
                                             "select * from slog order by slog_id;\n"
                                             "select * from csop order by csop_id;\n"
                                             "select * from cspa order by cspa_id;\n");
// The attachments as content, without their keys (which the relocation renumbers).
const QString kAttachmentsSql =
    QStringLiteral("set list on;\n"
                   "select ikts_iktatoszam, ikts_filename, hash(ikts_blob) as h from ikts "
                   "order by 1, 2, 3;\n"
                   "select kezbblob_pskt_id, hash(kezbblob_blob) as h from kezbblob order by 1, 2;\n");

bool hasTable(const QString& database, const QString& table)
{
    return testenv::isql(database, QStringLiteral("set heading off;\nselect count(*) from rdb$relations "
                                                  "where rdb$relation_name = '%1';\n")
                                       .arg(table))
               .trimmed() == QLatin1String("1");
}

int count(const QString& database, const QString& table)
{
    return testenv::isql(database, QStringLiteral("set heading off;\nselect count(*) from %1;\n").arg(table))
        .trimmed()
        .toInt();
}

enum class Kill { Program, Server };

/// One run of the program that the test can stop at a line of its output.
class Driver final
{
public:
    Driver(const QStringList& args, const QString& stopAt, int nth)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DORVAK_CRASH_AT"), stopAt);
        env.insert(QStringLiteral("DORVAK_CRASH_NTH"), QString::number(nth));
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::MergedChannels);
        m_p.start(QStringLiteral(DORVAK_CRASH_DRIVER), args);
        m_p.waitForStarted();
    }
    ~Driver()
    {
        if (m_p.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_p.processId()), SIGKILL);
            m_p.waitForFinished(10000);
        }
    }
    /// Reads until the program stops at its line (true) or ends (false).
    bool waitForStop()
    {
        for (int i = 0; i < 1200; ++i) {
            m_p.waitForReadyRead(100);
            m_out += QString::fromUtf8(m_p.readAll());
            if (m_out.contains(QLatin1String("\nstopped\n")))
                return true;
            if (m_p.state() == QProcess::NotRunning) {
                m_out += QString::fromUtf8(m_p.readAll());
                return m_out.contains(QLatin1String("\nstopped\n"));
            }
        }
        return false;
    }
    /// Reads until a line holds `text` (true) or the program ends (false); it runs on meanwhile.
    bool waitForLine(const QString& text)
    {
        for (int i = 0; i < 1200 && !m_out.contains(text); ++i) {
            if (m_p.state() == QProcess::NotRunning)
                break;
            m_p.waitForReadyRead(100);
            m_out += QString::fromUtf8(m_p.readAll());
        }
        return m_out.contains(text);
    }
    void kill()
    {
        ::kill(pid_t(m_p.processId()), SIGKILL);
        m_p.waitForFinished(10000);
    }
    void goOn()
    {
        m_p.write("go\n");
        m_p.closeWriteChannel();
    }
    void waitForEnd()
    {
        m_p.waitForFinished(120000);
        m_out += QString::fromUtf8(m_p.readAll());
    }
    const QString& output() const { return m_out; }

private:
    QProcess m_p;
    QString m_out;
};

/// One row: an operation, the line at which it is stopped (its nth occurrence), and what the
/// next run of the same operation finds.
/// What the next run finds: the operation done, the main database set aside (the program
/// cannot open it and says where it lies, as at every start until the operator moves it back),
/// or the separation's archive copy of the killed run, which the next run does not overwrite.
/// The server killed at a restore's last line may die before or after the restore is complete:
/// either of the first two is found, or (the page's restore) the killed run finished the
/// restore itself and the next one refuses to replace it.
enum class Found { Done, SetAside, ArchiveCopyKept, DoneOrSetAside, DoneByEither };

struct CrashRow
{
    const char* name;
    const char* operation;
    const char* stopAt;
    int nth;
    Found program; ///< after the program was killed
    Found server;  ///< after the server was killed under it
};

class CrashTest : public ::testing::TestWithParam<CrashRow>
{
protected:
    static void SetUpTestSuite()
    {
        testenv::ensureApplication();
        s_templates = new testenv::KovadorDatabases;
        s_main = s_templates->main;
        s_archive = s_templates->archive;
        s_otherRows = testenv::isql(s_main, kOtherRowsSql);
        s_attachments = testenv::isql(s_main, kAttachmentsSql);
        s_archiveOtherRows = testenv::isql(s_archive, kOtherRowsSql);
    }
    static void TearDownTestSuite() { delete s_templates; }
    void SetUp() override
    {
        m_main = m_folder.file(QStringLiteral("posta.fdb"));
        m_attachment = m_folder.file(QStringLiteral("melleklet.fdb"));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_main, m_main));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_archive, m_attachment));
        m_ini = QStringLiteral("[database]\r\ndbtype=FB\r\nservername=127.0.0.1\r\nport=%1\r\n"
                               "user_name=SYSDBA\r\npassword=%2\r\ndatabaseplace=%3\r\n")
                    .arg(testenv::port(), testenv::password(), m_main)
                    .toUtf8();
        QFile ini(m_program.file(QStringLiteral("kd.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(m_ini);
        ini.close();
        m_upload = m_program.file(QStringLiteral("frissites.exe"));
        QFile upload(m_upload);
        ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
        upload.write(testenv::randomBytes(300000, 7));
    }
    void TearDown() override
    {
        if (!testenv::serverRunning())
            testenv::startServer();
        for (const QString& name : QDir(m_folder.path()).entryList(QDir::Files))
            if (!name.endsWith(QLatin1String(".gbk")) && !name.endsWith(QLatin1String(".tmp")))
                testenv::dropDatabase(m_folder.file(name));
    }

    QStringList args(const QString& operation) const
    {
        QStringList a{operation, m_program.path()};
        if (operation == QLatin1String("relocate"))
            a << m_main << m_attachment;
        else if (operation == QLatin1String("upload"))
            a << m_upload;
        else if (operation == QLatin1String("restore"))
            a << m_backup;
        return a;
    }

    /// Runs the operation to its end, unstopped; its output.
    QString runToEnd(const QString& operation)
    {
        Driver d(args(operation), {}, 1);
        d.waitForEnd();
        return d.output();
    }

    /// The row: the run stopped and killed (or the server killed under it), then the next run.
    void crashAndRunAgain(const CrashRow& row, Kill kill)
    {
        if (QLatin1String(row.operation) == QLatin1String("restore")) {
            // The page's restore reads a backup the page made.
            runToEnd(QStringLiteral("backup"));
            const QStringList backups =
                QDir(m_folder.path()).entryList({QStringLiteral("*.gbk")}, QDir::Files);
            ASSERT_EQ(backups.size(), 1);
            m_backup = m_folder.file(backups.first());
        }
        {
            Driver d(args(QString::fromLatin1(row.operation)), QString::fromUtf8(row.stopAt), row.nth);
            ASSERT_TRUE(d.waitForStop()) << d.output().toStdString();
            if (kill == Kill::Program) {
                d.kill();
            } else {
                testenv::killServer();
                testenv::startServer();
                d.goOn();
                d.waitForEnd();
            }
            m_crashed = d.output();
        }
        m_next = runToEnd(QString::fromLatin1(row.operation));
    }

    /// Temporary files (of the killed run, say) in the databases' and the program's folders.
    QStringList leftovers() const
    {
        QStringList found;
        for (const QString& folder : {m_folder.path(), m_program.path()})
            for (const QString& name : QDir(folder).entryList(
                     {QStringLiteral("*.tmp"), QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden))
                found << name;
        return found;
    }

    /// What every row must find after the next run.
    void expectNothingLostDoubledOrLeft(const CrashRow& row, Found found)
    {
        const QString operation = QString::fromLatin1(row.operation);
        SCOPED_TRACE("killed run:\n" + m_crashed.toStdString() + "\nnext run:\n" + m_next.toStdString());
        EXPECT_EQ(leftovers(), QStringList());
        if (found == Found::DoneOrSetAside)
            found = QFile::exists(m_main) ? Found::Done : Found::SetAside;
        if (found == Found::SetAside) {
            // Not under its own name: the box of every start names where it lies, whole.
            EXPECT_FALSE(QFile::exists(m_main));
            const QString aside = newestSetAside(m_main, DatabaseRole::Main);
            ASSERT_FALSE(aside.isEmpty());
            EXPECT_TRUE(m_next.contains(QString(missingDatabaseText(m_main, DatabaseRole::Main))
                                            .replace(QLatin1Char('\n'), QLatin1Char('|'))));
            EXPECT_EQ(testenv::isql(aside, kOtherRowsSql), s_otherRows);
            if (operation != QLatin1String("separate")) {
                EXPECT_EQ(testenv::isql(aside, kAttachmentsSql), s_attachments);
            }
            return;
        }
        if (found == Found::ArchiveCopyKept) {
            // The main database whole, the copy of the killed run named in the memo.
            const QString archive = m_folder.file(QStringLiteral("kd_archive.gdb"));
            EXPECT_TRUE(m_next.contains(QStringLiteral("Az archiv adatbázis már létezik, nem írjuk felül: ") +
                                        archive));
            EXPECT_EQ(testenv::isql(m_main, kOtherRowsSql), s_otherRows);
            EXPECT_EQ(testenv::isql(m_main, kAttachmentsSql), s_attachments);
            EXPECT_EQ(testenv::isql(archive, kAttachmentsSql), s_attachments);
            return;
        }
        if (found == Found::DoneByEither &&
            m_next.contains(QStringLiteral("A visszatöltés nem indult el, mert az adatbázis állomány már "
                                           "létezik: "))) {
            EXPECT_TRUE(m_crashed.endsWith(QLatin1String("end: 0\n"))) << "the killed run ran to its end";
        } else {
            EXPECT_TRUE(m_next.endsWith(QLatin1String("end: 0\n"))) << "the next run ran to its end";
        }
        ASSERT_TRUE(QFile::exists(m_main)) << "the main database is under its own name";
        EXPECT_EQ(testenv::isql(m_main, kOtherRowsSql), s_otherRows);
        if (operation == QLatin1String("relocate")) {
            EXPECT_FALSE(hasTable(m_main, QStringLiteral("IKTS")));
            EXPECT_EQ(testenv::isql(m_attachment, kOtherRowsSql), s_archiveOtherRows);
            // Each moved row once, beside the attachment database's own.
            const QString there = testenv::isql(m_attachment, kAttachmentsSql);
            const int archiveIkts = count(s_archive, QStringLiteral("ikts"));
            EXPECT_EQ(count(m_attachment, QStringLiteral("ikts")),
                      archiveIkts + count(s_main, QStringLiteral("ikts")));
            EXPECT_EQ(count(m_attachment, QStringLiteral("kezbblob")),
                      count(s_archive, QStringLiteral("kezbblob")) +
                          count(s_main, QStringLiteral("kezbblob")));
            Q_UNUSED(there);
        } else if (operation == QLatin1String("separate")) {
            const QString archive = m_folder.file(QStringLiteral("kd_archive.gdb"));
            EXPECT_FALSE(hasTable(m_main, QStringLiteral("IKTS")));
            ASSERT_TRUE(QFile::exists(archive));
            EXPECT_EQ(testenv::isql(archive, kAttachmentsSql), s_attachments);
            QFile ini(m_program.file(QStringLiteral("kd.ini")));
            ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
            EXPECT_TRUE(ini.readAll().contains(("archive_databaseplace=" + archive).toUtf8()))
                << "kd.ini names the archive";
        } else {
            EXPECT_EQ(testenv::isql(m_main, kAttachmentsSql), s_attachments);
        }
        if (operation == QLatin1String("upload")) {
            EXPECT_EQ(count(m_main, QStringLiteral("updf")), 1) << "one version of the file, not two";
        }
        if (operation == QLatin1String("restore")) {
            // One restored database under the page's name, whole.
            const QStringList restored =
                QDir(m_folder.path()).entryList({QStringLiteral("posta2*.gdb")}, QDir::Files);
            ASSERT_EQ(restored.size(), 1) << restored.join(QLatin1Char(' ')).toStdString();
            EXPECT_EQ(testenv::isql(m_folder.file(restored.first()), kOtherRowsSql), s_otherRows);
            EXPECT_EQ(testenv::isql(m_folder.file(restored.first()), kAttachmentsSql), s_attachments);
        }
    }

    static inline testenv::KovadorDatabases* s_templates = nullptr;
    static inline QString s_main;
    static inline QString s_archive;
    static inline QString s_otherRows;
    static inline QString s_attachments;
    static inline QString s_archiveOtherRows;

    testenv::TempDir m_program;
    testenv::TempDir m_folder;
    QString m_main;
    QString m_attachment;
    QString m_upload;
    QString m_backup;
    QByteArray m_ini;
    QString m_crashed;
    QString m_next;
};

// The steps of each operation, in their order, each named by the line the program prints as it
// reaches it: a memo line, a box, a status or a progress step.
const CrashRow kSteps[] = {
    {"RebuildBackup", "rebuild", "writing data for table", 1, Found::Done, Found::Done},
    {"SeparationCopies", "separate", "memo1: Adatbázis másolat készítése", 1, Found::Done, Found::Done},
    {"SeparationDrop", "separate", "memo1: Az archiv adatbázis elkészült", 1, Found::ArchiveCopyKept,
     Found::Done},
    {"RelocationFirstTable", "relocate", "status: IKTS:", 1, Found::Done, Found::Done},
    {"RelocationSecondTable", "relocate", "status: KEZBBLOB:", 1, Found::Done, Found::Done},
    {"RelocationBackup", "relocate", "writing data for table", 1, Found::Done, Found::Done},
    {"ConversionBackup", "convert", "writing data for table", 1, Found::Done, Found::Done},
    {"PageBackup", "backup", "writing data for table", 1, Found::Done, Found::Done},
    {"UpdateUpload", "upload", "progress: ", 2, Found::Done, Found::Done},
    // A run started again within the second of the killed one waits for a time stamp of its own.
    {"ConversionMovedAside", "convert", "box: Kérjük távolítsa el", 1, Found::SetAside, Found::Done},
    {"RebuildBeforeRestore", "rebuild", "box: Kattintson az Igen gombra", 1, Found::SetAside, Found::Done},
    // A killed restore's half-restored copy is waited for and removed at the next start.
    {"RebuildRestore", "rebuild", "restoring data for table", 1, Found::SetAside, Found::SetAside},
    {"RebuildPlacingTheRestored", "rebuild", "adjusting the ONLINE and FORCED WRITES flags", 1,
     Found::SetAside, Found::DoneOrSetAside},
    {"ConversionRestore", "convert", "restoring data for table", 1, Found::SetAside, Found::SetAside},
    // The next separation finds the archive that holds the dropped tables and names it in kd.ini.
    {"SeparationBackup", "separate", "writing data for table", 1, Found::Done, Found::Done},
    {"SeparationRestore", "separate", "restoring data for table", 1, Found::SetAside, Found::SetAside},
    {"SeparationIniWrite", "separate", "adjusting the ONLINE and FORCED WRITES flags", 1, Found::SetAside,
     Found::DoneOrSetAside},
    // The next relocation makes the cut-short rebuild again from the set-aside copy.
    {"RelocationRestore", "relocate", "restoring data for table", 1, Found::Done, Found::Done},
    // A table's move prepared on both databases, not committed: the next run finishes it.
    {"RelocationBetweenPhases", "relocate", "step: both prepared", 1, Found::Done, Found::Done},
    {"PageRestore", "restore", "restoring data for table", 1, Found::Done, Found::Done},
    {"PageRestorePlacing", "restore", "adjusting the ONLINE and FORCED WRITES flags", 1, Found::Done,
     Found::DoneByEither},
};

// The row's name alone: ctest names each case by it, and scripts/test picks cases by name.
void PrintTo(const CrashRow& row, std::ostream* os)
{
    *os << row.name;
}

std::string rowName(const ::testing::TestParamInfo<CrashRow>& info)
{
    return info.param.name;
}

class ProgramKilledTest : public CrashTest
{
};

TEST_P(ProgramKilledTest, TheNextRunFindsNothingLostDoubledOrLeftBehind)
{
    crashAndRunAgain(GetParam(), Kill::Program);
    expectNothingLostDoubledOrLeft(GetParam(), GetParam().program);
}

INSTANTIATE_TEST_SUITE_P(Steps, ProgramKilledTest, ::testing::ValuesIn(kSteps), rowName);

class ServerKilledTest : public CrashTest
{
};

TEST_P(ServerKilledTest, TheNextRunFindsNothingLostDoubledOrLeftBehind)
{
    crashAndRunAgain(GetParam(), Kill::Server);
    expectNothingLostDoubledOrLeft(GetParam(), GetParam().server);
}

INSTANTIATE_TEST_SUITE_P(Steps, ServerKilledTest, ::testing::ValuesIn(kSteps), rowName);

// A killed program does not end the backup the server writes for it: the next run finds the
// server still writing the killed run's temporary file, waits until the server is done with
// it and only then removes it, so no server job runs on behind it and the file is not taken
// away under the server's hands.
class BackupKilledTest : public CrashTest
{
};

TEST_F(BackupKilledTest, TheNextRunWaitsForTheServersBackupBeforeItRemovesTheFile)
{
    // Enough rows that the server writes on for a few seconds after the program is gone; they
    // go in without forced writes, which only the fill would wait for.
    QProcess async;
    async.start(QStringLiteral("fbsvcmgr"),
                {QStringLiteral("127.0.0.1/%1:service_mgr").arg(testenv::port()), QStringLiteral("user"),
                 QStringLiteral("SYSDBA"), QStringLiteral("password"), testenv::password(),
                 QStringLiteral("action_properties"), QStringLiteral("dbname"), m_main,
                 QStringLiteral("prp_write_mode"), QStringLiteral("prp_wm_async")});
    ASSERT_TRUE(async.waitForFinished(60000));
    ASSERT_EQ(async.exitCode(), 0) << async.readAllStandardError().toStdString();
    testenv::isql(m_main,
                  QStringLiteral("create table fuller (s varchar(4000) character set none);\n"
                                 "commit;\n"
                                 "set term ^;\n"
                                 "execute block as declare i integer = 0; begin\n"
                                 "  while (i < 120000) do begin\n"
                                 "    insert into fuller values (rpad('', 4000, uuid_to_char(gen_uuid())));\n"
                                 "    i = i + 1;\n"
                                 "  end\n"
                                 "end^\n"
                                 "set term ;^\n"
                                 "commit;\n"));
    ASSERT_EQ(count(m_main, QStringLiteral("fuller")), 120000);
    {
        Driver d(args(QStringLiteral("backup")), QStringLiteral("writing data for table"), 1);
        ASSERT_TRUE(d.waitForStop()) << d.output().toStdString();
        d.kill();
    }
    ASSERT_FALSE(leftovers().isEmpty()) << "the server writes the killed run's backup";
    m_next = runToEnd(QStringLiteral("backup"));
    SCOPED_TRACE("next run:\n" + m_next.toStdString());
    EXPECT_TRUE(
        m_next.contains(QStringLiteral("Várakozás, amíg a szerver befejezi egy korábbi futás feladatát: ")));
    EXPECT_TRUE(
        m_next.contains(QStringLiteral("Egy félbeszakadt korábbi futás ideiglenes állománya törölve: ")));
    EXPECT_TRUE(m_next.endsWith(QLatin1String("end: 0\n")));
    EXPECT_EQ(leftovers(), QStringList());
    // Only the next run's own backup; and no service of the server works on the database now.
    EXPECT_EQ(QDir(m_folder.path()).entryList({QStringLiteral("*.gbk")}, QDir::Files).size(), 1);
    EXPECT_EQ(testenv::serviceAttachments(m_main), 0);
}

// A kd.ini write needs no server: the program killed while it rewrites kd.ini again and again
// (the kill falls inside one of the writes), then one more write. kd.ini holds one whole
// version, every other line as it was, and nothing of the killed write is left beside it.
class IniWriteKilledTest : public CrashTest
{
};

TEST_F(IniWriteKilledTest, KdIniIsWholeAndNothingIsLeftBeside)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        {
            Driver d({QStringLiteral("ini"), m_program.path(), QStringLiteral("1000000")}, {}, 1);
            ASSERT_TRUE(d.waitForLine(QStringLiteral("ini: %1\n").arg(20 + 37 * round)));
            d.kill();
        }
        Driver next({QStringLiteral("ini"), m_program.path(), QStringLiteral("1")}, {}, 1);
        next.waitForEnd();
        EXPECT_TRUE(next.output().endsWith(QLatin1String("end: 0\n"))) << next.output().toStdString();
        QFile ini(m_program.file(QStringLiteral("kd.ini")));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        EXPECT_EQ(ini.readAll(), m_ini + "archive_databaseplace=/archiv/1/kd_archive.gdb\r\n");
        EXPECT_EQ(QDir(m_program.path())
                      .entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot)
                      .join(QLatin1Char(' '))
                      .toStdString(),
                  "frissites.exe kd.ini");
    }
}

} // namespace
