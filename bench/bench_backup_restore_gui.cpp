// One backup or one restore through the data module, the way the page "Backup" runs it: the
// server's verbose lines go into a real memo of a shown window while a repeating timer
// measures how long the event loop ever stood still.
//   bench_backup_restore_gui backup|restore <from> <to> <port> <password>
// Prints: ms=<call time> max_pause_ms=<longest gap between timer ticks> lines=<memo lines>

#include "data/udmDorvak.h"
#include "platform/os/Process.h"
#include "platform/ui/qt/QtMemo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv)
{
    os::prepareProcess();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 6 || (std::strcmp(argv[1], "backup") != 0 && std::strcmp(argv[1], "restore") != 0)) {
        std::fprintf(stderr, "usage: %s backup|restore <from> <to> <port> <password>\n", argv[0]);
        return 2;
    }
    const bool backup = std::strcmp(argv[1], "backup") == 0;
    const QString from = QString::fromLocal8Bit(argv[2]);
    const QString to = QString::fromLocal8Bit(argv[3]);

    // No kd.ini is read: the settings the service calls use are set directly.
    QTemporaryDir programFolder;
    TdmDorvak dm(programFolder.path());
    dm.port = QString::fromLocal8Bit(argv[4]);
    dm.password = QString::fromLocal8Bit(argv[5]);

    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(900, 600);
    edit.show();
    ui::QtMemo memo(&edit);
    dm.Memo1Sink = &memo;
    QApplication::processEvents();

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 maxGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        maxGap = std::max(maxGap, now - lastTick);
        lastTick = now;
    });

    clock.start();
    ticker.start(10);
    try {
        if (backup)
            dm.BackupDatabase(from, to, &memo);
        else
            dm.RestoreDatabase(from, to, &memo);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const qint64 ms = clock.elapsed();
    maxGap = std::max(maxGap, ms - lastTick);
    ticker.stop();

    std::printf("ms=%lld max_pause_ms=%lld lines=%lld\n", static_cast<long long>(ms),
                static_cast<long long>(maxGap), static_cast<long long>(memo.lines().size()));
    return 0;
}
