// One backup or one restore through the data module, the way the rebuild runs it: the server's
// verbose lines go into a real memo of a shown window, the progress bar and status line under
// it follow them, and a restore is checked table by table against the counts of its backup
// before it takes its name. A repeating timer measures how long the event loop ever stood still.
//   bench_backup_restore_gui backup|restore <from> <to> <port> <password>
// A backup leaves its lines in <to>.lines, where the restore of <to> finds the counts to check.
// Prints: ms=<call time> max_pause_ms=<longest gap between timer ticks> lines=<memo lines>

#include "data/udmDorvak.h"
#include "maintenance/BackupRestore.h"
#include "platform/os/Process.h"
#include "platform/ui/qt/QtMemo.h"
#include "platform/ui/qt/QtProgressDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv)
{
    os::prepareProcess();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 6 || (std::strcmp(argv[1], "backup") != 0 && std::strcmp(argv[1], "restore") != 0 &&
                     std::strcmp(argv[1], "restore-outside") != 0)) {
        std::fprintf(stderr, "usage: %s backup|restore|restore-outside <from> <to> <port> <password>\n",
                     argv[0]);
        return 2;
    }
    const bool backup = std::strcmp(argv[1], "backup") == 0;
    // The restore of the page: a backup from outside, whose bytes the program sends itself.
    const bool outside = std::strcmp(argv[1], "restore-outside") == 0;
    const QString from = QString::fromLocal8Bit(argv[2]);
    const QString to = QString::fromLocal8Bit(argv[3]);

    // No kd.ini is read: the settings the service calls use are set directly.
    QTemporaryDir programFolder;
    TdmDorvak dm(programFolder.path());
    dm.port = QString::fromLocal8Bit(argv[4]);
    dm.password = QString::fromLocal8Bit(argv[5]);

    // The page's memo with the bar and the status line under it.
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* edit = new QPlainTextEdit(&page);
    edit->setReadOnly(true);
    auto* bar = new QProgressBar(&page);
    auto* status = new QLabel(&page);
    bar->hide();
    status->hide();
    layout->addWidget(edit, 1);
    layout->addWidget(bar);
    layout->addWidget(status);
    page.resize(900, 600);
    page.show();
    ui::QtMemo memo(edit);
    ui::QtProgressDisplay progress(bar, status);
    dm.Memo1Sink = &memo;
    dm.Memo1ProgressSink = &progress;

    // What the backup counted, for the check of its restore.
    maintenance::ServiceProgress written;
    if (!backup && !outside) {
        QFile f(from + QStringLiteral(".lines"));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "no lines of the backup beside %s\n", qPrintable(from));
            return 1;
        }
        for (const QByteArray& line : f.readAll().split('\n'))
            written.feed(QString::fromUtf8(line));
    }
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
            maintenance::backupWithProgress(dm, from, to);
        else if (outside)
            maintenance::restoreWithProgress(dm, from, to);
        else
            maintenance::restoreVerified(dm, from, to, written, from);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const qint64 ms = clock.elapsed();
    maxGap = std::max(maxGap, ms - lastTick);
    ticker.stop();
    if (bar->isVisible()) {
        std::fprintf(stderr, "the progress bar is still shown\n");
        return 1;
    }
    if (backup) {
        QFile f(to + QStringLiteral(".lines"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(memo.lines().join(QLatin1Char('\n')).toUtf8()) < 0) {
            std::fprintf(stderr, "cannot write %s.lines\n", qPrintable(to));
            return 1;
        }
    }

    std::printf("ms=%lld max_pause_ms=%lld lines=%lld\n", static_cast<long long>(ms),
                static_cast<long long>(maxGap), static_cast<long long>(memo.lines().size()));
    return 0;
}
