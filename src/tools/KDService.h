#pragma once

// Kovador's background service as Dorvak sees it: its switches and numbers in the section
// "kdservice" of kd.ini, and its log table slog, listed by module and filtered on the client.

#include <QString>
#include <QStringList>

#include <array>

namespace db {
class Dataset;
class Query;
} // namespace db

namespace os {
class IniFile;
}

namespace tools {

/// The section of kd.ini the service reads.
QString kdServiceSection();

/// The keys of the service's six switches, in the order of the page's check list.
const std::array<QString, 6>& kdServiceSwitchKeys();

/// The values of the section as the page shows and saves them.
struct KdServiceSettings
{
    /// "eki", "kereso", "ocr", "barcodeprocess", "api", "naplozas": only "EKI letöltés" is on
    /// when nothing is stored.
    std::array<bool, 6> switches{true, false, false, false, false, false};
    QString ocrmaxpagenumber = QStringLiteral("1000");
    QString serviceport;
    QString runhour = QStringLiteral("05");
    QString runminute = QStringLiteral("00");

    bool operator==(const KdServiceSettings&) const = default;
};

/// Reads the ten keys, each with its default when the file, the section or the key is
/// missing; a switch is on only when its value is exactly "T". Never throws.
KdServiceSettings readKdServiceSettings(const os::IniFile& ini);

/// Writes the ten keys in the service's order: the six switches as "T" or "F", then
/// "ocrmaxpagenumber", "serviceport", "runhour", "runminute" as they stand, unchecked. Every
/// other line of the file keeps its bytes. A value that cannot stand on one line is refused
/// before anything is written; a write the system refuses throws with the file's name, and
/// the keys after it are not written.
void writeKdServiceSettings(os::IniFile& ini, const KdServiceSettings& settings);

/// The item of the module list that stands for "every module".
QString allModulesItem();

/// The modules that wrote into the log: "select distinct(slog_module) from slog" run on
/// `query` (a NULL module gives the empty text), in the order the server returns them. The
/// query is closed afterwards. Errors of the server are thrown.
QStringList serviceLogModules(db::Query& query);

/// Shows only the rows of `log` whose "slog_module" equals `module` exactly (a NULL module
/// counts as the empty text), among the rows fetched so far and those fetched later; the
/// query is not run again.
void filterServiceLog(db::Dataset& log, const QString& module);
/// Switches the filter of `log` off and clears it: every row shows again.
void clearServiceLogFilter(db::Dataset& log);
/// Whether an open `log` shows fewer than `rows` of the rows fetched so far while the server
/// may have more.
bool needsMoreRows(const db::Dataset& log, int rows);
/// Fetches rows of an open `log` until `rows` of them show through its filter or the rows
/// run out; nothing when that many show already.
void fetchVisibleRows(db::Dataset& log, int rows);

} // namespace tools
