#pragma once

// The rows of an ODBC result: a cursor that fetches them in rowsets where no column streams
// (a long result's next rowsets on a thread of its own while the rows of the last are read),
// converts each value into the layer's row and streams long values into the blob store.

#include "platform/db/Engine.h"
#include "platform/db/odbc/OdbcHandles.h"

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <vector>

namespace db::odbc {

// A cursor without streamed columns fetches this many rows a call at most, each rowset in at
// most the second figure (one row a call when a row is bigger than that). A driver that reads
// ahead in blocks (psqlODBC's 1,000 rows) then hands a whole block over in about one call.
constexpr size_t kRowsetRows = 1024;
constexpr size_t kRowsetBytes = 4 * 1024 * 1024;

/// How one output column moves from the driver into the row.
struct OutSlot
{
    SQLSMALLINT cType = SQL_C_WCHAR;
    SQLLEN size = 0;
    size_t at = 0; // in the cursor's buffer
    bool stream = false;
    bool boolText = false;
    bool numericText = false;
};

/// The statement prepared on one connection handle.
struct Prepared
{
    std::weak_ptr<Dbc> dbc;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool busy = false; // a cursor is open on it
};

/// A cursor over the result just run on `prepared` (marked busy while it is open) in the
/// transaction with serial `tx` on `dbc`: `columns` and `outSlots` describe its output,
/// `bufferSize` the bytes of one record of bound values.
std::unique_ptr<EngineCursor> openCursor(std::shared_ptr<Shared> shared, const std::vector<Column>& columns,
                                         const std::vector<OutSlot>& outSlots, size_t bufferSize,
                                         Prepared& prepared, std::shared_ptr<Dbc> dbc, quint64 tx);

} // namespace db::odbc
