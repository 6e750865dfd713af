// Runs the statistics report the way the window does (each call on a worker while the
// caller waits in an event loop) and writes its lines to a file. Prints how long the report
// took, from its start (its own two connections included) to its last line.
//   bench_statistics <main database> <archive database> <port> <password> <output file>

#include "data/udmDorvak.h"
#include "platform/ui/LiveCall.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tools/Statistics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <main> <archive> <port> <password> <output file>\n", argv[0]);
        return 2;
    }
    QTemporaryDir folder;
    {
        QFile ini(folder.filePath(QStringLiteral("kd.ini")));
        if (!ini.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(ini.fileName()));
            return 1;
        }
        ini.write(QStringLiteral(
                      "[database]\r\ndbtype=FB\r\nservername=127.0.0.1\r\nport=%1\r\n"
                      "user_name=SYSDBA\r\npassword=%2\r\ndatabaseplace=%3\r\narchive_databasePlace=%4\r\n")
                      .arg(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                           QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]))
                      .toUtf8());
    }
    try {
        ui::ScriptedDialogs dialogs;
        TdmDorvak dm(folder.path());
        if (!dm.ADOConnection()) {
            std::fprintf(stderr, "no connection: %s\n", qPrintable(dialogs.texts().join(QLatin1Char('|'))));
            return 1;
        }
        ui::StringMemo memo;
        QElapsedTimer timer;
        timer.start();
        tools::StatisticsReport(dm, memo, [](const std::function<void()>& call) {
            ui::runLive([&](const ui::LinePoster&) { call(); }, {});
        });
        const qint64 ms = timer.elapsed();
        QFile out(QString::fromLocal8Bit(argv[5]));
        if (!out.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", argv[5]);
            return 1;
        }
        out.write((memo.lines().join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        std::printf("report_ms=%lld lines=%lld\n", static_cast<long long>(ms),
                    static_cast<long long>(memo.lines().size()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
