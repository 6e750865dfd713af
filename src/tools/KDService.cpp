/*
 * Loads and stores the service's settings in an ini file, and lists, filters and pages its log.
 * Reading and writing go through the same key constants and the same switch list, so what one
 * stores the other finds. The log functions work on datasets the caller owns: serviceLogModules
 * runs its own statement on the query it is given, while the filter and fetch functions act on a
 * log as they find it and never open it. Since a filter can leave too few rows on show,
 * needsMoreRows tells when fetchVisibleRows has work to do.
 */
#include "tools/KDService.h"

#include "data/KdIni.h"
#include "platform/db/Query.h"

#include <stdexcept>

namespace tools {

namespace {

const QString kOn = QStringLiteral("T");
const QString kOff = QStringLiteral("F");

const QString kOcrMaxPageNumber = QStringLiteral("ocrmaxpagenumber");
const QString kServicePort = QStringLiteral("serviceport");
const QString kRunHour = QStringLiteral("runhour");
const QString kRunMinute = QStringLiteral("runminute");

bool holdsLineBreak(const QString& value)
{
    return value.contains(u'\r') || value.contains(u'\n');
}

} // namespace

QString kdServiceSection()
{
    return QStringLiteral("kdservice");
}

const std::array<QString, 6>& kdServiceSwitchKeys()
{
    // The index ties a key to its place in KdServiceSettings::switches. Reordering one without the
    // other would store a switch under another switch's key.
    static const std::array<QString, 6> keys{QStringLiteral("eki"), QStringLiteral("kereso"),
                                             QStringLiteral("ocr"), QStringLiteral("barcodeprocess"),
                                             QStringLiteral("api"), QStringLiteral("naplozas")};
    return keys;
}

KdServiceSettings readKdServiceSettings(const os::IniFile& ini)
{
    const QString section = kdServiceSection();
    KdServiceSettings s;
    const auto& keys = kdServiceSwitchKeys();
    // The struct's own default is handed over as text: a missing "eki" reads as "T" and stays on,
    // a missing "ocr" reads as "F". A stored "t" or "1" means off.
    for (size_t i = 0; i < keys.size(); ++i)
        s.switches[i] = ini.readString(section, keys[i], s.switches[i] ? kOn : kOff) == kOn;
    s.runhour = ini.readString(section, kRunHour, s.runhour);
    s.runminute = ini.readString(section, kRunMinute, s.runminute);
    s.serviceport = ini.readString(section, kServicePort, s.serviceport);
    s.ocrmaxpagenumber = ini.readString(section, kOcrMaxPageNumber, s.ocrmaxpagenumber);
    return s;
}

void writeKdServiceSettings(os::IniFile& ini, const KdServiceSettings& settings)
{
    const QString section = kdServiceSection();
    // Holds references, not copies, to the constants and to `settings`, which both outlive the
    // array. Its order is the order of writing.
    const std::pair<const QString&, const QString&> texts[] = {{kOcrMaxPageNumber, settings.ocrmaxpagenumber},
                                                               {kServicePort, settings.serviceport},
                                                               {kRunHour, settings.runhour},
                                                               {kRunMinute, settings.runminute}};
    // A line break would end the key's line and make the rest a line of its own; found after
    // the switches were written, it would leave the section half saved.
    for (const auto& [key, value] : texts)
        if (holdsLineBreak(value))
            throw std::runtime_error(
                QStringLiteral("A(z) \"%1\" beállítás értéke nem tartalmazhat sortörést; a beállítások nem "
                               "lettek mentve.")
                    .arg(key)
                    .toStdString());
    const auto& keys = kdServiceSwitchKeys();
    for (size_t i = 0; i < keys.size(); ++i)
        ini.writeString(section, keys[i], settings.switches[i] ? kOn : kOff);
    for (const auto& [key, value] : texts)
        ini.writeString(section, key, value);
}

QString allModulesItem()
{
    return QStringLiteral("(válasszon modult)");
}

QStringList serviceLogModules(db::Query& query)
{
    query.close();
    query.setSql(QStringLiteral("select distinct(slog_module) from slog"));
    query.open();
    QStringList modules;
    try {
        for (; !query.eof(); query.next())
            modules << query.value(0).toString();
    } catch (...) {
        // An error while stepping through the rows must not leave the cursor open; it then goes on
        // to the caller unchanged.
        query.close();
        throw;
    }
    // A general-purpose query: its cursor holds a transaction on the archive for nothing.
    query.close();
    return modules;
}

// The predicate keeps its own copy of `module`, because the dataset goes on using it after this
// call has returned.
void filterServiceLog(db::Dataset& log, const QString& module)
{
    // A row without a module has the empty text, as the list shows it.
    log.setFilter([module](const db::Record& row) {
        return row.value(QStringLiteral("slog_module")).toString() == module;
    });
    log.setFiltered(true);
}

void clearServiceLogFilter(db::Dataset& log)
{
    // The filter goes off first, so an empty predicate is never the active one.
    log.setFiltered(false);
    log.setFilter({});
}

bool needsMoreRows(const db::Dataset& log, int rows)
{
    // canFetchMore() is asked last, only for an open log that can scroll and is still short of
    // rows.
    return log.isOpen() && !log.isUnidirectional() && log.fetchedCount() < rows && log.canFetchMore();
}

void fetchVisibleRows(db::Dataset& log, int rows)
{
    if (!log.isOpen() || log.isUnidirectional())
        return;
    // With `rows` 50 and a fetchedCount() of 20, 30 more are requested; from 50 upwards the
    // difference is zero or negative and nothing is fetched.
    const int missing = rows - log.fetchedCount();
    if (missing > 0 && log.canFetchMore())
        log.fetchMore(missing);
}

} // namespace tools
