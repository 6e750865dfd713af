// The grid over a log table, shown offscreen as the window shows it:
//   bench_grid_logt_gui <database> <port> <password> open   -> open_ms: open and paint the first screen
//   bench_grid_logt_gui <database> <port> <password> sort   -> a title click on logt_id and its full fetch
//                                                              (stall_ms: the longest the window was deaf)
//   bench_grid_logt_gui <database> <port> <password> sortmem-> the same, then the memory the fetch took
//                                                              and the bytes of the rows' text
//   bench_grid_logt_gui <database> <port> <password> csv    -> the semicolon export of every row
//   bench_grid_logt_gui <database> <port> <password> xlsx   -> the spreadsheet export of every row
// Each prints one line of figures; the export's file name is printed as file=.

#include "grid/DatasetModel.h"
#include "grid/FieldText.h"
#include "grid/gui/DBSelGrid_un.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/os/Process.h"
#include "platform/os/RecordingShell.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// The key is a field name such as VmRSS (resident now) or VmHWM (the peak so far) and goes into
// the pattern unescaped. The kernel gives kB, so "VmRSS: 204800 kB" comes back as 200.0. An
// unreadable file or an absent field gives -1, which callers print or subtract like any other
// figure.
double statusMb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const auto m = QRegularExpression(QString::fromLatin1(key) + QStringLiteral(":\\s+(\\d+) kB"))
                       .match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : -1;
}

// Handling one event can post others, as showing a window leads to layout and then to painting, so
// the queue is drained three times. It does not wait for events that are yet to come.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Sends the press and release straight to the header's viewport, the widget that receives a
// header's mouse events, at the middle of the section. sendEvent is synchronous: whatever the grid
// does in answer to the click has run by the time this returns, which is what lets the caller time
// it.
void clickTitle(TDBSelGrid& grid, int section)
{
    QHeaderView* h = grid.horizontalHeader();
    const QPointF at(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
    const QPointF global = h->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(h->viewport(), &press);
    QApplication::sendEvent(h->viewport(), &release);
}

} // namespace

int main(int argc, char** argv)
{
    os::prepareProcess();
    // Has to precede the QApplication, whose constructor picks the platform plugin. A value
    // already in the environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <database> <port> <password> open|sort|sortmem|csv|xlsx\n", argv[0]);
        return 2;
    }
    // As a QByteArray the comparisons below look at the text, not at the pointer.
    const QByteArray mode = argv[4];
    db::Connection conn;
    conn.setParams(
        {QStringLiteral("DriverID=FB"), QStringLiteral("Database=") + QString::fromLocal8Bit(argv[1]),
         QStringLiteral("User_Name=SYSDBA"), QStringLiteral("Password=") + QString::fromLocal8Bit(argv[3]),
         QStringLiteral("CharacterSet=WIN1250"), QStringLiteral("Server=127.0.0.1"),
         QStringLiteral("Protocol=ipTCPIP"), QStringLiteral("Port=") + QString::fromLocal8Bit(argv[2]),
         QStringLiteral("SQLDialect=3")});
    try {
        conn.open();
        db::Query q(&conn);
        q.setReadOnlyCursor(true);
        q.setSql(QStringLiteral("Select * from logt order by logt_id desc"));
        // Declared after the query, so it is destroyed before the dataset it shows.
        TDBSelGrid grid;
        grid.resize(1000, 700);
        grid.setDataset(&q);
        // Shown and settled while the query is still closed, so that open_ms leaves out the cost
        // of creating the window.
        grid.show();
        settle();

        QElapsedTimer t;
        t.start();
        q.open();
        settle();
        const qint64 openMs = t.elapsed();
        if (mode == "open") {
            std::printf("open_ms=%lld fetched=%d first=%s\n", static_cast<long long>(openMs),
                        q.fetchedCount(), qPrintable(grid.gridModel()->cellText(0, 0)));
            return 0;
        }
        if (mode == "sort" || mode == "sortmem") {
            const double before = statusMb("VmRSS");
            // The longest time the window handled no event while the sort ran.
            QElapsedTimer sinceTick;
            qint64 stallMs = 0;
            QTimer tick;
            // A zero interval fires on each pass of the event loop, so the time between two ticks
            // is the time no event was handled. Ticks at 5, 12 and 90 ms give gaps of 5, 7 and 78,
            // and stallMs ends as 78.
            tick.setInterval(0);
            QObject::connect(&tick, &QTimer::timeout,
                             [&] { stallMs = std::max(stallMs, sinceTick.restart()); });
            tick.start();
            t.restart();
            sinceTick.start();
            clickTitle(grid, 0);
            // Counts the stretch after the last tick. If the click never lets the event loop run,
            // no tick comes and this is the whole duration of the call.
            stallMs = std::max(stallMs, sinceTick.elapsed());
            tick.stop();
            settle();
            const qint64 sortMs = t.elapsed();
            const int rows = grid.model()->rowCount();
            // Read before the text is added up below, so those conversions do not raise the peak.
            const double peak = statusMb("VmHWM") - before;
            std::printf("sort_ms=%lld stall_ms=%lld rows=%d first=%s sql=\"%s\"",
                        static_cast<long long>(sortMs), static_cast<long long>(stallMs), rows,
                        qPrintable(grid.gridModel()->cellText(0, 0)), qPrintable(q.sql()));
            if (mode == "sortmem") {
                long long text = 0;
                for (int r = 0; r < q.fetchedCount(); ++r)
                    for (int c = 0; c < q.fieldCount(); ++c)
                        text += grid::fieldText(q.valueAt(r, c)).toUtf8().size();
                std::printf(" peak_mb=%.1f text_mb=%.1f kept_mb=%.1f", peak, double(text) / 1048576.0,
                            double(q.keptBytes()) / 1048576.0);
            }
            std::printf("\n");
            return rows > 0 ? 0 : 1;
        }
        if (mode == "csv") {
            // Must exist before the export starts: the file name is taken from the first request
            // it recorded, and no request means exit code 1.
            os::RecordingShell shell;
            t.restart();
            grid.GridToCSV();
            const qint64 csvMs = t.elapsed();
            const QString file = shell.requests().empty() ? QString() : shell.requests().front().target;
            std::printf("csv_ms=%lld rows=%d file=%s\n", static_cast<long long>(csvMs), q.recordCount(),
                        qPrintable(file));
            return file.isEmpty() ? 1 : 0;
        }
        if (mode == "xlsx") {
            os::RecordingShell shell;
            t.restart();
            grid.GridToExcel();
            const qint64 ms = t.elapsed();
            const QString file = shell.requests().empty() ? QString() : shell.requests().front().target;
            // Here the peak is that of the whole process, while sortmem subtracts the memory held
            // before the click.
            std::printf("xlsx_ms=%lld rows=%d peak_mb=%.1f file=%s\n", static_cast<long long>(ms),
                        q.recordCount(), statusMb("VmHWM"), qPrintable(file));
            return file.endsWith(QLatin1String(".xlsx")) ? 0 : 1;
        }
        std::fprintf(stderr, "unknown mode %s\n", mode.constData());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
