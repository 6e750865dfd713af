// Fetches the rows of a logt-like table through the database layer's ODBC backend (MSSQL mode,
// through an ODBC data source), streamed and decoding every field; prints the rows, a checksum,
// the characters read and the peak resident memory (VmHWM).
//   bench_odbc_fetch <server,port> <database> <user> <password> <data source> [max id]
// With a max id only the rows up to it are read (to compare the peak memory of two sizes).

#include "PeakMemory.h"

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/os/Process.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

int main(int argc, char** argv)
{
    os::prepareProcess();
    QCoreApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <server,port> <database> <user> <password> <data source> [max id]\n",
                     argv[0]);
        return 2;
    }
    auto arg = [&](int i) { return QString::fromLocal8Bit(argv[i]); };
    db::Connection conn;
    conn.setParams({QStringLiteral("DriverID=MSSQL"), QStringLiteral("Server=") + arg(1),
                    QStringLiteral("Database=") + arg(2), QStringLiteral("User_Name=") + arg(3),
                    QStringLiteral("Password=") + arg(4), QStringLiteral("ODBCDataSource=") + arg(5)});
    QString sql = QStringLiteral("select * from logt");
    if (argc > 6)
        sql += QStringLiteral(" where logt_id <= ") + QString::number(arg(6).toLongLong());
    try {
        db::Query q(&conn);
        q.setUnidirectional(true);
        q.setSql(sql);
        q.open();
        long long rows = 0;
        long long checksum = 0;
        long long chars = 0;
        const int fields = q.fieldCount();
        for (; !q.eof(); q.next()) {
            ++rows;
            checksum += q.value(0).toLongLong();
            for (int i = 1; i < fields; ++i) {
                const QVariant v = q.value(i);
                if (v.typeId() == QMetaType::QString)
                    chars += v.toString().size();
                else if (v.typeId() == QMetaType::QDateTime)
                    checksum += v.toDateTime().time().second();
                else
                    checksum += v.toLongLong();
            }
        }
        q.close();
        std::printf("rows=%lld checksum=%lld chars=%lld peak_mb=%.1f\n", rows, checksum, chars, peakMb());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
