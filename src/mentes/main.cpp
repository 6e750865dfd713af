// dorvak-mentes: the scheduler's backup of the databases kd.ini (beside the program) names.
// No window: one summary line a database on standard error and an exit code.

#include "data/udmDorvak.h"
#include "maintenance/UnattendedBackup.h"
#include "platform/db/DbError.h"
#include "platform/db/fb/FbSignals.h"
#include "platform/os/Process.h"
#include "platform/os/StopRequest.h"
#include "useful/uUseful.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_signal = 0;

// The first signal asks the running job to stop: the server's job is ended and what it wrote
// removed before the program ends. The client library is told to keep its connections on a
// signal: that ending needs them.
extern "C" void stopOnSignal(int sig)
{
    if (g_signal != 0)
        _exit(128 + g_signal); // a second one does not wait
    g_signal = sig;
    os::StopRequest::request();
}

void installSignalHandlers()
{
    struct sigaction sa = {};
    sa.sa_handler = stopOnSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void say(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv)
{
    installSignalHandlers();
    db::keepConnectionsOnSignals();
    os::prepareProcess();
    QCoreApplication app(argc, argv);

    const maintenance::UnattendedCommandLine line =
        maintenance::parseUnattendedArguments(QCoreApplication::arguments().mid(1));
    if (!line.problem.isEmpty()) {
        say(line.problem);
        return maintenance::kUnattendedUnknownOption;
    }

    int rc = maintenance::kUnattendedDone;
    {
        TdmDorvak dm(ProgramFolder());
        if (const QString problem = dm.readSettings(); !problem.isEmpty()) {
            say(QStringLiteral("Mentés: ") + problem);
            return maintenance::kDatabaseUnreachable;
        }
        try {
            rc = maintenance::runUnattendedBackup(dm, line.options, say);
        } catch (const os::StoppedByUser& e) {
            say(QString::fromUtf8(e.what()));
        } catch (const std::exception& e) {
            say(QStringLiteral("Mentés: ") + db::errorText(e));
            rc = maintenance::kBackupNotWritten;
        }
    }
    if (g_signal != 0)
        return 128 + g_signal;
    return rc;
}
