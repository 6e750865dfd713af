#pragma once

#include "grid/GridColumn.h"

#include <QString>

#include <vector>

namespace db {
class Dataset;
}

namespace grid {

/// The file an export writes: "exp", the local time as yyyyMMddHHmmss and ".<suffix>" in the
/// folder named by the environment variable TEMP (the system's temporary folder when TEMP is
/// unset or empty). Two exports within one second get the same name.
QString exportFileName(const QString& suffix);

/// A text value as the semicolon-separated file carries it: a spreadsheet opening the file
/// reads a cell that begins with "=", "+", "-", "@", a tab or a carriage return as a formula,
/// so such a cell gets a leading apostrophe, the form spreadsheets show as the plain text. A
/// ";" or a line break inside the value begins a cell of its own there, so the same holds after
/// each of them. Anything else is unchanged.
QString csvText(const QString& text);

/// Writes the semicolon-separated export of `dataset` from its current row to its end into
/// `path`: the captions, then one line per row, each value and each caption followed by ";",
/// lines ended by CR LF, in Windows-1250. Values go unquoted, those of text columns through
/// csvText; numbers, dates and times as they are. The file is written
/// under a fresh name and renamed onto `path`, replacing an earlier file of the same user;
/// throws std::runtime_error naming the file and the reason when it can't be written or when
/// `path` is a symbolic link, anything but a regular file, or another user's file.
void writeCsvFile(db::Dataset& dataset, const std::vector<GridColumn>& columns, const QString& path);

/// Writes a workbook into `path`: the captions in row 1, from row 2 one row per record from the
/// current one to the end, every value as a text beginning with a blank (a column without a
/// field: a single blank), each column as wide as its longest text. A progress window runs over
/// `total` rows meanwhile. Written under a fresh name and renamed onto `path`, as the
/// semicolon-separated file is. Throws std::runtime_error on any failure.
void writeXlsxFile(db::Dataset& dataset, const std::vector<GridColumn>& columns, const QString& path,
                   int total);

/// The semicolon-separated export: the whole result into exportFileName("csv"), then opened
/// through the shell port. Leaves the dataset at its end. Returns the file's path.
///
/// The exports let events through as they fetch and write; a stop asked for (os::StopRequest)
/// ends them with os::StoppedByUser: the half-written file and its folder are removed and
/// nothing is opened.
QString gridToCsv(db::Dataset& dataset, const std::vector<GridColumn>& columns);

/// What the spreadsheet export did.
enum class ExcelResult {
    Nothing,  ///< no rows: nothing written, nothing shown
    Workbook, ///< the workbook was written and opened
    Fallback  ///< the workbook failed; the semicolon-separated file was written and opened
};

/// The spreadsheet export: the whole result into exportFileName("xlsx") with a progress window,
/// then opened through the shell port; on any failure the half-written workbook is removed and
/// gridToCsv's file is written and opened instead. Leaves the dataset at its end. `path`, when
/// given, receives the file that was opened.
ExcelResult gridToExcel(db::Dataset& dataset, const std::vector<GridColumn>& columns,
                        QString* path = nullptr);

} // namespace grid
