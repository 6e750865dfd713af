#pragma once

// The statistics report: record counts of the main database and a row count of every table
// of the main and the archive database, written line by line into a memo; and its saving.

#include <QString>
#include <QStringList>

#include <functional>

class TdmDorvak;

namespace ui {
class Memo;
}

namespace tools {

/// Runs one database call of the report and returns when it has ended (an exception of the
/// call comes out of it). The window runs each call on a worker so it stays live; empty: the
/// call runs right here.
using CallRunner = std::function<void(const std::function<void()>& call)>;

/// The report on the data module's pair `fdcnKD` (main) and `fdcnMELLEKLET` (archive),
/// configured from the settings as the connection routine left them: nothing at all while
/// `bConnection` is false; otherwise the memo is cleared and each line is appended as soon as
/// its count has ended. Every connection, listing and count goes through `run`. No error is
/// caught: the first one leaves with the lines made so far in the memo.
void StatisticsReport(TdmDorvak& dm, ui::Memo& memo, const CallRunner& run = {});

/// The parameters the report gives a connection of its pair for `database`: driver
/// `dbtype`, the database, the user and password (or the operating-system sign-in when
/// `OSAuthent` is exactly "T"), the server, and in Firebird mode the configured port.
QStringList statisticsConnectionParams(const TdmDorvak& dm, const QString& database);

/// `name` as a quoted identifier: in double quotes, with every double quote inside doubled,
/// so no table name can change the statement it stands in.
QString quotedIdentifier(const QString& name);

/// "kd_stat_" + `dbtype` as written + "_" + the time stamp + ".txt". Throws when `dbtype`
/// holds a character that no file name may hold (it comes from kd.ini, not from us).
QString statisticsFileName(const QString& dbtype, const QString& timeStamp);

/// "Statisztika mentése": asks for a folder (cancel: nothing), writes `lines` into the
/// time-stamped report file there in Windows-1250 with CR LF, replacing a file of that name,
/// and shows "A mentés megtörtént!". Returns the file's path, empty when cancelled. A file
/// that cannot be written leaves as an exception with its path, before any success box.
QString SaveStatistics(const TdmDorvak& dm, const QStringList& lines);

} // namespace tools
