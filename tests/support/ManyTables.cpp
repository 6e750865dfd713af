/*
 * Builds one isql script per job, with a statement for each table, and runs it in a single call.
 * The tables are committed before the blocks that fill them, because Firebird can't use a new
 * table in the transaction that creates it.
 */
#include "support/ManyTables.h"

#include "support/TestEnv.h"

namespace testenv {

QString manyTableName(int i)
{
    // Pads to two digits, so 7 gives "TAB_07".
    return QStringLiteral("TAB_%1").arg(i, 2, 10, QLatin1Char('0'));
}

void createManyTablesDatabase(const QString& path)
{
    createDatabase(path);
    QString sql;
    for (int i = 0; i < kManyTables; ++i)
        sql += QStringLiteral("create table %1 (id integer, s varchar(100));\n").arg(manyTableName(i));
    sql += QStringLiteral("commit;\nset term ^;\n");
    for (int i = 0; i < kManyTables; ++i)
        sql += QStringLiteral("execute block as declare i integer = 0; begin while (i < 2000) do begin "
                              "insert into %1 values (:i, 'sor ' || :i); i = i + 1; end end^\n")
                   .arg(manyTableName(i));
    sql += QStringLiteral("set term ;^\ncommit;\n");
    isql(path, sql);
}

QString manyTableCounts(const QString& database)
{
    QString sql = QStringLiteral("set list on;\n");
    // Each count gets its own column name, c0 to c39.
    for (int i = 0; i < kManyTables; ++i)
        sql += QStringLiteral("select count(*) as c%1 from %2;\n").arg(i).arg(manyTableName(i));
    return isql(database, sql);
}

} // namespace testenv
