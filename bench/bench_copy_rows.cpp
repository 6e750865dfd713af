// Copies every row of a table from one database to another through the database layer: a
// forward-only read, Table::copyFields into a table of the same shape, the prepared insert
// sent a batch of rows at a time, one transaction. Prints the rows copied.
//   bench_copy_rows <source database> <target database> <port> <password> [table] [batch rows]

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/db/Transaction.h"
#include "platform/os/Process.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

QStringList params(const char* path, const char* port, const char* password)
{
    return {QStringLiteral("DriverID=FB"),
            QStringLiteral("Database=") + QString::fromLocal8Bit(path),
            QStringLiteral("User_Name=SYSDBA"),
            QStringLiteral("Password=") + QString::fromLocal8Bit(password),
            QStringLiteral("CharacterSet=WIN1250"),
            QStringLiteral("Server=127.0.0.1"),
            QStringLiteral("Protocol=ipTCPIP"),
            QStringLiteral("Port=") + QString::fromLocal8Bit(port),
            QStringLiteral("SQLDialect=3")};
}

} // namespace

int main(int argc, char** argv)
{
    os::prepareProcess();
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <source> <target> <port> <password> [table] [batch rows]\n", argv[0]);
        return 2;
    }
    const QString table = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QStringLiteral("logt");
    const int batch = argc > 6 ? QString::fromLocal8Bit(argv[6]).toInt() : 200;
    db::Connection from, to;
    from.setParams(params(argv[1], argv[3], argv[4]));
    to.setParams(params(argv[2], argv[3], argv[4]));
    try {
        db::Query q(&from);
        q.setUnidirectional(true);
        q.setSql(QStringLiteral("select * from ") + table);
        db::Transaction tx(to);
        db::Table t(&to);
        t.setTableName(table);
        t.setTransaction(&tx);
        t.setBatchRows(batch);
        long long rows = 0;
        for (q.open(); !q.eof(); q.next()) {
            t.append();
            t.copyFields(q);
            t.post();
            ++rows;
        }
        tx.commit();
        std::printf("rows=%lld\n", rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
