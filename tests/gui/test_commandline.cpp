// The built program in a scratch folder of its own (it reads kd.ini beside itself): the
// command line decides between the unattended run, an immediate end and the window.

#include "GuiSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace {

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
        testenv::dropDatabase(s_main);
        delete s_dir;
    }
    void SetUp() override
    {
        m_program = m_folder.file(QStringLiteral("dorvak"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(DORVAK_BIN_DIR "/dorvak"), m_program));
        ASSERT_TRUE(QFile::copy(testenv::fixture(QStringLiteral("demo_tarifa.sql")),
                                m_folder.file(QStringLiteral("tarifa.sql"))));
        ASSERT_TRUE(m_runtime.isValid());
    }

    /// Starts the program offscreen with `args`, in its folder.
    void start(QProcess& p, const QStringList& args) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_folder.path());
        p.start(m_program, args);
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    static inline testenv::TempDir* s_dir = nullptr;
    static inline QString s_main;
    guitest::ProgramFolder m_folder;
    QString m_program;
    QTemporaryDir m_runtime;
};

/// How many of the demo script's new tariff rows are in the database.
int loadedRows(const QString& database)
{
    const QString out = testenv::isql(database, QStringLiteral("set heading off; select count(*) from tarifa where tarifa_id >= 100;"));
    return out.trimmed().toInt();
}

TEST_F(CommandLineTest, ParametersEndTheProgramWithoutAWindow)
{
    struct Case
    {
        const char* what;
        QStringList args;
        bool loads;
    };
    // The ones that must do nothing come first, while the database has no loaded rows.
    const Case cases[] = {
        {"capitals", {QStringLiteral("-LOADTARIFA")}, false},
        {"a slash", {QStringLiteral("/loadtarifa")}, false},
        {"something else", {QStringLiteral("loadtarifa"), QStringLiteral("-loadtarifa")}, false},
        {"the switch", {QStringLiteral("-loadtarifa")}, true},
        {"the switch with more", {QStringLiteral("-loadtarifa"), QStringLiteral("x"), QStringLiteral("-LOADTARIFA")},
         true},
    };
    m_folder.writeIni(guitest::databaseIni(s_main, QString()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        start(p, c.args);
        // Showing the window would wait for the warning for ever.
        ASSERT_TRUE(p.waitForFinished(30000)) << "still running";
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        // The scheduler's run leaves one summary line; anything else leaves nothing.
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()),
                  c.loads ? QStringLiteral("Díjszabás betöltés: 4 sor, ebből 0 hibás.\n") : QString());
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardOutput()), QString());
        EXPECT_EQ(loadedRows(s_main), c.loads ? 2 : 0);
    }
}

TEST_F(CommandLineTest, AMissingScriptEndsWithAnErrorHavingRunNothing)
{
    m_folder.writeIni(guitest::databaseIni(s_main, QString()));
    QFile::remove(m_folder.file(QStringLiteral("tarifa.sql")));
    testenv::isql(s_main, QStringLiteral("delete from tarifa where tarifa_id >= 100;"));
    QProcess p;
    start(p, {QStringLiteral("-loadtarifa")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_NE(p.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(err.startsWith(QStringLiteral("Díjszabás betöltés sikertelen: "))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("tarifa.sql"))) << err.toStdString();
    EXPECT_EQ(loadedRows(s_main), 0);
}

TEST_F(CommandLineTest, UnreachableSettingsReportOffscreenAndStillEnd)
{
    m_folder.writeIni(guitest::databaseIni(s_dir->file(QStringLiteral("nincs.fdb")), QString()));
    QProcess p;
    start(p, {QStringLiteral("-loadtarifa")});
    ASSERT_TRUE(p.waitForFinished(30000)) << "a box waited for an answer";
    EXPECT_EQ(p.exitCode(), 0);
    // The routine runs twice (data module, main window): each time its two reports.
    const QStringList lines =
        QString::fromLocal8Bit(p.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList reports;
    for (const QString& l : lines)
        if (!l.startsWith(QLatin1Char('-')))
            reports << l.section(QLatin1Char(':'), 0, 0);
    // Without a connection every line fails; the run still ends normally.
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(lines.last(), QStringLiteral("Díjszabás betöltés: 4 sor, ebből 4 hibás."));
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
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
}

} // namespace
