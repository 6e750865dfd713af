// Loads a tariff script the way the program does: read whole, then every line by itself on the
// main connection, events let through after each line; prints the run's summary line to
// standard error and ends with the program's exit code for the run.
//   bench_tarifa_load <database path> <port> <password> <script> [lines per commit] [ms per commit]

#include "loading/TarifaLoading.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/os/Process.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    os::prepareProcess();
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <database> <port> <password> <script> [lines] [ms]\n", argv[0]);
        return 2;
    }
    loading::TarifaBatching batching;
    if (argc > 5)
        batching.maxLines = std::atoi(argv[5]);
    if (argc > 6)
        batching.maxMillis = std::atoi(argv[6]);
    try {
        const QStringList lines = loading::readTarifaScript(QString::fromLocal8Bit(argv[4]));
        db::Connection conn;
        conn.setParams(
            {QStringLiteral("DriverID=FB"), QStringLiteral("Database=") + QString::fromLocal8Bit(argv[1]),
             QStringLiteral("User_Name=SYSDBA"),
             QStringLiteral("Password=") + QString::fromLocal8Bit(argv[3]),
             QStringLiteral("CharacterSet=WIN1250"), QStringLiteral("Server=127.0.0.1"),
             QStringLiteral("Protocol=ipTCPIP"), QStringLiteral("Port=") + QString::fromLocal8Bit(argv[2]),
             QStringLiteral("SQLDialect=3")});
        // The run opens the connection itself and reports one it can't reach.
        db::Query query(&conn);
        const loading::TarifaRun run = loading::runTarifaLines(
            query, lines, [](int, int) { QCoreApplication::processEvents(); }, batching);
        std::fprintf(stderr, "%s\n", qPrintable(loading::tarifaSummary(run)));
        return loading::tarifaExitCode(run);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return loading::kTarifaUnreadableExitCode;
    }
}
