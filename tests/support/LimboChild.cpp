/*
 * Runs the helper program as a child process and reads its standard output until it reports
 * "ready", which means the transaction stands at the requested step. The child then waits, holding
 * its connections, until kill() or the destructor ends it.
 */
#include "support/LimboChild.h"

#include "support/TestEnv.h"

#include <csignal>

#include <sys/types.h>

namespace testenv {

LimboChild::LimboChild(Step step, const QString& first, const QString& firstSql, const QString& second,
                       const QString& secondSql)
{
    const QString name = step == Step::FirstPrepared  ? QStringLiteral("first-prepared")
                         : step == Step::BothPrepared ? QStringLiteral("both-prepared")
                                                      : QStringLiteral("first-committed");
    m_process.start(QStringLiteral(DORVAK_BIN_DIR "/dorvak_limbo_child"),
                    {name, user(), password(), serverPath(first), firstSql, serverPath(second), secondSql});
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return;
    }
    // readyRead can come with only part of a line, so the loop waits for a whole one. It also ends
    // when the child exits early.
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(30000);
    m_ready = m_process.readLine().trimmed() == "ready";
    if (!m_ready) {
        m_process.waitForFinished(10000);
        m_error = QString::fromUtf8(m_process.readAllStandardError());
    }
}

LimboChild::~LimboChild()
{
    kill();
}

void LimboChild::kill()
{
    // Makes a second call harmless, such as the destructor's after an explicit kill().
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(10000);
}

} // namespace testenv
