// One backup or one restore of a backup from outside (its bytes sent by the program) through the
// data module, the way the page "Backup" runs them, either to its end or stopped once a given
// number of tables are done. A stopped job counts as ended once the call has returned and the
// server holds no file in the target's folder any more (the half-written backup or database).
//   bench_stop_latency_gui backup|restore <from> <to> <port> <password> <stop after tables, 0: none>
// Prints: ms=<whole call> stop_ms=<from the stop to the job ended> tables=<tables begun>

#include "data/udmDorvak.h"
#include "maintenance/BackupRestore.h"
#include "platform/os/Process.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/Memo.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

/// The memo of the page: counts the tables the server begins and asks for the stop, as Esc
/// would, when the one after the last wanted begins.
class CountingMemo final : public ui::Memo
{
public:
    CountingMemo(const char* marker, int stopAfter, QElapsedTimer& clock)
        : m_marker(QString::fromLatin1(marker)), m_stopAfter(stopAfter), m_clock(clock)
    {
    }
    void clear() override { m_lines.clear(); }
    void append(const QString& line) override
    {
        m_lines << line;
        if (!line.contains(m_marker))
            return;
        ++tables;
        if (m_stopAfter > 0 && tables == m_stopAfter + 1 && stoppedAt < 0) {
            stoppedAt = m_clock.nsecsElapsed();
            os::StopRequest::request();
        }
    }
    QStringList lines() const override { return m_lines; }

    int tables = 0;
    qint64 stoppedAt = -1;

private:
    QString m_marker;
    int m_stopAfter;
    QElapsedTimer& m_clock;
    QStringList m_lines;
};

/// Files in `folder` that the server process still has open (also ones already removed).
int serverFilesIn(const QString& folder)
{
    QFile pidFile(QDir(qEnvironmentVariable("DORVAK_FB_DIR")).filePath(QStringLiteral("firebird.pid")));
    if (!pidFile.open(QIODevice::ReadOnly))
        return -1;
    const QString pid = QString::fromLatin1(pidFile.readAll()).trimmed();
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QString prefix = QDir(folder).canonicalPath() + QLatin1Char('/');
    int n = 0;
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(fds + QLatin1Char('/') + fd).symLinkTarget().startsWith(prefix))
            ++n;
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    os::prepareProcess();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 7 || (std::strcmp(argv[1], "backup") != 0 && std::strcmp(argv[1], "restore") != 0)) {
        std::fprintf(stderr, "usage: %s backup|restore <from> <to> <port> <password> <stop after tables>\n",
                     argv[0]);
        return 2;
    }
    const bool backup = std::strcmp(argv[1], "backup") == 0;
    const QString from = QString::fromLocal8Bit(argv[2]);
    const QString to = QString::fromLocal8Bit(argv[3]);
    const int stopAfter = std::atoi(argv[6]);

    QTemporaryDir programFolder;
    TdmDorvak dm(programFolder.path());
    dm.port = QString::fromLocal8Bit(argv[4]);
    dm.password = QString::fromLocal8Bit(argv[5]);

    QElapsedTimer clock;
    CountingMemo memo(backup ? "writing data for table" : "restoring data for table", stopAfter, clock);
    dm.Memo1Sink = &memo;
    os::StopRequest::clear();
    QApplication::processEvents();

    bool stopped = false;
    clock.start();
    try {
        if (backup)
            maintenance::backupWithProgress(dm, from, to);
        else
            maintenance::restoreWithProgress(dm, from, to);
    } catch (const os::StoppedByUser&) {
        stopped = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // A stopped job has ended once the server has let go of what it wrote, too.
    const QString folder = QFileInfo(to).absolutePath();
    QElapsedTimer patience;
    patience.start();
    while (stopped && serverFilesIn(folder) > 0) {
        if (patience.elapsed() > 60000) {
            std::fprintf(stderr, "the server still holds a file in %s\n", qPrintable(folder));
            return 1;
        }
        QThread::usleep(500);
    }
    const qint64 end = clock.nsecsElapsed();
    if (stopAfter > 0 && !stopped) {
        std::fprintf(stderr, "the job ran to its end (%d tables) before the stop took\n", memo.tables);
        return 1;
    }
    if (stopAfter == 0 && stopped) {
        std::fprintf(stderr, "the job stopped unasked\n");
        return 1;
    }
    const qint64 stopNs = stopped ? end - memo.stoppedAt : 0;
    std::printf("ms=%.1f stop_ms=%.1f tables=%d\n", double(end) / 1e6, double(stopNs) / 1e6, memo.tables);
    return 0;
}
