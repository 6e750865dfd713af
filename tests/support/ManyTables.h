#pragma once

// A database of many small tables (TAB_00, TAB_01, …): a backup or a restore of it is still at
// work when a third of its tables are done, so a test can stop the job there.

#include <QString>

namespace testenv {

constexpr int kManyTables = 40;

/// The name of table `i` (0 … kManyTables - 1).
QString manyTableName(int i);
/// Creates the database at `path` with kManyTables tables of 2,000 rows each.
void createManyTablesDatabase(const QString& path);
/// Every table's row count, as isql lists them, for comparing two databases.
QString manyTableCounts(const QString& database);

} // namespace testenv
