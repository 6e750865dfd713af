/*
 * Controls the server through its pid file and the start script. Killing leaves that file behind,
 * so killServer() removes it itself; serverRunning() looks only at the file, and the script would
 * otherwise take the server for running.
 */
#include "support/PrivateServer.h"

#include "support/SourceTree.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace testenv {
namespace {

QString pidFileName()
{
    return qEnvironmentVariable("DORVAK_FB_DIR") + QStringLiteral("/firebird.pid");
}

} // namespace

void killServer()
{
    QFile pidFile(pidFileName());
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly)) << "DORVAK_FB_DIR names the running private server";
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toLongLong());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Waits at most 200 * 50 ms, which is 10 seconds.
    for (int i = 0; i < 200; ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            break;
        // "pid (name) state ...": a zombie holds no socket and no file any more.
        const QByteArray line = stat.readAll();
        // The name may itself contain a parenthesis, so the last one counts. In "12 (firebird) Z
        // 1" the state stands two characters after it.
        if (line.mid(line.lastIndexOf(')') + 2, 1) == "Z")
            break;
        usleep(50000);
    }
    // The server's script takes a zombie's id for a running server.
    pidFile.close();
    QFile::remove(pidFile.fileName());
}

void startServer()
{
    QProcess p;
    p.start(QStringLiteral("bash"),
            {sourceDir() + QStringLiteral("/../scripts/fbserver"), QStringLiteral("start")});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

bool serverRunning()
{
    return QFile::exists(pidFileName());
}

} // namespace testenv
