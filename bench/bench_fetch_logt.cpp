// Fetches every row of a table through the database layer, decoding every field, the way a
// streamed read does; prints the rows, a checksum of the first column and the peak memory.
// With "kept" the rows are fetched into the dataset and kept, as a grid holds them; then it
// prints the memory they take and the bytes of their text (every value as text, UTF-8).
//   bench_fetch_logt <database path> <port> <password> [table] [kept]

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/os/Process.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <sys/resource.h>

#include <cstdio>

namespace {

// The resident memory now, from the kernel's own count.
double residentMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const auto m =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : -1;
}

int kept(db::Connection& conn, const QString& table)
{
    db::Query q(&conn);
    q.setSql(QStringLiteral("select * from ") + table);
    const double before = residentMb();
    q.open();
    const int rows = q.recordCount();
    const double after = residentMb();
    long long text = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < q.fieldCount(); ++c)
            text += q.valueAt(r, c).toString().toUtf8().size();
    std::printf("rows=%d kept_mb=%.1f text_mb=%.1f kept_bytes_mb=%.1f\n", rows, after - before,
                double(text) / 1048576.0, double(q.keptBytes()) / 1048576.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    os::prepareProcess();
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <database> <port> <password> [table]\n", argv[0]);
        return 2;
    }
    const QString table = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("logt");
    db::Connection conn;
    conn.setParams(
        {QStringLiteral("DriverID=FB"), QStringLiteral("Database=") + QString::fromLocal8Bit(argv[1]),
         QStringLiteral("User_Name=SYSDBA"), QStringLiteral("Password=") + QString::fromLocal8Bit(argv[3]),
         QStringLiteral("CharacterSet=WIN1250"), QStringLiteral("Server=127.0.0.1"),
         QStringLiteral("Protocol=ipTCPIP"), QStringLiteral("Port=") + QString::fromLocal8Bit(argv[2]),
         QStringLiteral("SQLDialect=3")});
    try {
        if (argc > 5 && qstrcmp(argv[5], "kept") == 0)
            return kept(conn, table);
        db::Query q(&conn);
        q.setUnidirectional(true);
        q.setSql(QStringLiteral("select * from ") + table);
        q.open();
        long long rows = 0;
        long long checksum = 0;
        qsizetype chars = 0;
        const int fields = q.fieldCount();
        for (; !q.eof(); q.next()) {
            ++rows;
            checksum += q.value(0).toLongLong();
            for (int i = 1; i < fields; ++i) {
                const QVariant v = q.value(i);
                if (v.typeId() == QMetaType::QString)
                    chars += v.toString().size();
            }
        }
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        std::printf("rows=%lld checksum=%lld chars=%lld peak_mb=%.1f\n", rows, checksum,
                    static_cast<long long>(chars), double(ru.ru_maxrss) / 1024.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
