// Backup and restore from the page "Backup" and the rebuild cycle, against the private server:
// the files they make, the boxes they show and what becomes of the databases.

#include "app/ErrorGuard.h"
#include "data/udmDorvak.h"
#include "maintenance/BackupRestore.h"
#include "platform/db/Connection.h"
#include "platform/db/fb/FbService.h"
#include "platform/os/Clock.h"
#include "platform/os/FileOps.h"
#include "platform/ui/LiveCall.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/LimboChild.h"
#include "support/RecordingProgress.h"
#include "support/TestEnv.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>

using ui::Answer;
using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;

namespace {

// The local event loop of a long call needs an application object.
/// A memo that also notes whether every line came on the thread of the window.
class ThreadCheckingMemo final : public ui::Memo
{
public:
    // Drops the lines but keeps offThread, so start() has to reset that count separately.
    void clear() override { m_lines.clear(); }
    void append(const QString& line) override
    {
        // The application object belongs to the thread that created it, which serves as the
        // window's thread here. A line from elsewhere is only counted, because append runs deep
        // inside the program's call; expectServerLines checks the count afterwards.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++offThread;
        m_lines << line;
    }
    QStringList lines() const override { return m_lines; }
    int offThread = 0;

private:
    QStringList m_lines;
};

/// Counts turns of the event loop while it lives.
class LoopTicks final
{
public:
    // A timer of 0 ms fires whenever the loop has dealt with its waiting events, so count moves
    // only while an event loop runs on this thread. A call that blocks the thread leaves it as it
    // was. The application object must exist before this is made.
    LoopTicks()
    {
        // The lambda holds this, which is sound because the timer is a member: it dies with the
        // object and takes the connection along.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++count; });
        m_timer.start(0);
    }
    int count = 0;

private:
    QTimer m_timer;
};

// ---------------------------------------------------------------------------------------------
// The live call on its own, without a server.

TEST(LiveCall, LinesArriveInOrderOnTheCallingThreadWhileTheLoopRuns)
{
    testenv::ensureApplication();
    LoopTicks ticks;
    QStringList got;
    int offThread = 0;
    // Stays -1 if the 250th line doesn't come, so the check for more than 0 fails then, too.
    int ticksWhileRunning = -1;
    ui::runLive(
        [](const ui::LinePoster& post) {
            for (int i = 0; i < 500; ++i) {
                post(QStringLiteral("sor %1").arg(i));
                if (i % 100 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        },
        [&](const QString& line) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                ++offThread;
            got << line;
            // The count is taken in the middle of the lines, not after runLive has returned,
            // because ticks at the very end would not show that the loop turned during the job.
            if (got.size() == 250)
                ticksWhileRunning = ticks.count;
        });
    ASSERT_EQ(got.size(), 500);
    // ASSERT ends the test at the first line out of place; EXPECT would report each line after it
    // as well.
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(got[i], QStringLiteral("sor %1").arg(i));
    EXPECT_EQ(offThread, 0);
    EXPECT_GT(ticksWhileRunning, 0) << "the loop did not turn while the job ran";
}

TEST(LiveCall, ABurstOfSlowLinesLetsTheLoopTurnEveryFewLines)
{
    // Each line costs the window a few milliseconds (a memo that lays out its text): a burst
    // of them must not hold the loop for long, so timers and painting get their turns.
    testenv::ensureApplication();
    LoopTicks ticks;
    const int lineMs = 2;
    // No tick count is negative, so the first line is sure to begin a new run.
    int lastTick = -1;
    int inThisTurn = 0;
    int mostInOneTurn = 0;
    int handled = 0;
    ui::runLive(
        [](const ui::LinePoster& post) {
            // Posted without a pause, so that a queue builds up: at 2 ms a line, handling the 200
            // lines takes at least 400 ms.
            for (int i = 0; i < 200; ++i)
                post(QStringLiteral("sor %1").arg(i));
        },
        [&](const QString&) {
            ++handled;
            // An unchanged tick count means the loop did not turn since the last line, so the run
            // grows; otherwise it starts again at 1. Tick counts of 7, 7 and 8 give runs of 1, 2
            // and 1, and the highest is 2.
            inThisTurn = ticks.count == lastTick ? inThisTurn + 1 : 1;
            lastTick = ticks.count;
            mostInOneTurn = std::max(mostInOneTurn, inThisTurn);
            std::this_thread::sleep_for(std::chrono::milliseconds(lineMs));
        });
    EXPECT_EQ(handled, 200);
    // A slow machine only makes the lines slower, so fewer fit between two turns.
    EXPECT_LE(mostInOneTurn, 4) << "lines handled without a turn of the loop between them";
}

// The two blocks cover the two places an error can start. First the job throws, and the message,
// code and SQL state have to come through runLive unchanged; then the line handler throws while
// the job goes on posting.
TEST(LiveCall, ErrorsComeBackHereAfterTheJobHasEnded)
{
    testenv::ensureApplication();
    {
        QStringList got;
        try {
            ui::runLive(
                [](const ui::LinePoster& post) {
                    post(QStringLiteral("egy"));
                    post(QStringLiteral("kettő"));
                    throw db::DbError(QStringLiteral("a szerver szövege"), 335544344,
                                      QStringLiteral("08001"));
                },
                [&](const QString& line) { got << line; });
            // Reached only when runLive returns normally, which would mean that the job's error
            // was lost.
            ADD_FAILURE() << "no error";
        } catch (const db::DbError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("a szerver szövege"));
            EXPECT_EQ(e.code(), 335544344);
            EXPECT_EQ(e.sqlState(), QStringLiteral("08001"));
        }
        // The lines before the failure are shown.
        EXPECT_EQ(got, (QStringList{QStringLiteral("egy"), QStringLiteral("kettő")}));
    }
    {
        // A failing line handler stops the handling, not the job, and is reported at the end.
        bool jobEnded = false;
        // Counts the calls before the throw, so it also shows whether the handler is called again
        // after it has failed.
        int handled = 0;
        EXPECT_THROW(ui::runLive(
                         [&](const ui::LinePoster& post) {
                             for (int i = 0; i < 10; ++i)
                                 post(QString::number(i));
                             jobEnded = true;
                         },
                         [&](const QString&) {
                             ++handled;
                             throw std::runtime_error("memo failed");
                         }),
                     std::runtime_error);
        // The flag is the last thing the job sets. Finding it true right after runLive shows that
        // the job got through its ten posts and that runLive waited for it before passing the
        // handler's error on.
        EXPECT_TRUE(jobEnded);
        // Ten lines were posted, but the handler threw on the first; the other nine must not reach
        // it.
        EXPECT_EQ(handled, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// The page and the rebuild, on the private server.

// Everything the tests compare: the rows of every table that holds any (blobs by length and hash).
const QString kFingerprintSql = QStringLiteral(
    "set list on;\n"
    "select * from part order by part_id;\n"
    "select * from pskv order by pskv_id;\n"
    "select * from pskt order by pskt_id;\n"
    "select * from intf order by intf_id;\n"
    "select * from ids order by ids_tablename;\n"
    "select * from logt order by logt_id;\n"
    "select * from slog order by slog_id;\n"
    "select * from tarifa order by tarifa_id;\n"
    "select * from csop order by csop_id;\n"
    "select * from cspa order by cspa_id;\n"
    "select ikts_id, ikts_iktatoszam, ikts_filename, octet_length(ikts_blob) as len, hash(ikts_blob) as h "
    "from ikts order by ikts_id;\n"
    "select kezbblob_id, kezbblob_pskt_id, octet_length(kezbblob_blob) as len, hash(kezbblob_blob) as h "
    "from kezbblob order by kezbblob_id;\n");

// Gives isql's output for the whole list as one text, so two databases count as equal when the
// texts match to the letter. Each select sorts its rows, so the order in which a restore happens
// to store them makes no difference.
QString fingerprint(const QString& database)
{
    return testenv::isql(database, kFingerprintSql);
}

// A file that can't be opened gives "<missing>" rather than an empty text, so a comparison tells
// it from an empty file.
QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

// Leaves the bytes undecoded, for databases and backups. A link to nowhere or a folder can't be
// opened and gives "<missing>" before and after a call, so the tests that compare contents can
// take these as targets too.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Replaces what the file held. An ASSERT in a helper leaves only the helper: the test is marked as
// failed but runs on, so don't count on it stopping here.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

/// Marks the last data pages of a database file as pages of another kind, so that the server
/// fails on them in the middle of a backup. The page size stands at offset 16 of the header.
void damageDataPages(const QString& path)
{
    QByteArray bytes = readBytes(path);
    // The page size takes the bytes at 16 and 17; a shorter file would be read past its end.
    ASSERT_GT(bytes.size(), 18);
    // The low byte comes first. The casts to uchar keep a byte of 0x80 or more from turning
    // negative before the shift. Bytes 00 and 20 (hex) give 0x20 << 8, which is 8192.
    const int pageSize = uchar(bytes[16]) | (uchar(bytes[17]) << 8);
    ASSERT_GE(pageSize, 1024);
    constexpr char dataPage = 5;
    constexpr char indexPage = 7;
    int damaged = 0;
    // Walks back from the last page, one page at a time, and stops after 20 changed pages. With
    // pages of 8192 bytes and a file of 81920 it starts at 73728 and ends at 8192; offset 0 is
    // left out, so the header stays whole and the server can still open the file.
    for (qsizetype at = bytes.size() - pageSize; at > 0 && damaged < 20; at -= pageSize) {
        // The first byte of a page tells its kind. Changing that byte alone is enough: the server
        // looks for a data page and finds another kind.
        if (bytes[at] == dataPage) {
            bytes[at] = indexPage;
            ++damaged;
        }
    }
    // With no page changed the file would still be whole, and the tests built on a failing backup
    // would fail for a reason that is hard to find.
    ASSERT_GT(damaged, 0);
    writeBytes(path, bytes);
}

/// Watches every Firebird server process of this machine for an open descriptor of one file,
/// from its start until it is stopped.
class ServerOpens final
{
public:
    // The links in /proc show resolved paths, so the path is resolved here as well.
    // canonicalFilePath() gives an empty text for a file that doesn't exist, so the file must be
    // there before the watch is made.
    explicit ServerOpens(const QString& path) : m_path(QFileInfo(path).canonicalFilePath())
    {
        // The processes are looked up once, so a server started later isn't watched. The listing
        // also holds folders that are no processes; their comm is missing or names something else,
        // and they drop out.
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            if (readAll(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == QStringLiteral("firebird"))
                m_fdFolders << QStringLiteral("/proc/%1/fd").arg(pid);
        }
        // Started last, when m_path and m_fdFolders are filled: the thread reads both without a
        // lock, so they must not change from here on. The two flags are shared between the threads
        // and are atomic for that reason.
        m_thread = std::thread([this] {
            while (!m_stop) {
                for (const QString& folder : m_fdFolders) {
                    for (const QFileInfo& fd :
                         QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
                        // An open descriptor appears as a link to its file. One hit is kept for
                        // good, even when the server closes the file again.
                        if (fd.symLinkTarget() == m_path)
                            m_seen = true;
                    }
                }
                // The pause is short because a file is noticed only if it is still open when a
                // pass comes to its descriptor; a longer pause would miss more.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    // Needed when an ASSERT leaves the test early: destroying a std::thread that has not been
    // joined ends the whole process.
    ~ServerOpens() { stop(); }
    ServerOpens(const ServerOpens&) = delete;
    ServerOpens& operator=(const ServerOpens&) = delete;

    /// Whether a server was seen holding the file open.
    bool stop()
    {
        // Can be called more than once, as the destructor does after a test has asked: the join
        // happens once and the answer stays the same. m_seen is read after the join, so the last
        // pass counts too.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_seen;
    }
    // With no server process found, stop() would return false whatever happened. A test that
    // expects false has to check this first.
    bool watchesAServer() const { return !m_fdFolders.isEmpty(); }

private:
    QString m_path;
    QStringList m_fdFolders;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_seen{false};
    std::thread m_thread;
};

// The suite makes two template databases and notes their rows once. A test then calls start() for
// its own copies, a kd.ini and a connected module; m_dm, m_folder and the paths are empty before
// that. The clock is fixed, so the stamped file names can be written down as expected values.
class BackupRestoreTest : public ::testing::Test
{
protected:
    // Made once; each test works on copies, which the server sees as databases of their own.
    static void SetUpTestSuite()
    {
        testenv::ensureApplication();
        s_templates = new testenv::TempDir;
        s_mainTemplate = s_templates->file(QStringLiteral("main.fdb"));
        s_archiveTemplate = s_templates->file(QStringLiteral("archive.fdb"));
        testenv::createMainDatabase(s_mainTemplate);
        testenv::createArchiveDatabase(s_archiveTemplate);
        // Taken from the templates before any test runs. Every later comparison of rows goes back
        // to these two texts, so the tests must leave the templates as they are.
        s_mainRows = fingerprint(s_mainTemplate);
        s_archiveRows = fingerprint(s_archiveTemplate);
    }
    static void TearDownTestSuite()
    {
        // The databases go before the folder that holds them, because the server needs the files
        // in place to drop them.
        testenv::dropDatabase(s_mainTemplate);
        testenv::dropDatabase(s_archiveTemplate);
        delete s_templates;
    }

    void SetUp() override
    {
        // If both templates had the same rows, a backup taken from the wrong database would pass
        // every comparison.
        ASSERT_NE(s_mainRows, s_archiveRows);
        // Set anew for each test, as some tests move the clock on by a second, an hour or a day.
        os::Clock::setFixed(m_now);
    }
    void TearDown() override
    {
        // The module goes while the memo it points to and the folder with its databases still
        // exist. The clock is shared by the whole program, so the fixed time is lifted again for
        // other suites.
        m_dm.reset();
        os::Clock::setFixed(std::nullopt);
    }

    /// Fresh copies of the databases in a fresh folder, and a connected data module on them.
    /// `archive`: none (kd.ini names no archive), a database of its own in a subfolder, or the
    /// main database's path in other letter case.
    enum class Archive { None, Own, SameFileOtherCase };
    // Tests with a table of cases call this once for each case. The module is dropped first, since
    // it may have databases open in the folder that is replaced next. An ASSERT that fails here
    // ends start() but not the test that called it.
    void start(Archive archive = Archive::None)
    {
        m_dm.reset();
        m_dialogs.clear();
        m_folder = std::make_unique<testenv::TempDir>();
        m_main = m_folder->file(QStringLiteral("posta.gdb"));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_mainTemplate, m_main));
        m_archive.clear();
        if (archive == Archive::Own) {
            ASSERT_TRUE(QDir(m_folder->path()).mkdir(QStringLiteral("arc")));
            m_archive = m_folder->file(QStringLiteral("arc/archiv.gdb"));
            ASSERT_TRUE(testenv::copyDatabaseFile(s_archiveTemplate, m_archive));
        } else if (archive == Archive::SameFileOtherCase) {
            // What a case-blind file system would make of the path, here by a link.
            m_archive = m_folder->file(QStringLiteral("POSTA.gdb"));
            // Two names now lead to one file. Renaming the second name moves the link and not the
            // database behind it.
            ASSERT_TRUE(QFile::link(m_main, m_archive));
        }

        // The settings lie in m_program and not beside the databases, so kd.ini doesn't turn up in
        // what folderFiles() and allEntries() list.
        QFile ini(m_program.file(QStringLiteral("kd.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The form of arg() with four values fills the places in one pass, so a percent sign in
        // the password or a path isn't taken for another place. Without an archive the last value
        // is left empty.
        ini.write(QStringLiteral("[database]\r\ndbtype=FB\r\nservername=127.0.0.1\r\nport=%1\r\n"
                                 "user_name=SYSDBA\r\npassword=%2\r\ndatabaseplace=%3\r\n"
                                 "archive_databasePlace=%4\r\n")
                      .arg(testenv::port(), testenv::password(), m_main, m_archive)
                      .toUtf8());
        // Closing writes out what is still buffered; the module that is built next on this folder
        // needs the whole text.
        ini.close();

        m_dm = std::make_unique<TdmDorvak>(m_program.path());
        ASSERT_TRUE(m_dm->ADOConnection());
        ASSERT_TRUE(m_dm->fdcnPOSTA.isOpen());
        // A start that goes well shows no box. If one did come, its text goes into the failure
        // message, since it usually gives the reason.
        ASSERT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        // The memo outlives the module, so the lines of an earlier case are still in it; they and
        // the thread count go before the new module writes here.
        m_memo.clear();
        m_memo.offThread = 0;
        m_dm->Memo1Sink = &m_memo;
    }

    QString inFolder(const QString& name) const { return m_folder->file(name); }
    // Goes by m_now and not by the clock, so it keeps giving the first stamp after a test has
    // moved the clock on.
    QString stamp() const { return TimeStamp(m_now); }
    // Sorted by name, so a test can compare it with a written list. Links to nowhere and FIFOs are
    // listed only with QDir::System and are left out here; allEntries() has them.
    QStringList folderFiles(const QString& sub = {}) const
    {
        return QDir(sub.isEmpty() ? m_folder->path() : m_folder->file(sub))
            .entryList(QDir::Files, QDir::Name);
    }
    /// Every name in the folder: files, folders and links, also those that point nowhere.
    QStringList allEntries() const
    {
        return QDir(m_folder->path())
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    bool allClosed() const
    {
        return !m_dm->fdcnPOSTA.isOpen() && !m_dm->fdcnArchive.isOpen() && !m_dm->adocKD.isOpen() &&
               !m_dm->adocArchive.isOpen();
    }
    /// The server's verbose lines, not just something.
    void expectServerLines(const QStringList& lines, const char* word)
    {
        // More than 20 lines tells verbose output from a lone message, and the word, found in any
        // letter case, ties it to the job. The thread count at the end covers every line since
        // start(), not just the lines passed in.
        EXPECT_GT(lines.size(), 20) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QLatin1String(word), Qt::CaseInsensitive))
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(m_memo.offThread, 0);
    }

    // The texts hold accented letters as UTF-8 bytes, so they are decoded as such; QLatin1String
    // would garble them.
    static Box confirmation(const char* text)
    {
        return {BoxKind::Confirmation, QString::fromUtf8(text), Buttons::YesNo};
    }
    static Box information(const QString& text) { return {BoxKind::Information, text, Buttons::Ok}; }
    // The rebuild's question before a restore is an Information box with Yes and No, unlike the
    // question at the start, which is a Confirmation. Boxes are compared with their kind, so the
    // two can't be swapped.
    static Box question()
    {
        return {BoxKind::Information,
                QStringLiteral("Kattintson az Igen gombra, ha indulhat a visszatöltés!"), Buttons::YesNo};
    }

    // A pointer, so that the folder goes in TearDownTestSuite and not among the static objects
    // after main() has ended.
    static inline testenv::TempDir* s_templates = nullptr;
    static inline QString s_mainTemplate;
    static inline QString s_archiveTemplate;
    static inline QString s_mainRows;
    static inline QString s_archiveRows;

    // Month, hour, minute and second have one digit each, so a stamp that lost a leading zero
    // would give other file names and fail the tests.
    const QDateTime m_now{QDate(2026, 3, 14), QTime(9, 5, 7)};
    testenv::TempDir m_program;
    std::unique_ptr<testenv::TempDir> m_folder;
    QString m_main;
    QString m_archive;
    ThreadCheckingMemo m_memo;
    ui::ScriptedDialogs m_dialogs;
    // Declared last and therefore destroyed first, before the dialogs, the memo and the folder it
    // works with.
    std::unique_ptr<TdmDorvak> m_dm;
};

TEST_F(BackupRestoreTest, ServiceCallsUseTheConfiguredPortAndKeepTheWindowLive)
{
    start();
    ASSERT_NE(m_dm->port, QStringLiteral("3050")); // so the default port would not do
    const QString backup = inFolder(QStringLiteral("kezi.gbk"));
    const QString restored = inFolder(QStringLiteral("kezi.gdb"));
    ui::StringMemo argument;
    LoopTicks ticks;

    // The module's own connections stay open during both calls, and the checks below expect them
    // open afterwards: these two calls neither need nor make a disconnection.
    EXPECT_TRUE(m_dm->BackupDatabase(m_main, backup, &argument));
    // Noted between the two jobs, so that a loop which turned in only one of them is found out.
    const int ticksAfterBackup = ticks.count;
    expectServerLines(m_memo.lines(), "gbak");
    // The memo goes on growing, so this count marks where the backup's lines end and the restore's
    // begin.
    const int backupLines = int(m_memo.lines().size());
    EXPECT_TRUE(m_dm->RestoreDatabase(backup, restored, &argument));
    expectServerLines(m_memo.lines().mid(backupLines), "restor");
    EXPECT_GT(ticksAfterBackup, 0) << "the event loop stood still during the backup";
    EXPECT_GT(ticks.count, ticksAfterBackup) << "the event loop stood still during the restore";

    // The memo argument is not where the lines go; the connections are the caller's business.
    EXPECT_TRUE(argument.lines().isEmpty());
    EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
    EXPECT_EQ(fingerprint(restored), s_mainRows);
    EXPECT_TRUE(m_dialogs.boxes().empty());

    // Without a memo the lines are dropped, the work is done all the same.
    m_dm->Memo1Sink = nullptr;
    m_dm->ADODisconnection();
    EXPECT_TRUE(m_dm->BackupDatabase(m_main, inFolder(QStringLiteral("csendes.gbk")), nullptr));
    // Every file under its final name, no temporary one beside it.
    EXPECT_EQ(folderFiles(), (QStringList{QStringLiteral("csendes.gbk"), QStringLiteral("kezi.gbk"),
                                          QStringLiteral("kezi.gdb"), QStringLiteral("posta.gdb")}));
}

TEST_F(BackupRestoreTest, FailingServiceCallsThrowTheServersTextAndLeaveNothingBehind)
{
    start();
    m_dm->ADODisconnection();
    const QString backup = inFolder(QStringLiteral("kezi.gbk"));
    ASSERT_TRUE(m_dm->BackupDatabase(m_main, backup, nullptr));
    // A database the server stops reading halfway, after the backup has been started.
    const QString damaged = inFolder(QStringLiteral("serult.gdb"));
    ASSERT_TRUE(testenv::copyDatabaseFile(m_main, damaged));
    damageDataPages(damaged);
    // Taken after the good backup and the damaged copy are in place. Each case must leave exactly
    // these names, so a leftover from one case shows at once.
    const QStringList files = folderFiles();

    struct Case
    {
        const char* what;
        std::function<void(TdmDorvak&)> change;
        bool restore;
        QString from;
        QString to;
        // A part of the error text to look for. Left empty where the wording isn't fixed: every
        // text contains the empty one, and the check for a text that isn't empty still holds.
        const char* words;
    };
    const QString nowhere = inFolder(QStringLiteral("nincs.gdb"));
    const Case cases[] = {
        {"wrong password", [](TdmDorvak& dm) { dm.password = QStringLiteral("n0tTheRightOne"); }, false,
         m_main, inFolder(QStringLiteral("a.gbk")), "password"},
        {"nobody on the port", [](TdmDorvak& dm) { dm.port = QStringLiteral("1"); }, false, m_main,
         inFolder(QStringLiteral("b.gbk")), ""},
        {"missing database", [](TdmDorvak&) {}, false, nowhere, inFolder(QStringLiteral("c.gbk")),
         "nincs.gdb"},
        {"a damaged database", [](TdmDorvak&) {}, false, damaged, inFolder(QStringLiteral("f.gbk")),
         "corrupt"},
        {"not a backup file", [](TdmDorvak&) {}, true, m_main, inFolder(QStringLiteral("d.gdb")), ""},
        {"no backup file at all", [](TdmDorvak&) {}, true, QString(), inFolder(QStringLiteral("e.gdb")), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a module of its own, so a password or port changed for one doesn't carry
        // over to the next. The right values are set first, and then the case spoils at most one
        // of them.
        TdmDorvak dm(m_program.path());
        dm.password = testenv::password();
        dm.port = testenv::port();
        c.change(dm);
        try {
            if (c.restore)
                dm.RestoreDatabase(c.from, c.to, nullptr);
            else
                dm.BackupDatabase(c.from, c.to, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const db::DbError& e) {
            EXPECT_FALSE(e.message().isEmpty());
            EXPECT_TRUE(e.message().contains(QLatin1String(c.words), Qt::CaseInsensitive))
                << e.message().toStdString();
            // The error text can end up in a box, so the password that was tried must not be in
            // it.
            EXPECT_FALSE(e.message().contains(QStringLiteral("n0tTheRightOne")));
        }
        // Nothing under the name, no temporary file beside it.
        EXPECT_EQ(folderFiles(), files);
    }
    EXPECT_EQ(fingerprint(m_main), s_mainRows);
}

TEST_F(BackupRestoreTest, PageBackupThenRestoreTwiceOnTheSameDay)
{
    start();
    // Plays the file name box of the page. Empty, it makes the backup take the main database; the
    // backup then writes its own file name into it, and the restore reads the name from there.
    QString box;
    const QString backup = inFolder(QStringLiteral("dorvak20260314090507.gbk"));
    // The restored database has only the day in its name, while the backup has the time to the
    // second. So a restore an hour later makes for this same name, which the last part of the test
    // relies on.
    const QString restored = inFolder(QStringLiteral("posta20260314.gdb"));

    m_dialogs.setNextAnswer(Answer::Yes);
    maintenance::DatabaseState state;
    maintenance::backupFromPage(*m_dm, box, state);
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{confirmation("Valóban szeretne adatbázis mentést készíteni?"),
                                information(QStringLiteral("A mentés lefutott!"))}));
    EXPECT_TRUE(state.reconnectable());
    EXPECT_EQ(box, backup);
    EXPECT_TRUE(QFile::exists(backup));
    // The page leaves the module disconnected after its backup. state.reconnectable() above is how
    // the caller learns that it may connect again.
    EXPECT_TRUE(allClosed());
    expectServerLines(m_memo.lines(), "gbak");
    const QStringList backupLines = m_memo.lines();

    m_dialogs.clear();
    m_dialogs.setNextAnswer(Answer::Yes);
    maintenance::restoreFromPage(*m_dm, box);
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{confirmation("Valóban szeretne adatbázis visszatöltést készíteni?"),
                                information(QStringLiteral("A visszatöltés lefutott!"))}));
    EXPECT_EQ(fingerprint(restored), s_mainRows);
    EXPECT_EQ(fingerprint(m_main), s_mainRows);
    // The memo is never cleared: the restore's lines come below the backup's.
    EXPECT_EQ(m_memo.lines().mid(0, backupLines.size()), backupLines);
    expectServerLines(m_memo.lines().mid(backupLines.size()), "restor");

    // Later the same day: the same target, which is refused before the server is asked; the
    // first stays as it was.
    os::Clock::setFixed(m_now.addSecs(3600));
    m_dialogs.clear();
    m_dialogs.setNextAnswer(Answer::Yes);
    const QStringList linesBefore = m_memo.lines();
    try {
        // The guard turns the error into an Error box as the program does, so the scripted dialogs
        // can check the text. Anything caught outside it would have escaped the guard.
        app::guarded([&] { maintenance::restoreFromPage(*m_dm, box); });
    } catch (...) {
        ADD_FAILURE() << "the guard let an error through";
    }
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{
                  confirmation("Valóban szeretne adatbázis visszatöltést készíteni?"),
                  {BoxKind::Error,
                   QStringLiteral("A visszatöltés nem indult el, mert az adatbázis állomány már létezik: ") +
                       restored,
                   Buttons::Ok}}));
    // A service call would have added lines; an unchanged memo shows that the refusal came first.
    EXPECT_EQ(m_memo.lines(), linesBefore);
    EXPECT_EQ(fingerprint(restored), s_mainRows);
    EXPECT_EQ(folderFiles(), (QStringList{QStringLiteral("dorvak20260314090507.gbk"),
                                          QStringLiteral("posta.gdb"), QStringLiteral("posta20260314.gdb")}));
}

// The blocks share one start() and build on each other: the second makes the backup that the third
// names in its box, and its restored database takes the name the fourth must avoid. Their order
// can't be changed freely.
TEST_F(BackupRestoreTest, PageAnswersAndTheFileNameBox)
{
    start(Archive::Own);
    {
        SCOPED_TRACE("No asks nothing more and does nothing");
        // A name that belongs to no file, to show that after a No the box is neither used nor
        // changed.
        QString box = QStringLiteral("valami.gbk");
        m_dialogs.setNextAnswer(Answer::No);
        maintenance::DatabaseState state;
        maintenance::backupFromPage(*m_dm, box, state);
        EXPECT_FALSE(state.disconnected);
        m_dialogs.setNextAnswer(Answer::No);
        maintenance::restoreFromPage(*m_dm, box);
        EXPECT_EQ(m_dialogs.boxes(),
                  (std::vector<Box>{confirmation("Valóban szeretne adatbázis mentést készíteni?"),
                                    confirmation("Valóban szeretne adatbázis visszatöltést készíteni?")}));
        EXPECT_EQ(box, QStringLiteral("valami.gbk"));
        EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
        EXPECT_EQ(folderFiles(), QStringList{QStringLiteral("posta.gdb")});
        EXPECT_TRUE(m_memo.lines().isEmpty());
    }
    {
        SCOPED_TRACE("a database named in the box is backed up, under the main database's folder");
        QString box = m_archive;
        m_dialogs.clear();
        m_dialogs.setNextAnswer(Answer::Yes);
        maintenance::DatabaseState state;
        maintenance::backupFromPage(*m_dm, box, state);
        EXPECT_EQ(box, inFolder(QStringLiteral("dorvak20260314090507.gbk")));
        m_dialogs.setNextAnswer(Answer::Yes);
        maintenance::restoreFromPage(*m_dm, box);
        // The file is named after the main database but holds the archive's rows, which shows that
        // the box decided what was backed up.
        EXPECT_EQ(fingerprint(inFolder(QStringLiteral("posta20260314.gdb"))), s_archiveRows);
        EXPECT_EQ(folderFiles(QStringLiteral("arc")), QStringList{QStringLiteral("archiv.gdb")});
    }
    {
        SCOPED_TRACE("Mentés again at once backs up the backup file, which the server refuses");
        // One second later the new backup gets a free name. With the old stamp the call would be
        // refused because of the existing file, and the server would not get to see the wrong
        // input.
        os::Clock::setFixed(m_now.addSecs(1));
        QString box = inFolder(QStringLiteral("dorvak20260314090507.gbk"));
        const QString before = box;
        m_dialogs.clear();
        m_dialogs.setNextAnswer(Answer::Yes);
        const QStringList files = folderFiles();
        maintenance::DatabaseState state;
        EXPECT_THROW(maintenance::backupFromPage(*m_dm, box, state), db::DbError);
        EXPECT_FALSE(state.disconnected);
        EXPECT_EQ(folderFiles(), files); // nothing half-made left behind
        // The new name reaches the box only after a backup that succeeded, so the operator keeps
        // what was typed.
        EXPECT_EQ(box, before);
        EXPECT_EQ(m_dialogs.boxes(),
                  std::vector<Box>{confirmation("Valóban szeretne adatbázis mentést készíteni?")});
    }
    {
        SCOPED_TRACE("restore with an empty box: no backup file, refused");
        // The next day's name is free. On the first day the target exists already from the block
        // above, and the refusal would have the wrong reason.
        os::Clock::setFixed(m_now.addDays(1));
        m_dialogs.clear();
        m_dialogs.setNextAnswer(Answer::Yes);
        EXPECT_THROW(maintenance::restoreFromPage(*m_dm, QString()), db::DbError);
        EXPECT_EQ(m_dialogs.boxes(),
                  std::vector<Box>{confirmation("Valóban szeretne adatbázis visszatöltést készíteni?")});
        EXPECT_FALSE(QFile::exists(inFolder(QStringLiteral("posta20260315.gdb"))));
    }
}

// What became of one database after the cycle.
enum class End {
    Untouched, ///< no backup, not moved
    InPlace,   ///< backed up, the move failed: still under its own name
    Moved,     ///< backed up and moved, not restored
    Rebuilt    ///< backed up, moved and restored under its own name
};

// The answers stand in the order of the boxes: the start, then the restore of the main database,
// then that of the archive. Files, boxes and the reported state are all worked out from the two
// ends, so a new case needs only a new row.
TEST_F(BackupRestoreTest, RebuildCycleFollowsTheAnswers)
{
    const char* const start = "Valóban szeretne adatbázis mentést és visszatöltést készíteni?";
    struct Case
    {
        const char* what;
        Archive archive;
        std::vector<Answer> answers;
        End main;
        // Says Untouched in the cases without an archive, so no archive is expected among the
        // databases moved away.
        End archiveEnd;
    };
    const Case cases[] = {
        {"No at the start", Archive::Own, {Answer::No}, End::Untouched, End::Untouched},
        {"no archive, Yes and Yes", Archive::None, {Answer::Yes, Answer::Yes}, End::Rebuilt, End::Untouched},
        {"no archive, No at the restore",
         Archive::None,
         {Answer::Yes, Answer::No},
         End::Moved,
         End::Untouched},
        {"archive, all Yes",
         Archive::Own,
         {Answer::Yes, Answer::Yes, Answer::Yes},
         End::Rebuilt,
         End::Rebuilt},
        {"archive, No for the main one",
         Archive::Own,
         {Answer::Yes, Answer::No, Answer::Yes},
         End::Moved,
         End::Rebuilt},
        {"archive, No for the archive",
         Archive::Own,
         {Answer::Yes, Answer::Yes, Answer::No},
         End::Rebuilt,
         End::Moved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The local text named start hides the fixture's function, so the call needs this->.
        this->start(c.archive);
        m_dialogs.clear();
        for (Answer a : c.answers)
            m_dialogs.setNextAnswer(a);
        maintenance::DatabaseState state;
        maintenance::BackupAndRestore(*m_dm, state);

        // What the caller is told: only with every database in place may it reconnect.
        QStringList moved;
        if (c.main == End::Moved)
            moved << m_main;
        if (c.archiveEnd == End::Moved)
            moved << m_archive;
        // The first answer alone decides this: after a Yes the connections are closed, whatever is
        // answered later.
        EXPECT_EQ(state.disconnected, c.answers.front() == Answer::Yes);
        EXPECT_EQ(state.movedAway, moved);
        // With No for the main database, m_main has been moved and not restored: moved holds one
        // path and reconnecting is not allowed. With Yes throughout, moved is empty and it is.
        EXPECT_EQ(state.reconnectable(), state.disconnected && moved.isEmpty());

        std::vector<Box> expected{confirmation(start)};
        // Checks one database's files and adds the boxes of its part to expected. The boxes are
        // compared as one list at the end, so the calls have to follow the cycle: the main
        // database first, then the archive.
        auto expectEnd = [&](End end, const QString& db, const QString& folder, const char* backupPrefix,
                             const char* oldPrefix, const QString& doneText) {
            const QString backup =
                JoinPath(folder, QLatin1String(backupPrefix) + stamp() + QStringLiteral(".gbk"));
            const QString old =
                JoinPath(folder, QLatin1String(oldPrefix) + stamp() + QStringLiteral("_old.gdb"));
            // The expected rows are chosen by path, so a mix-up of the two databases during the
            // cycle is noticed.
            const QString rows = db == m_main ? s_mainRows : s_archiveRows;
            EXPECT_EQ(QFile::exists(backup), end != End::Untouched) << backup.toStdString();
            if (end == End::Untouched) {
                EXPECT_EQ(fingerprint(db), rows);
                EXPECT_FALSE(QFile::exists(old));
                return;
            }
            // The question comes after the move. That is why a No leaves the database under its
            // old name, as Moved, and not in place.
            expected.push_back(question());
            if (end == End::Rebuilt)
                expected.push_back(information(doneText + db));
            // The moved file stays after a successful rebuild as well, with its rows complete; the
            // cycle doesn't delete it.
            EXPECT_EQ(fingerprint(old), rows);
            if (end == End::Moved)
                EXPECT_FALSE(QFile::exists(db));
            else
                EXPECT_EQ(fingerprint(db), rows);
        };
        if (c.answers.front() == Answer::Yes) {
            expectEnd(c.main, m_main, m_folder->path(), "dorvak", "backup_posta",
                      QStringLiteral("Az adatbázis mentés és visszatöltés elkészült!"));
            if (!m_archive.isEmpty())
                expectEnd(c.archiveEnd, m_archive, m_folder->file(QStringLiteral("arc")), "dorvak_arc",
                          "backup_posta_arc",
                          QStringLiteral("Az archiv adatbázis mentés és visszatöltés elkészült!"));
            EXPECT_TRUE(allClosed());
        } else {
            EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
            // The one case that says No at the start has an archive, so the path is set here.
            EXPECT_TRUE(QFile::exists(m_archive));
        }
        EXPECT_EQ(m_dialogs.boxes(), expected);
        // An answer left over would mean that a question the case counts on was not asked.
        EXPECT_EQ(m_dialogs.pendingAnswers(), 0u);
        if (c.archive == Archive::None) {
            // Without an archive, no backup or old file may carry the archive's mark in its name.
            for (const QString& f : folderFiles())
                EXPECT_FALSE(f.contains(QStringLiteral("arc"))) << f.toStdString();
        }
        if (c.answers.front() == Answer::Yes)
            expectServerLines(m_memo.lines(), "gbak");
    }
}

TEST_F(BackupRestoreTest, FailedRenameIsReportedAndTheCycleGoesOnWithTheArchive)
{
    // Exactly the name the cycle would give the old main database at the fixed time, so a file
    // with this name is in the way of the move.
    const QString blocker = QStringLiteral("backup_posta20260314090507_old.gdb");
    const QString mainFailed = QStringLiteral("Nem sikerült az adatbázis átnevezése:");
    const QString archiveFailed = QStringLiteral("Nem sikerült az archiv adatbázis átnevezése:");
    struct Case
    {
        const char* what;
        bool targetPresent;
        bool holdMain;
        bool holdArchive;
    };
    const Case cases[] = {
        {"the old name exists", true, false, false},
        {"the main database held by another attachment", false, true, false},
        {"the archive database held by another attachment", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(Archive::Own);
        if (c.targetPresent) {
            QFile f(inFolder(blocker));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("ez marad");
        }
        // Another program's attachment: the data module's disconnection doesn't reach it.
        db::Connection other;
        if (c.holdMain || c.holdArchive) {
            other.setParams(testenv::params(c.holdMain ? m_main : m_archive));
            other.open();
        }
        // The answers, boxes and files below all follow from this. An archive held by someone else
        // doesn't stop the main database, so it stays true in the third case.
        const bool mainMoves = !c.targetPresent && !c.holdMain;
        m_dialogs.clear();
        // The first Yes starts the cycle, and each database that can be moved asks once more. In
        // the first case the main one can't, so two answers are enough: the start and the archive.
        m_dialogs.setNextAnswer(Answer::Yes);
        if (mainMoves)
            m_dialogs.setNextAnswer(Answer::Yes);
        if (!c.holdArchive)
            m_dialogs.setNextAnswer(Answer::Yes);
        maintenance::DatabaseState state;
        maintenance::BackupAndRestore(*m_dm, state);
        // A database whose move failed is still in place: the caller may reconnect.
        EXPECT_TRUE(state.reconnectable());
        std::vector<Box> expected;
        expected.reserve(5);
        expected.push_back(confirmation("Valóban szeretne adatbázis mentést és visszatöltést készíteni?"));
        if (mainMoves) {
            expected.push_back(question());
            expected.push_back(
                information(QStringLiteral("Az adatbázis mentés és visszatöltés elkészült!") + m_main));
        } else {
            // A failed move is told in an Information box and not as an error, and the cycle
            // carries on with the archive.
            expected.push_back(information(mainFailed + m_main));
        }
        if (c.holdArchive) {
            expected.push_back(information(archiveFailed + m_archive));
        } else {
            expected.push_back(question());
            expected.push_back(information(
                QStringLiteral("Az archiv adatbázis mentés és visszatöltés elkészült!") + m_archive));
        }
        EXPECT_EQ(m_dialogs.boxes(), expected);
        EXPECT_EQ(m_dialogs.pendingAnswers(), 0u);

        // Nothing is lost: every database under its own name with its rows, every backup made.
        EXPECT_EQ(fingerprint(m_main), s_mainRows);
        EXPECT_EQ(fingerprint(m_archive), s_archiveRows);
        EXPECT_TRUE(QFile::exists(inFolder(QStringLiteral("dorvak20260314090507.gbk"))));
        EXPECT_TRUE(QFile::exists(inFolder(QStringLiteral("arc/dorvak_arc20260314090507.gbk"))));
        // A file that was in the way must keep its own text. Without one, the name exists exactly
        // when the main database was moved there.
        if (c.targetPresent)
            EXPECT_EQ(readAll(inFolder(blocker)), QStringLiteral("ez marad"));
        else
            EXPECT_EQ(QFile::exists(inFolder(blocker)), mainMoves);
        EXPECT_EQ(QFile::exists(inFolder(QStringLiteral("arc/backup_posta_arc20260314090507_old.gdb"))),
                  !c.holdArchive);
        if (other.isOpen()) {
            // The holder's attachment still works on the file it opened.
            db::Query q(&other);
            q.setSql(QStringLiteral("select count(*) from ikts"));
            q.open();
            EXPECT_GT(q.value(0).toInt(), 0);
            // The query is closed before the connection it runs on.
            q.close();
            other.close();
        }
    }
}

TEST_F(BackupRestoreTest, FailingBackupStopsBeforeAnythingMoves)
{
    start(Archive::Own);
    // The module connected with the right password in start(), so the wrong one matters only for
    // what it opens from now on, such as the backup's service connection.
    m_dm->password = QStringLiteral("n0tTheRightOne");
    // The text the server gives for this, as the service layer reports it.
    QString serverText;
    try {
        db::FbService::backup(
            {QStringLiteral("localhost"),
             testenv::port(),
             QStringLiteral("sysdba"),
             QStringLiteral("n0tTheRightOne"),
             {}},
            db::BackupOptions().setDatabase(m_main).setBackupFiles({inFolder(QStringLiteral("x.gbk"))}), {});
    } catch (const db::DbError& e) {
        serverText = e.message();
    }
    // If the direct call had not failed there would be no text to compare with, and the box check
    // below would say nothing.
    ASSERT_FALSE(serverText.isEmpty());

    m_dialogs.setNextAnswer(Answer::Yes);
    maintenance::DatabaseState state;
    EXPECT_FALSE(app::guarded([&] { maintenance::BackupAndRestore(*m_dm, state); }));
    // The connections were not given up, so the caller has nothing to restore; movedAway is empty
    // as well because no database was renamed.
    EXPECT_FALSE(state.disconnected);
    EXPECT_TRUE(state.movedAway.isEmpty());
    EXPECT_EQ(
        m_dialogs.boxes(),
        (std::vector<Box>{confirmation("Valóban szeretne adatbázis mentést és visszatöltést készíteni?"),
                          {BoxKind::Error, serverText, Buttons::Ok}}));
    EXPECT_EQ(folderFiles(), QStringList{QStringLiteral("posta.gdb")});
    EXPECT_EQ(folderFiles(QStringLiteral("arc")), QStringList{QStringLiteral("archiv.gdb")});
    EXPECT_EQ(fingerprint(m_main), s_mainRows);
}

// The cycle takes the two spellings for two databases and goes through both parts, which makes
// five boxes: the start, and a question and a closing box for each part.
TEST_F(BackupRestoreTest, ArchivePathInOtherLetterCaseRunsTheCycleTwice)
{
    start(Archive::SameFileOtherCase);
    for (int i = 0; i < 3; ++i)
        m_dialogs.setNextAnswer(Answer::Yes);
    maintenance::DatabaseState state;
    maintenance::BackupAndRestore(*m_dm, state);
    EXPECT_TRUE(state.reconnectable());
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{
                  confirmation("Valóban szeretne adatbázis mentést és visszatöltést készíteni?"), question(),
                  information(QStringLiteral("Az adatbázis mentés és visszatöltés elkészült!") + m_main),
                  question(),
                  information(QStringLiteral("Az archiv adatbázis mentés és visszatöltés elkészült!") +
                              m_archive)}));
    // Both parts work in the same folder and with the same stamp. Only the "arc" in the names
    // keeps the second backup and old file apart from the first.
    EXPECT_TRUE(QFile::exists(inFolder(QStringLiteral("dorvak_arc") + stamp() + QStringLiteral(".gbk"))));
    EXPECT_TRUE(
        QFile::exists(inFolder(QStringLiteral("backup_posta_arc") + stamp() + QStringLiteral("_old.gdb"))));
    // Both paths must end with the main database's rows, since the archive's path was only another
    // name for that file.
    EXPECT_EQ(fingerprint(m_main), s_mainRows);
    EXPECT_EQ(fingerprint(m_archive), s_mainRows);
}

TEST_F(BackupRestoreTest, BackupNeverReplacesAFileItDidNotMake)
{
    start();
    m_dm->ADODisconnection(); // so that nothing but a backup could change a database file
    const QString refused = QStringLiteral("A mentés nem indult el, mert a mentési állomány már létezik: ");
    const QString olderBackup = inFolder(QStringLiteral("regi.gbk"));
    ASSERT_TRUE(m_dm->BackupDatabase(m_main, olderBackup, nullptr));
    const QString other = inFolder(QStringLiteral("masik.gdb"));
    ASSERT_TRUE(testenv::copyDatabaseFile(m_main, other));
    const QString dangling = inFolder(QStringLiteral("mutato.gbk"));
    // QFile::exists() follows the link and says false, so a plain check for the file would take
    // the name as free. Only a look at the entry itself finds it.
    ASSERT_TRUE(QFile::link(inFolder(QStringLiteral("sehol.gbk")), dangling));
    const QString folder = inFolder(QStringLiteral("mappa.gbk"));
    ASSERT_TRUE(QDir(m_folder->path()).mkdir(QStringLiteral("mappa.gbk")));

    struct Case
    {
        const char* what;
        QString target;
    };
    const Case cases[] = {
        {"an older backup", olderBackup},
        {"the database file itself", m_main},
        {"another database file", other},
        {"a link that points nowhere", dangling},
        {"a folder", folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For the link and the folder this is "<missing>" both times, so in these cases the list
        // of entries is what shows that nothing was replaced.
        const QByteArray before = readBytes(c.target);
        const QStringList entries = allEntries();
        // Emptied for each case, so that lines of an earlier backup don't hide whether this call
        // reached the server.
        m_memo.clear();
        try {
            m_dm->BackupDatabase(m_main, c.target, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(db::errorText(e), refused + c.target);
        }
        EXPECT_EQ(readBytes(c.target), before);
        EXPECT_EQ(allEntries(), entries);
        EXPECT_TRUE(m_memo.lines().isEmpty()) << "the server was asked";
    }
    // The link must still point to the same place: it could have been replaced by another link
    // without the list of names changing.
    EXPECT_EQ(QFileInfo(dangling).symLinkTarget(), inFolder(QStringLiteral("sehol.gbk")));
    EXPECT_EQ(fingerprint(m_main), s_mainRows);
    EXPECT_EQ(fingerprint(other), s_mainRows);

    {
        SCOPED_TRACE("the page: no success box over a file that was there");
        // A fresh folder with open connections, so that the checks below can show the refusal
        // leaves them open.
        start();
        // The name the page will choose for its backup at the fixed time, taken beforehand by
        // another file.
        const QString name = inFolder(QStringLiteral("dorvak") + stamp() + QStringLiteral(".gbk"));
        writeBytes(name, "egy korábbi mentés");
        QString box;
        maintenance::DatabaseState state;
        m_dialogs.setNextAnswer(Answer::Yes);
        EXPECT_FALSE(app::guarded([&] { maintenance::backupFromPage(*m_dm, box, state); }));
        EXPECT_EQ(m_dialogs.boxes(),
                  (std::vector<Box>{confirmation("Valóban szeretne adatbázis mentést készíteni?"),
                                    {BoxKind::Error, refused + name, Buttons::Ok}}));
        EXPECT_EQ(readBytes(name), "egy korábbi mentés");
        // No backup was made, so no name goes into the box; a later restore would otherwise start
        // from a file that isn't this backup.
        EXPECT_EQ(box, QString());
        EXPECT_FALSE(state.disconnected);
        EXPECT_TRUE(m_dm->adocKD.isOpen());
        EXPECT_EQ(folderFiles(), (QStringList{QFileInfo(name).fileName(), QStringLiteral("posta.gdb")}));
    }
    {
        SCOPED_TRACE("a backup the program keeps under a fixed name is replaced on purpose");
        const QString fixed = inFolder(QStringLiteral("kd_temp.gbk"));
        writeBytes(fixed, "az előző futás mentése");
        m_dm->ADODisconnection();
        // Replace lifts the refusal for this one call. The restore after it shows that a real
        // backup took the place of the text that was there.
        EXPECT_TRUE(m_dm->BackupDatabase(m_main, fixed, nullptr, TdmDorvak::ExistingBackup::Replace));
        const QString restored = inFolder(QStringLiteral("kd_temp.gdb"));
        EXPECT_TRUE(m_dm->RestoreDatabase(fixed, restored, nullptr));
        EXPECT_EQ(fingerprint(restored), s_mainRows);
        // The "dorvak" file is the one from the block above, as no start() came between them.
        EXPECT_EQ(folderFiles(), (QStringList{QStringLiteral("dorvak") + stamp() + QStringLiteral(".gbk"),
                                              QStringLiteral("kd_temp.gbk"), QStringLiteral("kd_temp.gdb"),
                                              QStringLiteral("posta.gdb")}));
    }
}

TEST_F(BackupRestoreTest, RestoreOntoAnExistingFileIsRefusedBeforeTheServerIsAsked)
{
    start();
    // With its own connections closed, the module can't change a database file between the two
    // readings that are compared below.
    m_dm->ADODisconnection();
    const QString backup = inFolder(QStringLiteral("kezi.gbk"));
    ASSERT_TRUE(m_dm->BackupDatabase(m_main, backup, nullptr));
    const QString text = inFolder(QStringLiteral("jegyzet.gdb"));
    writeBytes(text, "nem adatbázis");
    const QString dangling = inFolder(QStringLiteral("mutato.gdb"));
    ASSERT_TRUE(QFile::link(inFolder(QStringLiteral("sehol.gdb")), dangling));
    struct Case
    {
        const char* what;
        QString target;
    };
    const Case cases[] = {
        {"the live database", m_main},
        {"a file that is no database", text},
        {"a link that points nowhere", dangling},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target is read before the call because a restore would change the start of the file
        // first, and a comparison of names alone would not notice that.
        const QByteArray before = readBytes(c.target);
        m_memo.clear();
        try {
            m_dm->RestoreDatabase(backup, c.target, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(
                db::errorText(e),
                QStringLiteral("A visszatöltés nem indult el, mert az adatbázis állomány már létezik: ") +
                    c.target);
        }
        // Not even the header page was touched: the server never saw the file.
        EXPECT_EQ(readBytes(c.target), before);
        EXPECT_TRUE(m_memo.lines().isEmpty());
    }
    // Four names: the source, the backup and the two targets that were made by hand. The link to
    // nowhere is in the list because allEntries() shows such links.
    EXPECT_EQ(allEntries(), (QStringList{QStringLiteral("jegyzet.gdb"), QStringLiteral("kezi.gbk"),
                                         QStringLiteral("mutato.gdb"), QStringLiteral("posta.gdb")}));
}

TEST_F(BackupRestoreTest, FailedRestoreLeavesNothingAtTheTarget)
{
    start();
    m_dm->ADODisconnection();
    const QString backup = inFolder(QStringLiteral("kezi.gbk"));
    ASSERT_TRUE(m_dm->BackupDatabase(m_main, backup, nullptr));
    const QByteArray whole = readBytes(backup);
    // A backup cut short, as a copy or a job that was killed leaves it: the server's restore
    // either fails reading it or, as often, ends without an error and leaves a shut-down half
    // of the database, which the program then refuses with its own text.
    const QString truncated = inFolder(QStringLiteral("csonka.gbk"));
    writeBytes(truncated, whole.left(whole.size() / 2));
    const QString text = inFolder(QStringLiteral("szoveg.gbk"));
    writeBytes(text, "ez nem mentés\r\n");
    // Taken after the spoilt backups have been written, so they belong to the list and any further
    // name is something a restore left.
    const QStringList files = folderFiles();
    const QString incomplete =
        QStringLiteral("A visszatöltés nem fejeződött be: a mentési állomány hiányos vagy sérült: ");

    struct Case
    {
        const char* what;
        QString from;
        QString exactText;         ///< empty: the server's text
        bool orTheServers = false; ///< the server's text will do as well
    };
    const Case cases[] = {
        {"a truncated backup", truncated, incomplete + truncated, true},
        {"a text file named .gbk", text, {}},
        {"a database file given as the backup", m_main, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case uses the same target. A leftover from one would make the next fail because the
        // file exists, not because of its backup.
        const QString target = inFolder(QStringLiteral("uj.gdb"));
        try {
            m_dm->RestoreDatabase(c.from, target, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            // The type tells who refused: db::DbError carries the server's text, while any other
            // exception here is the program's own refusal.
            const bool servers = dynamic_cast<const db::DbError*>(&e) != nullptr;
            if (c.exactText.isEmpty()) {
                EXPECT_TRUE(servers) << e.what();
            } else if (!(c.orTheServers && servers)) {
                // The truncated backup may end either way. If the server failed, its text is
                // accepted as it is; if the program refused the half-made database, the text must
                // match to the letter.
                EXPECT_EQ(db::errorText(e), c.exactText);
            }
        }
        EXPECT_FALSE(os::entryExists(target));
        EXPECT_EQ(folderFiles(), files);
    }
    EXPECT_EQ(fingerprint(m_main), s_mainRows);
}

TEST_F(BackupRestoreTest, AnOutsideBackupIsSentByTheProgramAndNeverOpenedByTheServer)
{
    start();
    m_dm->ADODisconnection();
    const QString backup = inFolder(QStringLiteral("kezi.gbk"));
    ASSERT_TRUE(m_dm->BackupDatabase(m_main, backup, nullptr));

    // The operator's backup: the program reads it and sends it over the service connection.
    {
        ServerOpens watch(backup);
        // Checked first because the restore below expects that no server opens the file, and with
        // no server found that would hold without being tested.
        ASSERT_TRUE(watch.watchesAServer());
        const QString restored = inFolder(QStringLiteral("kivulrol.gdb"));
        ASSERT_TRUE(m_dm->RestoreDatabase(backup, restored, nullptr));
        EXPECT_FALSE(watch.stop());
        EXPECT_EQ(fingerprint(restored), s_mainRows);
    }
    // A backup the operation has just written is read by the server, as the watch sees.
    {
        ServerOpens watch(backup);
        // Restores the same backup file, so the source given is what makes the difference. The
        // result stays under a temporary name, which is returned, and the rows are read from
        // there.
        const QString copy = m_dm->RestoreToTemporary(backup, inFolder(QStringLiteral("sajat.gdb")), {},
                                                      TdmDorvak::BackupSource::JustWritten);
        // This also backs up the first block: it shows that the watch does notice a server opening
        // this file.
        EXPECT_TRUE(watch.stop());
        EXPECT_EQ(fingerprint(copy), s_mainRows);
    }
    // What is not a regular file is refused before the server is asked: a FIFO would hold the
    // restore for ever.
    const QString fifo = inFolder(QStringLiteral("cso.gbk"));
    // encodeName() gives the path in the encoding the file system uses. Opening a FIFO to read
    // waits until someone opens it to write, and nobody does here, so the program has to look at
    // the kind of file before it opens it.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QStringList files = folderFiles();
    try {
        m_dm->RestoreDatabase(fifo, inFolder(QStringLiteral("csobol.gdb")), nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_TRUE(db::errorText(e).contains(fifo)) << e.what();
    }
    EXPECT_EQ(folderFiles(), files);
}

TEST_F(BackupRestoreTest, ASlowLoginDoesNotFreezeTheWindow)
{
    // Every login to this database takes 400 ms (a trigger on connect waits): the connections
    // around the jobs (the count of attachments before a backup, the online check after a
    // restore) must not hold the window's loop that long.
    start();
    m_dm->ADODisconnection();
    const QString slow = inFolder(QStringLiteral("lassu.gdb"));
    ASSERT_TRUE(testenv::copyDatabaseFile(m_main, slow));
    // The trigger notes the time and loops until 400 ms have gone by. It casts 'now' at each turn
    // because current_timestamp keeps one value for a whole statement and the loop would not end.
    // "set term" lets the semicolons inside the body pass without ending the statement for isql.
    testenv::isql(
        slow, QStringLiteral("set term ^;\n"
                             "create trigger lassu_belepes on connect as\n"
                             "declare t timestamp;\n"
                             "begin\n"
                             "  t = cast('now' as timestamp);\n"
                             "  while (datediff(millisecond from t to cast('now' as timestamp)) < 400) do\n"
                             "    t = t;\n"
                             "end^\n"
                             "set term ;^\n"
                             "commit;\n"));
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    // Runs every 10 ms as long as the loop turns, and keeps the longest time between two runs.
    // Ticks at 10, 20 and 430 ms give gaps of 10, 10 and 410, so 410 remains.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    // Called before each job, so that a gap from the job before isn't charged to this one.
    // Starting a running timer again begins its interval anew.
    const auto restart = [&] {
        longestGap = 0;
        lastTick = 0;
        clock.start();
        ticker.start(10);
    };
    // The stretch after the last tick counts too: the call may have stood still at its end.
    const auto gapSoFar = [&] { return std::max(longestGap, clock.elapsed() - lastTick); };
    const QString backup = inFolder(QStringLiteral("lassu.gbk"));
    restart();
    ASSERT_TRUE(m_dm->BackupDatabase(slow, backup, nullptr));
    // The limit lies below the 400 ms of a single login, so even one login on the window's thread
    // would break it. Against the 10 ms between ticks it still leaves room for a slow machine.
    EXPECT_LT(gapSoFar(), 300) << "backup";
    for (const auto source : {TdmDorvak::BackupSource::Outside, TdmDorvak::BackupSource::JustWritten}) {
        SCOPED_TRACE(source == TdmDorvak::BackupSource::Outside ? "sent by the program"
                                                                : "read by the server");
        const QString name = source == TdmDorvak::BackupSource::Outside ? QStringLiteral("kivulrol.gdb")
                                                                        : QStringLiteral("sajat.gdb");
        restart();
        const QString copy = m_dm->RestoreToTemporary(backup, inFolder(name), {}, source);
        EXPECT_LT(gapSoFar(), 300);
        EXPECT_TRUE(os::entryExists(copy));
    }
}

TEST_F(BackupRestoreTest, RestoreWaitsForTheServerToLetGoOfALingeringDatabase)
{
    start();
    m_dm->ADODisconnection();
    // The backup keeps the linger, and the restored database has it from the start.
    const QString lingering = inFolder(QStringLiteral("linger.gdb"));
    ASSERT_TRUE(testenv::copyDatabaseFile(m_main, lingering));
    // The server keeps the database open for 2 seconds after the last attachment has gone. The
    // restored file therefore can't get its final name right after the job.
    testenv::isql(lingering, QStringLiteral("alter database set linger to 2;\ncommit;\n"));
    const QString backup = inFolder(QStringLiteral("linger.gbk"));
    ASSERT_TRUE(m_dm->BackupDatabase(lingering, backup, nullptr));

    const QString restored = inFolder(QStringLiteral("visszatoltott.gdb"));
    LoopTicks ticks;
    EXPECT_TRUE(m_dm->RestoreDatabase(backup, restored, nullptr));
    // The call has to sit out the linger, and the ticks show that the loop turns during the call.
    EXPECT_GT(ticks.count, 0);
    EXPECT_EQ(fingerprint(restored), s_mainRows);
    // The temporary name the copy had while the call waited is gone; the listing has the final
    // names only.
    EXPECT_EQ(folderFiles(), (QStringList{QStringLiteral("linger.gbk"), QStringLiteral("linger.gdb"),
                                          QStringLiteral("posta.gdb"), QStringLiteral("visszatoltott.gdb")}));

    // Given up before the server lets go: the complete copy stays, and the text says where.
    m_dm->restoreLockPatience = std::chrono::milliseconds(200);
    // The 200 ms set above are far shorter than the linger of 2 seconds, so the wait is sure to
    // run out. The name is a new one because the first target exists by now.
    const QString second = inFolder(QStringLiteral("masodik.gdb"));
    QString message;
    try {
        m_dm->RestoreDatabase(backup, second, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        message = db::errorText(e);
    }
    // The temporary name can't be known beforehand. So the message is compared up to the path, and
    // what follows is taken as the path of the copy.
    const QString head = QStringLiteral("A visszatöltött adatbázis nem kaphatta meg a nevét (%1): a szerver "
                                        "még nyitva tartja\nA visszatöltött adatbázis itt található: ")
                             .arg(second);
    ASSERT_TRUE(message.startsWith(head)) << message.toStdString();
    const QString copy = message.mid(head.size());
    EXPECT_EQ(QFileInfo(copy).absolutePath(), m_folder->path());
    // The copy lies in the target's folder and its name begins with the target's, so the operator
    // can see what it belongs to.
    EXPECT_TRUE(QFileInfo(copy).fileName().startsWith(QStringLiteral("masodik.gdb.")));
    EXPECT_FALSE(os::entryExists(second));
    EXPECT_EQ(fingerprint(copy), s_mainRows);
    // Dropped through the server and not deleted as a file, since the server may still have it
    // open after the queries.
    testenv::dropDatabase(copy);
}

/// Every table of `database` and its rows, as the server counts them with queries of its own:
/// the figures a verified rebuild must name.
std::pair<int, qint64> tablesAndRows(const QString& database)
{
    // System tables have a flag other than 0, and an empty flag counts as 0. Views are stored in
    // the same list but have a view_blr, so what is left are the tables with rows of their own.
    const QString names = testenv::isql(
        database, QStringLiteral("set heading off;\nselect trim(rdb$relation_name) from rdb$relations "
                                 "where coalesce(rdb$system_flag, 0) = 0 and rdb$view_blr is null;\n"));
    // The counts go into one script, so isql is started once and not for each table. The quotes
    // keep a name as it is stored, whatever its letter case.
    QStringList sql{QStringLiteral("set heading off;")};
    int tables = 0;
    for (const QString& line : names.split(QLatin1Char('\n'))) {
        const QString name = line.trimmed();
        if (name.isEmpty())
            continue;
        ++tables;
        sql << QStringLiteral("select count(*) from \"%1\";").arg(name);
    }
    qint64 rows = 0;
    for (const QString& line :
         testenv::isql(database, sql.join(QLatin1Char('\n')) + QLatin1Char('\n')).split(QLatin1Char('\n'))) {
        bool ok = false;
        // Adds the lines that are a number as a whole and skips the rest: " 12 " adds 12, while an
        // empty line leaves ok false.
        const qint64 n = line.trimmed().toLongLong(&ok);
        if (ok)
            rows += n;
    }
    return {tables, rows};
}

// The table's name goes in without quotes, so the server reads logt as LOGT. With headings off the
// output is the number alone, and trimming makes it convertible.
qint64 rowsOf(const QString& database, const QString& table)
{
    return testenv::isql(database, QStringLiteral("set heading off;\nselect count(*) from %1;\n").arg(table))
        .trimmed()
        .toLongLong();
}

TEST_F(BackupRestoreTest, RebuildWhoseRestoreFailsNamesTheOldDatabaseAndTheBackup)
{
    // The same database with one log entry less, backed up beside the test's folder.
    testenv::TempDir elsewhere;
    // Lies outside m_folder because start() replaces that folder for each case, while this backup
    // is needed in the last one.
    const QString fewer = elsewhere.file(QStringLiteral("kevesebb.gdb"));
    ASSERT_TRUE(testenv::copyDatabaseFile(s_mainTemplate, fewer));
    testenv::isql(fewer, QStringLiteral(
                             "delete from logt where logt_id = (select min(logt_id) from logt);\ncommit;\n"));
    const QString fewerBackup = elsewhere.file(QStringLiteral("kevesebb.gbk"));
    {
        // The module lives in a block of its own, so it is gone before its database is dropped
        // below.
        TdmDorvak dm(m_program.path());
        dm.password = testenv::password();
        dm.port = testenv::port();
        ASSERT_TRUE(dm.BackupDatabase(fewer, fewerBackup, nullptr));
    }
    testenv::dropDatabase(fewer);
    const qint64 logRows = rowsOf(s_mainTemplate, QStringLiteral("logt"));
    ASSERT_GT(logRows, 0);
    // Taken from the template, which has the same tables as each copy; the memo's closing line
    // must name this number.
    const int tables = tablesAndRows(s_mainTemplate).first;

    struct Case
    {
        const char* what;
        std::function<void(const QString& backup)> spoil;
        bool countsDiffer; ///< the restore itself succeeds, with other counts than the backup's
    };
    const Case cases[] = {
        {"the backup replaced by text", [](const QString& b) { writeBytes(b, "ez nem mentés"); }, false},
        {"the backup cut short",
         [](const QString& b) {
             const QByteArray whole = readBytes(b);
             writeBytes(b, whole.left(whole.size() / 2));
         },
         false},
        {"the backup swapped for one with a log entry less",
         [&](const QString& b) { writeBytes(b, readBytes(fewerBackup)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(Archive::Own);
        testenv::RecordingProgress progress;
        m_dm->Memo1ProgressSink = &progress;
        const QString backup = inFolder(QStringLiteral("dorvak") + stamp() + QStringLiteral(".gbk"));
        const QString old = inFolder(QStringLiteral("backup_posta") + stamp() + QStringLiteral("_old.gdb"));
        // The backup goes bad while the operator is asked.
        m_dialogs.setOnBox([&](const Box& b) {
            // The question is the right moment for this: the backup has been made and the old
            // database moved, and the restore has not begun. So the cycle meets the bad file with
            // nothing under the live name.
            if (b == question())
                c.spoil(backup);
        });
        m_dialogs.setNextAnswer(Answer::Yes);
        m_dialogs.setNextAnswer(Answer::Yes);
        maintenance::DatabaseState state;
        EXPECT_FALSE(app::guarded([&] { maintenance::BackupAndRestore(*m_dm, state); }));
        m_dialogs.setOnBox({});

        // Three boxes: the start, the restore question and the error. ASSERT, because the checks
        // that follow read the second and third.
        ASSERT_EQ(m_dialogs.boxes().size(), 3u);
        EXPECT_EQ(m_dialogs.boxes()[1], question());
        const Box& error = m_dialogs.boxes()[2];
        EXPECT_EQ(error.kind, BoxKind::Error);
        EXPECT_EQ(error.buttons, Buttons::Ok);
        const QString tail =
            QStringLiteral("\nA visszatöltés nem sikerült. A régi adatbázis itt található: ") + old +
            QStringLiteral("\nA mentést ez az állomány tartalmazza: ") + backup;
        // The reason before this part may be the server's and differ from case to case, so only
        // the end is compared. The size check that follows makes sure there is a reason at all.
        EXPECT_TRUE(error.text.endsWith(tail)) << error.text.toStdString();
        EXPECT_GT(error.text.size(), tail.size()) << "the reason is missing";

        // The files stay as they are: the old database under its new name, the backup, and
        // nothing under the live name; the archive is not touched.
        QStringList files{QFileInfo(old).fileName(), QFileInfo(backup).fileName()};
        QString copy;
        if (c.countsDiffer) {
            // The rebuilt copy stays too, under its temporary name, and the box says where.
            const QString copyPrefix = QStringLiteral("\nA visszatöltött adatbázis itt található: ");
            const qsizetype at = error.text.indexOf(copyPrefix);
            ASSERT_GE(at, 0) << error.text.toStdString();
            // Takes the text after the prefix up to the next line break, which is the path alone;
            // the lines about the old database and the backup come after it.
            copy = error.text.mid(at + copyPrefix.size()).section(QLatin1Char('\n'), 0, 0);
            // The program words this refusal itself, so the whole text can be checked. If the log
            // had 5 rows, it would name 5 for the backup and 4 for the restored copy: the first
            // figure was noted when the backup was made, before the files were swapped.
            EXPECT_EQ(error.text,
                      QStringLiteral(
                          "A visszatöltött adatbázis rekordszámai eltérnek a mentésben írtaktól, ezért "
                          "nem kapta meg a nevét: %1\nLOGT: a mentésben %2, a visszatöltöttben %3 rekord")
                              .arg(m_main)
                              .arg(logRows)
                              .arg(logRows - 1) +
                          copyPrefix + copy + tail);
            EXPECT_EQ(QFileInfo(copy).absolutePath(), m_folder->path());
            EXPECT_TRUE(QFileInfo(copy).fileName().startsWith(QStringLiteral("posta.gdb.")))
                << copy.toStdString();
            EXPECT_EQ(rowsOf(copy, QStringLiteral("logt")), logRows - 1);
            files << QFileInfo(copy).fileName();
            // The closing line goes by tables and not by rows: one table differs, however many of
            // its rows are lacking.
            EXPECT_EQ(
                m_memo.lines().last(),
                QStringLiteral("Ellenőrzés: %1 tábla közül 1 rekordszáma eltér: %2").arg(tables).arg(m_main));
        }
        // folderFiles() is sorted by name, and where the temporary copy falls among the others
        // depends on its name.
        files.sort();
        EXPECT_FALSE(os::entryExists(m_main));
        EXPECT_EQ(fingerprint(old), s_mainRows);
        EXPECT_EQ(folderFiles(), files);
        EXPECT_EQ(fingerprint(m_archive), s_archiveRows);
        EXPECT_EQ(state.movedAway, QStringList{m_main});
        // The main database's name is empty on disk, so the caller must not connect again.
        EXPECT_FALSE(state.reconnectable());
        EXPECT_TRUE(progress.hidden());
        if (!copy.isEmpty())
            testenv::dropDatabase(copy);
    }
}

TEST_F(BackupRestoreTest, RebuildIsVerifiedTableByTableAndSaysSoInTheMemo)
{
    start(Archive::Own);
    // Counted before the cycle, while the original files are in place; afterwards the path leads
    // to the rebuilt database and the count would only confirm itself.
    const auto [mainTables, mainRows] = tablesAndRows(m_main);
    const auto [archiveTables, archiveRows] = tablesAndRows(m_archive);
    ASSERT_GT(mainRows, 0);
    // Different totals, so that a line with the figures of the other database can't pass.
    ASSERT_NE(mainRows, archiveRows);
    testenv::RecordingProgress progress;
    m_dm->Memo1ProgressSink = &progress;
    for (int i = 0; i < 3; ++i)
        m_dialogs.setNextAnswer(Answer::Yes);
    maintenance::DatabaseState state;
    maintenance::BackupAndRestore(*m_dm, state);
    EXPECT_TRUE(state.reconnectable());
    for (const Box& b : m_dialogs.boxes())
        EXPECT_NE(b.kind, BoxKind::Error) << b.text.toStdString();
    EXPECT_EQ(fingerprint(m_main), s_mainRows);
    EXPECT_EQ(fingerprint(m_archive), s_archiveRows);

    // Each database's cycle closes with what was checked, after the server's own lines.
    const QString mainLine =
        QStringLiteral("%1 tábla, %2 rekord ellenőrizve: %3").arg(mainTables).arg(mainRows).arg(m_main);
    const QString archiveLine = QStringLiteral("%1 tábla, %2 rekord ellenőrizve: %3")
                                    .arg(archiveTables)
                                    .arg(archiveRows)
                                    .arg(m_archive);
    const QStringList lines = m_memo.lines();
    // Gives -1 when the line isn't there, which the next check reports together with the lines
    // that come close.
    const qsizetype atMain = lines.indexOf(mainLine);
    const qsizetype atArchive = lines.indexOf(archiveLine);
    ASSERT_GE(atMain, 0) << lines.filter(QStringLiteral("ellenőrizve")).join(QLatin1Char('|')).toStdString();
    ASSERT_GT(atArchive, atMain);
    EXPECT_EQ(lines.last(), archiveLine);
    EXPECT_TRUE(lines[atMain - 1].startsWith(QStringLiteral("gbak:"))) << lines[atMain - 1].toStdString();
    // The rest of the memo is the server's: the check added nothing else.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^gbak:"))).size(), lines.size() - 2);

    // Four jobs, each shown from its start, full at its end, and hidden after it.
    EXPECT_EQ(progress.jobsFull(), 4);
    EXPECT_EQ(
        std::count_if(progress.events.begin(), progress.events.end(), [](const auto& e) { return !e.shown; }),
        4);
    EXPECT_TRUE(progress.hidden());
    // The bar must not run past its end, not even between two jobs.
    for (const auto& e : progress.events)
        EXPECT_LE(e.done, e.total);
}

TEST_F(BackupRestoreTest, ProgressShowsWhileAJobRunsAndIsHiddenAfterAnError)
{
    start();
    m_dm->ADODisconnection();
    testenv::RecordingProgress progress;
    m_dm->Memo1ProgressSink = &progress;
    // A table that fills the last pages of the file, which are then spoilt: the server names
    // every table and fails in the middle of that one's data.
    const QString damaged = inFolder(QStringLiteral("serult.gdb"));
    ASSERT_TRUE(testenv::copyDatabaseFile(m_main, damaged));
    testenv::isql(damaged,
                  QStringLiteral("create table hosszu (id integer, szoveg varchar(40));\ncommit;\n"
                                 "set term ^;\nexecute block as declare i integer = 0; begin "
                                 "while (i < 50000) do begin insert into hosszu values (:i, 'sor ' || :i); "
                                 "i = i + 1; end end^\nset term ;^\ncommit;\n"));
    damageDataPages(damaged);

    struct Case
    {
        const char* what;
        std::function<void()> run;
        bool fails;
    };
    // The cases share this box and depend on their order. The first backs up the damaged database
    // it names; the second empties it, so the main database is backed up and the box gets that
    // backup's name; the third restores from it.
    QString box = damaged;
    const Case cases[] = {
        {"a backup the server gives up mid-way",
         [&] {
             maintenance::DatabaseState state;
             maintenance::backupFromPage(*m_dm, box, state);
         },
         true},
        {"a backup from the page",
         [&] {
             box.clear();
             maintenance::DatabaseState state;
             maintenance::backupFromPage(*m_dm, box, state);
         },
         false},
        {"its restore from the page", [&] { maintenance::restoreFromPage(*m_dm, box); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The events and memo lines of the case before are dropped, so the counts below belong to
        // this job alone.
        progress.events.clear();
        m_memo.clear();
        m_dialogs.setNextAnswer(Answer::Yes);
        bool failed = false;
        try {
            c.run();
        } catch (const db::DbError&) {
            // Only the server's errors count as the expected failure. Another exception isn't
            // caught here and fails the test.
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
        // Must stop the test if it fails, because front() may not be called on an empty list.
        ASSERT_GE(progress.events.size(), 3u);
        EXPECT_TRUE(progress.events.front().shown);
        EXPECT_TRUE(progress.hidden());
        // The tables were named before the failure; the bar never filled.
        int mostTables = 0;
        for (const auto& e : progress.events)
            mostTables = std::max(mostTables, e.total);
        EXPECT_GT(mostTables, 5) << m_memo.lines().join(QLatin1Char('\n')).toStdString();
        // A job that fails may not show a full bar, or the operator would take it for finished.
        EXPECT_EQ(progress.jobsFull(), c.fails ? 0 : 1);
        // The memo holds the server's lines only.
        EXPECT_EQ(m_memo.lines().filter(QRegularExpression(QStringLiteral("^gbak:"))), m_memo.lines());
    }
}

TEST_F(BackupRestoreTest, ALimboTransactionOverMainAndArchiveIsFinishedBeforeTheRebuildsBackup)
{
    // A client killed between the two phases of a commit over both databases: the backups would
    // fail on its rows ("record from transaction N is stuck in limbo").
    start(Archive::Own);
    {
        // The same row goes into both databases in one transaction, so each can be checked later
        // for having it once.
        const QString insert = QStringLiteral("insert into csop values (90901, 'limbo')");
        testenv::LimboChild child(testenv::LimboChild::Step::BothPrepared, m_main, insert, m_archive, insert);
        ASSERT_TRUE(child.ready()) << child.error().toStdString();
        // Both databases have prepared the commit and neither has been told to finish it. With the
        // client gone nobody will, so the transaction stays in limbo on both sides.
        child.kill();
    }
    for (int i = 0; i < 3; ++i)
        m_dialogs.setNextAnswer(Answer::Yes);
    maintenance::DatabaseState state;
    EXPECT_TRUE(app::guarded([&] { maintenance::BackupAndRestore(*m_dm, state); }))
        << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    // Protects the loop below, which reads the first two lines of the memo by index.
    ASSERT_GE(m_memo.lines().size(), 2);
    // The server hands out the transaction numbers, so they can't be written down. ", 123. számú"
    // becomes ", N. számú" before the comparison.
    static const QRegularExpression number(QStringLiteral(", \\d+\\. számú"));
    // The two lines stand at the very top, the main database's first: the transactions are
    // finished before any backup has written to the memo.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(QString(m_memo.lines()[i]).replace(number, QStringLiteral(", N. számú")),
                  QStringLiteral("Függő (limbo) tranzakció véglegesítve: %1, N. számú tranzakció (mindkét "
                                 "adatbázisban függőben volt)")
                      .arg(i == 0 ? m_main : m_archive));
    EXPECT_TRUE(state.movedAway.isEmpty());
    // Rebuilt, with the transaction's row once in each.
    for (const QString& db : {m_main, m_archive})
        EXPECT_EQ(testenv::isql(db, QStringLiteral("select count(*) from csop where csop_id = 90901;\n"))
                      .simplified()
                      .right(1),
                  QStringLiteral("1"));
    // The archive's closing box comes last in the cycle, so its presence shows that both rebuilds
    // got to their end.
    EXPECT_TRUE(m_dialogs.texts().contains(
        QStringLiteral("Az archiv adatbázis mentés és visszatöltés elkészült!") + m_archive))
        << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
}

} // namespace
