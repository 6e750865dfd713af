#include "platform/db/odbc/OdbcBackend.h"

#include "platform/db/SqlText.h"
#include "platform/db/odbc/OdbcEngine.h"

namespace db {
namespace {

// SQL Server takes at most 1,000 rows in one values list and 2,100 parameters in a statement.
constexpr int kInsertRows = 1000;
constexpr int kInsertParams = 2000;
// A text parameter takes up to 16 KB in a row of parameters: keep a batch's row near 16 MiB.
constexpr int kInsertCells = 1024;

class OdbcBackend final : public Backend
{
public:
    QString driverId() const override { return QStringLiteral("MSSQL"); }
    QString defaultCharacterSet() const override { return QStringLiteral("UTF8"); }

    bool isLockConflict(const DbError& e) const override
    {
        // Serialization failure, deadlock (SQL Server and PostgreSQL), lock not available.
        static const QStringList states{QStringLiteral("40001"), QStringLiteral("40P01"),
                                        QStringLiteral("55P03")};
        // SQL Server: deadlock victim, lock request time-out.
        return states.contains(e.sqlState()) || e.code() == 1205 || e.code() == 1222;
    }

    bool isConnectionLost(const DbError& e) const override
    {
        // Communication link failure, no connection, connection failure, the server shut the
        // session down (PostgreSQL's 57P0x).
        static const QStringList states{QStringLiteral("08S01"), QStringLiteral("08003"),
                                        QStringLiteral("08006"), QStringLiteral("08007"),
                                        QStringLiteral("57P01"), QStringLiteral("57P02"),
                                        QStringLiteral("57P03")};
        return states.contains(e.sqlState());
    }

    std::unique_ptr<EngineConnection> connect(const QStringList& params, const QString&) const override
    {
        return odbc::connect(params);
    }

    std::unique_ptr<EngineTransaction> startDistributed(const std::vector<EngineConnection*>&,
                                                        const TransactionOptions&) const override
    {
        throw DbError(
            QStringLiteral("Több adatbázisra kiterjedő (elosztott) tranzakciót ez az adatbázis motor nem "
                           "szolgál ki."));
    }

    QString multiRowInsert(const QString& table, const QStringList& columns, int rows) const override
    {
        const QString row = QLatin1Char('(') +
                            QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")) +
                            QLatin1Char(')');
        return QStringLiteral("insert into %1 (%2) values %3")
            .arg(table, columns.join(QStringLiteral(", ")),
                 QStringList(rows, row).join(QStringLiteral(", ")));
    }

    int multiRowInsertRows(const QString&, const QStringList& columns, qint64) const override
    {
        if (columns.isEmpty())
            return 1;
        const int n = int(columns.size());
        return std::clamp(std::min({kInsertRows, kInsertParams / n, kInsertCells / n}), 1, kInsertRows);
    }

    QStringList primaryKey(EngineConnection& connection, EngineTransaction& tx, const TextCodec& codec,
                           const QString& table) const override
    {
        // The standard views, which SQL Server and PostgreSQL both have. An unquoted name is
        // found in any letter case (PostgreSQL keeps it in lower case, SQL Server as written).
        const bool plain = quoteIdentifier(table) == table;
        return lookup(connection, tx, codec,
                      QStringLiteral("select k.column_name from information_schema.table_constraints c "
                                     "join information_schema.key_column_usage k "
                                     "on k.constraint_name = c.constraint_name "
                                     "and k.constraint_schema = c.constraint_schema "
                                     "and k.table_name = c.table_name "
                                     "where c.constraint_type = 'PRIMARY KEY' and %1 "
                                     "order by k.ordinal_position")
                          .arg(plain ? QStringLiteral("lower(c.table_name) = lower(?)")
                                     : QStringLiteral("c.table_name = ?")),
                      table);
    }
};

} // namespace

const Backend& odbcBackend()
{
    static const OdbcBackend backend;
    return backend;
}

} // namespace db
