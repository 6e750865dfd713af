// The relocation's per-table move of IKTS from an active into an attachment database, and the
// rows it moves.
//   bench_relocation fill <database> <port> <password> <rows>
//       writes rows 1..rows into IKTS: a name and a blob of 8 KiB to 1 MiB of pseudo-random
//       bytes (every 20th row 1 MiB), streamed through the database layer.
//   bench_relocation move <active> <attachment> <port> <password>
//       TablaAthelyezes of IKTS over the relocation's own pair of connections; prints the rows
//       moved, the next key and the peak memory of the process.
//   bench_relocation relocate <active> <attachment> <port> <password>
//       the whole relocation (Athelyezes: every table, then the active database's backup and
//       rebuild); prints the room it estimated before it began and what its folders gained.

#include "PeakMemory.h"

#include "data/udmDorvak.h"
#include "maintenance/Relocation.h"
#include "platform/db/BlobWriter.h"
#include "platform/db/Connection.h"
#include "platform/db/Table.h"
#include "platform/db/Transaction.h"
#include "platform/os/Process.h"
#include "platform/ui/ScriptedDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <cstring>

namespace {

QStringList params(const QString& path, const QString& port, const QString& password)
{
    return {QStringLiteral("DriverID=FB"),       QStringLiteral("Database=") + path,
            QStringLiteral("User_Name=SYSDBA"),  QStringLiteral("Password=") + password,
            QStringLiteral("CharacterSet=NONE"), QStringLiteral("Server=127.0.0.1"),
            QStringLiteral("Protocol=ipTCPIP"),  QStringLiteral("Port=") + port};
}

qint64 blobSize(int row)
{
    if (row % 20 == 0)
        return 1024 * 1024;
    return 8 * 1024 + qint64((quint64(row) * 7919u) % (96u * 1024u));
}

int fill(const QString& database, const QString& port, const QString& password, int rows)
{
    db::Connection c;
    c.setParams(params(database, port, password));
    QByteArray piece(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator gen(20261221u);
    qint64 bytes = 0;
    for (int from = 1; from <= rows; from += 500) {
        db::Transaction tx(c);
        db::Table t(&c);
        t.setTableName(QStringLiteral("IKTS"));
        t.setTransaction(&tx);
        for (int row = from; row < from + 500 && row <= rows; ++row) {
            const qint64 size = blobSize(row);
            gen.fillRange(reinterpret_cast<quint32*>(piece.data()), qsizetype(size / 4));
            t.append();
            t.setFieldValue(QStringLiteral("ikts_id"), row);
            t.setFieldValue(QStringLiteral("ikts_iktatoszam"), QByteArray("IKT-") + QByteArray::number(row));
            t.setFieldValue(QStringLiteral("ikts_filename"),
                            QByteArray("\xe1rv\xedzt\xfbr\xf5_") + QByteArray::number(row));
            t.blobWriter(QStringLiteral("ikts_blob")).write(piece.constData(), size);
            t.post();
            bytes += size;
        }
        tx.commit();
        t.close();
    }
    c.close();
    std::printf("rows=%d bytes=%lld\n", rows, static_cast<long long>(bytes));
    return 0;
}

int move(const QString& active, const QString& attachment, const QString& port, const QString& password)
{
    TdmDorvak dm(QDir::tempPath());
    dm.dbtype = QStringLiteral("FB");
    dm.servername = QStringLiteral("127.0.0.1");
    dm.port = port;
    dm.user_name = QStringLiteral("SYSDBA");
    dm.password = password;
    maintenance::connectRelocationPair(dm, active, attachment);
    const maintenance::TableMove m = maintenance::TablaAthelyezes(dm, QStringLiteral("IKTS"));
    dm.fdcnKD.close();
    dm.fdcnMELLEKLET.close();
    if (m.result != maintenance::TableMove::Result::Moved) {
        std::fprintf(stderr, "not moved: %s\n", qPrintable(m.error));
        return 1;
    }
    std::printf("moved=%d next=%d peak_mb=%.1f\n", m.moved, m.nextKey, peakMb());
    return 0;
}

/// The bytes of every file in `folder` and below.
qint64 folderBytes(const QString& folder)
{
    qint64 bytes = 0;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        bytes += QFileInfo(it.next()).size();
    return bytes;
}

int relocate(const QString& active, const QString& attachment, const QString& port, const QString& password)
{
    ui::ScriptedDialogs boxes;
    TdmDorvak dm(QDir::tempPath());
    dm.dbtype = QStringLiteral("FB");
    dm.servername = QStringLiteral("127.0.0.1");
    dm.port = port;
    dm.user_name = QStringLiteral("SYSDBA");
    dm.password = password;
    const QString folder = QFileInfo(active).absolutePath();
    const QString other = QFileInfo(attachment).absolutePath();
    const maintenance::RoomNeed need = maintenance::relocationRoom(active, attachment);
    const qint64 estimate = need.in(folder) + (other != folder ? need.in(other) : 0);
    const qint64 before = folderBytes(folder) + (other != folder ? folderBytes(other) : 0);
    maintenance::DatabaseState state;
    const maintenance::RelocationRun run = maintenance::Athelyezes(dm, active, attachment, state);
    const qint64 after = folderBytes(folder) + (other != folder ? folderBytes(other) : 0);
    if (!run.rebuilt) {
        std::fprintf(stderr, "not rebuilt: %s\n", qPrintable(boxes.texts().join(QLatin1Char('|'))));
        return 1;
    }
    std::printf("estimate_mb=%.1f written_mb=%.1f\n", double(estimate) / 1048576.0,
                double(after - before) / 1048576.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    os::prepareProcess();
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    try {
        if (a.size() == 6 && a[1] == QLatin1String("fill"))
            return fill(a[2], a[3], a[4], a[5].toInt());
        if (a.size() == 6 && a[1] == QLatin1String("move"))
            return move(a[2], a[3], a[4], a[5]);
        if (a.size() == 6 && a[1] == QLatin1String("relocate"))
            return relocate(a[2], a[3], a[4], a[5]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: %s fill <database> <port> <password> <rows>\n"
                 "       %s move <active> <attachment> <port> <password>\n"
                 "       %s relocate <active> <attachment> <port> <password>\n",
                 argv[0], argv[0], argv[0]);
    return 2;
}
