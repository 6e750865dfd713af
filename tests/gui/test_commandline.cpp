// The built program in a scratch folder of its own (it reads kd.ini beside itself): the
// command line decides between the unattended run, an immediate end that names an unknown
// parameter and the window; the unattended tariff load's exit code and summary tell a scheduler
// what happened.

#include "GuiSupport.h"
#include "loading/TarifaLoading.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// How many of the demo script's new tariff rows are in the database.
int loadedRows(const QString& database)
{
    // The tests' own rows have ids from 100 up and the sample rows lie below, so this count leaves
    // the samples out. With the heading off, the output is the bare number that toInt needs.
    const QString out = testenv::isql(
        database, QStringLiteral("set heading off; select count(*) from tarifa where tarifa_id >= 100;"));
    return out.trimmed().toInt();
}

/// A TCP port on 127.0.0.1 that counts who connects to it and hangs up on them at once.
class Listener final
{
public:
    // Binding with port 0 lets the system choose a free port, which getsockname then reads back.
    // If any step fails, the port stays 0, and the test has to check for that before using it.
    Listener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(m_fd, 16) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
    }
    ~Listener()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would hold the same descriptor and close it a second time.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return m_port; }
    /// Takes every waiting connection, closes it and counts it.
    void hangUp()
    {
        // The listening socket is non-blocking, so accept4 returns -1 once no connection is
        // waiting and the loop ends. A call with nobody waiting returns at once and counts
        // nothing.
        for (int fd; (fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            close(fd);
            ++m_attempts;
        }
    }
    int attempts() const { return m_attempts; }

private:
    int m_fd = -1;
    int m_port = 0;
    int m_attempts = 0;
};

// Runs the real executable as a child process and judges it by its exit code, its output and the
// rows in the database. Creating a database is shared by the whole suite, while the program folder
// with its kd.ini and tarifa.sql is new for each test.
class CommandLineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new testenv::TempDir;
        s_main = s_dir->file(QStringLiteral("posta.fdb"));
        testenv::createMainDatabase(s_main);
    }
    static void TearDownTestSuite()
    {
        // The database goes first, while the folder that holds its file still exists.
        testenv::dropDatabase(s_main);
        delete s_dir;
    }
    void SetUp() override
    {
        m_program = m_folder.file(QStringLiteral("dorvak"));
        // The program looks for kd.ini beside itself, so a copy in the test's folder keeps it away
        // from settings in the build folder. QFile::copy carries the permissions over, which keeps
        // the copy executable.
        ASSERT_TRUE(QFile::copy(QStringLiteral(DORVAK_BIN_DIR "/dorvak"), m_program));
        ASSERT_TRUE(QFile::copy(testenv::fixture(QStringLiteral("demo_tarifa.sql")),
                                m_folder.file(QStringLiteral("tarifa.sql"))));
        ASSERT_TRUE(m_runtime.isValid());
        // Every test starts from the sample rows alone.
        testenv::isql(s_main, QStringLiteral("delete from tarifa where tarifa_id >= 100; commit;"));
    }

    /// Starts the program offscreen with `args`, in its folder.
    void start(QProcess& p, const QStringList& args) const
    {
        // Starts from the inherited environment, so library paths and the like still reach the
        // program, and replaces just the two variables. The runtime folder of its own separates
        // the child from the desktop session of whoever runs the tests.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_folder.path());
        p.start(m_program, args);
        // A failed assertion here returns from start() only. The caller goes on, with the failure
        // recorded and a process that is not running.
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    /// Replaces tarifa.sql with `lines` (UTF-8, CR LF).
    void writeScript(const QStringList& lines) const
    {
        // Truncate matters because SetUp has already put the demo script there: without it, a
        // shorter script could be followed by the demo's remaining lines.
        QFile f(m_folder.file(QStringLiteral("tarifa.sql")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString& line : lines)
            f.write(line.toUtf8() + "\r\n");
    }

    struct Outcome
    {
        // The value -1 stands for a run that did not end in time. It differs from every code the
        // tests expect, so such a run fails the caller's comparison too.
        int code = -1;
        QString err;
    };
    /// Runs "dorvak -loadtarifa" to its end.
    Outcome loadTarifa() const
    {
        QProcess p;
        start(p, {QStringLiteral("-loadtarifa")});
        Outcome o;
        // A hanging program is killed and waited for, so that it does not go on using the shared
        // database while later cases run.
        if (!p.waitForFinished(30000)) {
            ADD_FAILURE() << "still running";
            p.kill();
            p.waitForFinished();
            return o;
        }
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        o.code = p.exitCode();
        o.err = QString::fromLocal8Bit(p.readAllStandardError());
        return o;
    }

    static inline testenv::TempDir* s_dir = nullptr;
    static inline QString s_main;
    guitest::ProgramFolder m_folder;
    QString m_program;
    QTemporaryDir m_runtime;
};

// A first parameter that matches is enough: the second case adds an unknown word and a capitalised
// switch, and neither may change the result or the output.
TEST_F(CommandLineTest, TheSwitchLoadsWithoutAWindowWhateverFollowsIt)
{
    struct Case
    {
        const char* what;
        QStringList args;
    };
    const Case cases[] = {
        {"the switch", {QStringLiteral("-loadtarifa")}},
        {"the switch with more",
         {QStringLiteral("-loadtarifa"), QStringLiteral("x"), QStringLiteral("-LOADTARIFA")}},
    };
    m_folder.writeIni(guitest::databaseIni(s_main, QString()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the rows of the case before. Otherwise the second run would meet ids that are
        // already there, and the count of 2 would not prove that it loaded anything.
        testenv::isql(s_main, QStringLiteral("delete from tarifa where tarifa_id >= 100; commit;"));
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        start(p, c.args);
        // Showing the window would wait for the warning for ever.
        ASSERT_TRUE(p.waitForFinished(30000)) << "still running";
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        // The scheduler's run leaves one summary line.
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()),
                  QStringLiteral("Díjszabás betöltés: 4 sor, 4 utasítás, ebből 0 hibás.\n"));
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardOutput()), QString());
        // Four statements ran, but only two rows are counted, since the count covers rows with ids
        // from 100 up and not each statement of the demo script.
        EXPECT_EQ(loadedRows(s_main), 2);
    }
}

// Any other first parameter ends the program at once with 64 and one line naming it: no window,
// no connection (kd.ini names a listener of the test's own, which must see nobody) and, without
// a kd.ini, none of the connection's boxes either.
TEST_F(CommandLineTest, AnUnknownFirstParameterEndsWithSixtyFourNamingItAndConnectingNowhere)
{
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    const QString portLine = QStringLiteral("port=%1\r\n").arg(testenv::port());
    // The replacement works on the exact text that databaseIni writes, line end included. If the
    // form of that line changes there, nothing is replaced, kd.ini keeps naming the real server
    // and the listener proves nothing.
    const QString listenerIni = guitest::databaseIni(s_main, QString())
                                    .replace(portLine, QStringLiteral("port=%1\r\n").arg(listener.port()));
    const QString known = QStringLiteral(" (ismert paraméter: -loadtarifa)\n");
    struct Case
    {
        const char* what;
        QStringList args;
        QString named; ///< the parameter as the line shows it
        bool withIni;
    };
    // The parameter must stay on one line and be unambiguous. A line feed becomes \x0a and a
    // backslash is doubled, so a typed "\x0a" shows as "\\x0a" and can be told from a real line
    // feed. Of the 5000 characters in the last case, 200 are shown, followed by an ellipsis.
    // "-LOADTARIFA" shows that case matters, and "loadtarifa -loadtarifa" that only the first
    // place counts.
    const Case cases[] = {
        {"a typo", {QStringLiteral("-loadtarif")}, QStringLiteral("-loadtarif"), true},
        {"a typo without kd.ini", {QStringLiteral("-loadtarif")}, QStringLiteral("-loadtarif"), false},
        {"something else", {QStringLiteral("-foo")}, QStringLiteral("-foo"), false},
        {"capitals", {QStringLiteral("-LOADTARIFA")}, QStringLiteral("-LOADTARIFA"), true},
        {"a slash", {QStringLiteral("/loadtarifa")}, QStringLiteral("/loadtarifa"), true},
        {"the switch second",
         {QStringLiteral("loadtarifa"), QStringLiteral("-loadtarifa")},
         QStringLiteral("loadtarifa"),
         true},
        {"empty", {QString()}, QString(), true},
        {"line ends and an escape",
         {QStringLiteral("-load\ntarifa\r\x1b[2J")},
         QStringLiteral("-load\\x0atarifa\\x0d\\x1b[2J"),
         false},
        {"a backslash", {QStringLiteral("-load\\x0a")}, QStringLiteral("-load\\\\x0a"), false},
        {"very long",
         {QString(5000, QLatin1Char('x'))},
         QString(200, QLatin1Char('x')) + QStringLiteral("…"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is shared by all cases, so the kd.ini of the case before has to go for those
        // that run without one.
        QFile::remove(m_folder.file(QStringLiteral("kd.ini")));
        if (c.withIni)
            m_folder.writeIni(listenerIni);
        QProcess p;
        start(p, c.args);
        // A connection attempt is answered by closing it, so the program can't hang on it.
        const int before = listener.attempts();
        QElapsedTimer clock;
        clock.start();
        // Alternates between waiting up to 50 ms for the end and emptying the listener's queue,
        // for at most about 30 seconds.
        while (!p.waitForFinished(50) && clock.elapsed() < 30000)
            listener.hangUp();
        ASSERT_EQ(p.state(), QProcess::NotRunning) << "still running";
        // Takes in a connection made just before the program ended, after the loop's last look at
        // the queue. Without it the comparison below could miss that one.
        listener.hangUp();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 64);
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()),
                  QStringLiteral("Ismeretlen paraméter: „") + c.named + QStringLiteral("”") + known);
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardOutput()), QString());
        EXPECT_EQ(listener.attempts(), before);
    }
    EXPECT_EQ(loadedRows(s_main), 0);
}

// Each case puts something else in the place of tarifa.sql. The program has to recognise it
// without reading to the end: a FIFO without a writer would block it and /dev/zero never ends, so
// either would run into the time limit of loadTarifa().
TEST_F(CommandLineTest, AScriptThatCannotBeReadEndsWithOneHavingRunNothing)
{
    m_folder.writeIni(guitest::databaseIni(s_main, QString()));
    const QString script = m_folder.file(QStringLiteral("tarifa.sql"));
    const QByteArray name = QFile::encodeName(script);
    struct Case
    {
        const char* what;
        // The assertions in these functions leave only the function itself, so the loop still runs
        // the program after a failed preparation.
        std::function<void()> make;
        QString reason;
    };
    const Case cases[] = {
        {"missing", [] {}, QStringLiteral("nem található")},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(name.constData(), 0600), 0); }, QStringLiteral("hanem FIFO")},
        {"a link to /dev/zero", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), script)); },
         QStringLiteral("hanem eszközfájl")},
        {"a folder", [&] { ASSERT_EQ(mkdir(name.constData(), 0700), 0); }, QStringLiteral("hanem mappa")},
        {"too large (sparse)",
         [&] {
             ASSERT_TRUE(QFile::copy(testenv::fixture(QStringLiteral("demo_tarifa.sql")), script));
             // Extends the copied script to one byte over the limit. truncate writes no data for
             // the added part, so the case costs hardly any disk space even with a large limit.
             ASSERT_EQ(truncate(name.constData(), loading::kTarifaMaxBytes + 1), 0);
         },
         QStringLiteral("túl nagy")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two calls complement each other: remove() takes away a file, a FIFO or a link,
        // without touching the link's target, and rmdir() takes an empty folder. The one that does
        // not fit fails without effect.
        QFile::remove(script);
        rmdir(name.constData());
        c.make();
        const Outcome o = loadTarifa();
        EXPECT_EQ(o.code, 1);
        EXPECT_TRUE(o.err.startsWith(QStringLiteral("Díjszabás betöltés sikertelen: ")))
            << o.err.toStdString();
        // The message has to name the full path, so that a scheduler's log shows which script was
        // meant.
        EXPECT_TRUE(o.err.contains(script)) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(c.reason)) << o.err.toStdString();
        EXPECT_EQ(o.err.count(QLatin1Char('\n')), 1) << o.err.toStdString();
        EXPECT_EQ(loadedRows(s_main), 0);
    }
    QFile::remove(script);
    rmdir(name.constData());
}

TEST_F(CommandLineTest, TheExitCodeTellsWhetherEveryStatementRan)
{
    m_folder.writeIni(guitest::databaseIni(s_main, QString()));
    const QChar nul(0);
    const QString good = QStringLiteral("insert into tarifa values (100, 'Levél', 0, 50, 365.00);");
    // Twenty-five failing lines, then a good one: the first twenty are named.
    QStringList manyFailing;
    QString manyFailingReport;
    // Only the first 20 of the 25 failing lines get a message of their own. The other 5 are
    // covered by a single closing line, which keeps the output short however long the script is.
    for (int i = 1; i <= 25; ++i) {
        manyFailing << QStringLiteral("insert into nincs_ilyen_tabla values (%1);").arg(i);
        if (i <= 20)
            manyFailingReport += QStringLiteral("A(z) %1. sor hibás: Dynamic SQL Error\n").arg(i);
    }
    manyFailing << good;
    struct Case
    {
        const char* what;
        QStringList script;
        int code;
        QString summary;
        int rows;
    };
    // Lines and statements are counted apart: the first case has 9 lines, of which two blank ones
    // and two comments are no statements, leaving 5. Its rollback must not undo row 100, hence 2
    // rows. In the NUL case, a line cut at the NUL would become "delete from tarifa" without its
    // condition and empty the table, so such lines are refused unsent and counted as failing. Code
    // 3 means that the script was run through with at least one failing statement.
    const Case cases[] = {
        {"blank, comment and transaction lines",
         {QString(), QStringLiteral("-- Díjszabás"), QStringLiteral("/* 2026 */"), good,
          QStringLiteral("commit;"), QStringLiteral("   "), QStringLiteral("commit work;"),
          QStringLiteral("rollback;"),
          QStringLiteral("insert into tarifa values (101, 'Levél', 51, 500, 690.00);")},
         0,
         QStringLiteral("Díjszabás betöltés: 9 sor, 5 utasítás, ebből 0 hibás.\n"),
         2},
        {"NUL bytes before the where clauses",
         {good, QStringLiteral("delete from logt") + nul + QStringLiteral(" where logt_id = 999999;"),
          QStringLiteral("delete from tarifa") + nul + QStringLiteral(" where tarifa_id = 999999;")},
         3,
         QStringLiteral("A(z) 2. sor hibás: A sor NUL karaktert tartalmaz, ezért nem került elküldésre.\n"
                        "A(z) 3. sor hibás: A sor NUL karaktert tartalmaz, ezért nem került elküldésre.\n"
                        "Díjszabás betöltés: 3 sor, 3 utasítás, ebből 2 hibás.\n"),
         1},
        {"a failing line after a comment",
         {QStringLiteral("-- Díjszabás"), QStringLiteral("selec rossz;"), good},
         3,
         QStringLiteral("A(z) 2. sor hibás: Dynamic SQL Error\n"
                        "Díjszabás betöltés: 3 sor, 2 utasítás, ebből 1 hibás.\n"),
         1},
        {"more failing lines than are named", manyFailing, 3,
         manyFailingReport + QStringLiteral("További 5 hibás sor.\n"
                                            "Díjszabás betöltés: 26 sor, 26 utasítás, ebből 25 hibás.\n"),
         1},
        {"only comments",
         {QStringLiteral("-- semmi"), QString()},
         0,
         QStringLiteral("Díjszabás betöltés: 2 sor, 0 utasítás, ebből 0 hibás.\n"),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::isql(s_main, QStringLiteral("delete from tarifa where tarifa_id >= 100; commit;"));
        writeScript(c.script);
        const Outcome o = loadTarifa();
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.summary);
        // The good line comes after the failing ones in two of the cases, so its row also proves
        // that a failure does not stop the run.
        EXPECT_EQ(loadedRows(s_main), c.rows);
        // The log and the sample tariffs are all there.
        EXPECT_EQ(
            testenv::isql(s_main, QStringLiteral("set heading off; select count(*) from logt;")).trimmed(),
            QStringLiteral("3"));
        EXPECT_EQ(
            testenv::isql(
                s_main, QStringLiteral("set heading off; select count(*) from tarifa where tarifa_id < 100;"))
                .trimmed(),
            QStringLiteral("2"));
    }
}

// Covers the ways in which no connection comes about. The script is read and counted all the same,
// which is why the summary still speaks of 4 lines and 4 statements.
TEST_F(CommandLineTest, ADatabaseThatCannotBeReachedEndsWithTwoAndTheServersText)
{
    const QString ini = guitest::databaseIni(s_main, QString());
    const QString portLine = QStringLiteral("port=%1\r\n").arg(testenv::port());
    // Like the port line, this has to match databaseIni's text exactly, or the replacement changes
    // nothing and the case connects normally.
    const QString passwordLine = QStringLiteral("password=%1\r\n").arg(testenv::password());
    struct Case
    {
        const char* what;
        QString ini; ///< empty: no kd.ini at all
        QString text;
    };
    const Case cases[] = {
        {"no kd.ini", QString(), QStringLiteral("Nincs megadva az adatbázis.")},
        {"a missing database", guitest::databaseIni(s_dir->file(QStringLiteral("nincs.fdb")), QString()),
         QStringLiteral("nincs.fdb")},
        {"a wrong password",
         QString(ini).replace(passwordLine, QStringLiteral("password=Rossz-Jelszo-9\r\n")),
         QStringLiteral("password")},
        {"no server", QString(ini).replace(portLine, QStringLiteral("port=1\r\n")),
         QStringLiteral("network request")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(m_folder.file(QStringLiteral("kd.ini")));
        // An empty text means that no file is written at all, which is a different case from a
        // kd.ini that is there but has no content.
        if (!c.ini.isEmpty())
            m_folder.writeIni(c.ini);
        const Outcome o = loadTarifa();
        EXPECT_EQ(o.code, 2);
        // Other reports may come before the summary, so only the last line is held against the
        // expected text.
        const QStringList lines = o.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(
            lines.last().startsWith(QStringLiteral("Díjszabás betöltés: 4 sor, 4 utasítás, egyik sem futott "
                                                   "le, mert az adatbázis nem érhető el: ")))
            << o.err.toStdString();
        EXPECT_TRUE(lines.last().contains(c.text)) << o.err.toStdString();
        // The server's text is passed on to a log, so neither the wrong password of the third case
        // nor the real one may appear anywhere in the output, including the lines before the
        // summary.
        EXPECT_FALSE(o.err.contains(QStringLiteral("Rossz-Jelszo-9")));
        EXPECT_FALSE(o.err.contains(testenv::password()));
        EXPECT_EQ(loadedRows(s_main), 0);
    }
}

TEST_F(CommandLineTest, AConnectionLostDuringTheRunEndsItWithTwo)
{
    m_folder.writeIni(guitest::databaseIni(s_main, QString()));
    writeScript({QStringLiteral("insert into tarifa values (100, 'Levél', 0, 50, 365.00);"),
                 QStringLiteral("update tarifa set tarifa_dij = 1.00 where tarifa_id = 1;"),
                 QStringLiteral("insert into tarifa values (101, 'Levél', 51, 500, 690.00);")});
    // Another user holds row 1, so the run waits on the second line.
    db::Connection holder;
    holder.setParams(testenv::params(s_main));
    holder.startTransaction();
    // The transaction stays open until the program has ended. An earlier rollback would release
    // row 1, and the waiting update could finish before the connection is cut.
    holder.executeSql(QStringLiteral("update tarifa set tarifa_dij = 5.00 where tarifa_id = 1"));
    db::Connection watch;
    watch.setParams(testenv::params(s_main));
    auto scalar = [&](const QString& sql) {
        db::Query q(&watch);
        q.setSql(sql);
        q.open();
        return q.value(0).toInt();
    };
    const QString loaded = QStringLiteral("select count(*) from tarifa where tarifa_id = 100");

    QProcess p;
    start(p, {QStringLiteral("-loadtarifa")});
    // The line before the locked one is committed while the run waits.
    QElapsedTimer clock;
    clock.start();
    // Polls through a second connection until row 100 can be seen. That it can be seen from there
    // shows that each line is committed by itself and not at the end of the script.
    while (scalar(loaded) == 0 && clock.elapsed() < 20000)
        QThread::msleep(50);
    ASSERT_EQ(scalar(loaded), 1);
    EXPECT_EQ(p.state(), QProcess::Running);
    // Then the server drops the program's attachments, as a shutdown would.
    watch.executeSql(
        QStringLiteral("delete from mon$attachments where mon$remote_pid = %1").arg(p.processId()));
    ASSERT_TRUE(p.waitForFinished(20000));
    holder.rollback();
    EXPECT_EQ(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // The line that was waiting counts as not run and not as failing. Of the 3 statements, 1 ran,
    // 0 failed and 2 did not run, the second and the third.
    EXPECT_TRUE(err.startsWith(
        QStringLiteral("Díjszabás betöltés: 3 sor, 3 utasítás, ebből 0 hibás, 2 nem futott le, "
                       "mert megszakadt a kapcsolat az adatbázissal: ")))
        << err.toStdString();
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    // The run stopped there: the last line never ran.
    EXPECT_EQ(loadedRows(s_main), 1);
}

// Looks at the reports ahead of the summary: boxes that the window would show have to go to the
// error output instead, since nobody is there to answer them.
TEST_F(CommandLineTest, UnreachableSettingsReportOffscreenAndStillEnd)
{
    m_folder.writeIni(guitest::databaseIni(s_dir->file(QStringLiteral("nincs.fdb")), QString()));
    QProcess p;
    start(p, {QStringLiteral("-loadtarifa")});
    ASSERT_TRUE(p.waitForFinished(30000)) << "a box waited for an answer";
    EXPECT_EQ(p.exitCode(), 2);
    // The routine runs twice (data module, main window): each time its two reports.
    const QStringList lines =
        QString::fromLocal8Bit(p.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList reports;
    // Lines that start with a dash are left out, and of the others only the part before the first
    // colon is kept. The server's wording after it can then vary without breaking the comparison.
    for (const QString& l : lines)
        if (!l.startsWith(QLatin1Char('-')))
            reports << l.section(QLatin1Char(':'), 0, 0);
    // Nothing runs without a connection; the run still ends by itself.
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_TRUE(
        lines.last().startsWith(QStringLiteral("Díjszabás betöltés: 4 sor, 4 utasítás, egyik sem futott le")))
        << lines.last().toStdString();
    // The summary has been checked above and is no report, so it is taken off before the
    // comparison. The list must not be empty here, which the assertion before it ensures.
    reports.removeLast();
    EXPECT_EQ(reports, (QStringList{QStringLiteral("Fő adatbázis hiba"), QStringLiteral("Hiba!"),
                                    QStringLiteral("Fő adatbázis hiba"), QStringLiteral("Hiba!")}))
        << lines.join(QLatin1Char('|')).toStdString();
}

TEST_F(CommandLineTest, WithoutParametersTheWindowWaitsAndATermSignalEndsIt)
{
    m_folder.writeIni(guitest::databaseIni(s_main, QString()));
    QProcess p;
    start(p, {});
    // The warning is up and nobody answers it.
    EXPECT_FALSE(p.waitForFinished(1500));
    ASSERT_EQ(p.state(), QProcess::Running);
    // The program's own handler ends it, though the Firebird client is loaded and connected.
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(10000));
    // A process killed by the signal's default action would be reported as CrashExit. NormalExit
    // shows that the program caught the signal and left by itself.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // Follows the shell's convention for a process ended by a signal: SIGTERM is 15 on Linux,
    // which gives 143.
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
}

} // namespace
