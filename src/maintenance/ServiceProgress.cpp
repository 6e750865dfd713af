/*
 * Turns the verbose output of a backup or restore into a list of tables with their record counts,
 * and from that list into progress, a status text and a comparison of two runs. Every line goes
 * through feed(): a count goes to the current table, a data heading changes which table is
 * current, and other lines name tables before the data begins or close the current one afterwards.
 * ServiceJobProgress owns one such parser and limits how often its state reaches the display.
 */
#include "maintenance/ServiceProgress.h"

#include "platform/ui/ProgressDisplay.h"

#include <QCoreApplication>
#include <QTimer>

#include <limits>

namespace maintenance {
namespace {

// Lengths of the prefixes feed() matches, trailing space included: 7+1+4+1+3+1+5+1 = 23. They must
// change together with the prefixes, or table names are cut in the wrong place.
constexpr qsizetype kBackupData = 23;  // "writing data for table "
constexpr qsizetype kRestoreData = 25; // "restoring data for table "
constexpr qint64 kShowEveryMs = 20;

/// Lines of a job going wrong: they end nothing (the error ends the job anyway).
bool isTrouble(QStringView body)
{
    return body.startsWith(u"ERROR", Qt::CaseInsensitive) ||
           body.startsWith(u"WARNING", Qt::CaseInsensitive) ||
           body.startsWith(u"Exiting before completion", Qt::CaseInsensitive);
}

} // namespace

void ServiceProgress::feed(QStringView line)
{
    if (line.startsWith(u"gbak:"))
        line = line.mid(5);
    // The server indents its lines as it likes; a backup's table lines are indented, its
    // section heads ("writing table constraints") are not.
    qsizetype start = 0;
    while (start < line.size() && line[start].isSpace())
        ++start;
    const QStringView body = line.mid(start);
    if (body.isEmpty())
        return;
    // A line that starts with a digit but is no count falls through to the checks below, like any
    // unknown line.
    if (body.front().isDigit()) {
        if (takeCount(body))
            return;
    } else if (body.startsWith(u"writing data for table ")) {
        beginData(body.mid(kBackupData), Job::Backup);
        return;
    } else if (body.startsWith(u"restoring data for table ")) {
        beginData(body.mid(kRestoreData), Job::Restore);
        return;
    }
    // Until the first data heading, other lines can only add or remove tables.
    if (!m_dataStarted) {
        describe(body, start > 0);
        return;
    }
    // Anything else after some data ends the table before it.
    endCurrent();
    // The next table's indices come before its data.
    if (body.startsWith(u"writing index ") || body.startsWith(u"restoring index ") || isTrouble(body))
        return;
    // The first unrelated line after data marks every table done, including those that never got a
    // data heading. The flag keeps this to one pass; addTable() marks later arrivals itself.
    if (!m_dataFinished) {
        m_dataFinished = true;
        for (TableRecords& t : m_tables)
            markDone(t);
    }
}

// A count replaces the one before it: "10000 records written" and then "12345 records written"
// leave 12345, not the sum. False tells feed() the line is something else.
bool ServiceProgress::takeCount(QStringView body)
{
    qsizetype i = 0;
    qint64 n = 0;
    bool fits = true;
    for (; i < body.size() && body[i].isDigit(); ++i) {
        // The bound leaves room for n * 10 + 9. Past it n stays as it is, so the remaining digits
        // fail the test too, while the loop still moves i to the end of the number.
        if (n > (std::numeric_limits<qint64>::max() - 9) / 10)
            fits = false;
        else
            n = n * 10 + body[i].digitValue();
    }
    const QStringView rest = body.mid(i);
    if (rest != u" records written" && rest != u" records restored")
        return false;
    // A count no table can hold changes nothing, but it is a count line all the same.
    if (fits && m_current >= 0)
        m_tables[size_t(m_current)].records = n;
    return true;
}

void ServiceProgress::describe(QStringView body, bool indented)
{
    // Without the indent test the heading "writing table constraints" would add a table called
    // "constraints".
    if (indented && body.startsWith(u"writing table ")) {
        m_job = Job::Backup;
        addTable(body.mid(14));
    } else if (body.startsWith(u"restoring table ")) {
        m_job = Job::Restore;
        addTable(body.mid(16));
    } else if (body.startsWith(u"table ") && body.endsWith(u" is a view")) {
        // A restore names a view as a table, then says what it is.
        removeTable(body.mid(6, body.size() - 6 - 10).toString());
    }
}

int ServiceProgress::addTable(QStringView name)
{
    const QString key = name.toString();
    // A name already known returns its old position, so the data heading finds the entry made when
    // the table was first named.
    if (const auto it = m_index.constFind(key); it != m_index.constEnd())
        return *it;
    m_tables.push_back({key});
    const int at = int(m_tables.size()) - 1;
    m_index.insert(key, at);
    if (m_dataFinished)
        markDone(m_tables.back());
    return at;
}

void ServiceProgress::removeTable(const QString& name)
{
    const auto it = m_index.constFind(name);
    if (it == m_index.constEnd())
        return;
    const int at = *it;
    if (m_tables[size_t(at)].done)
        --m_done;
    // Erasing shifts the later tables down by one, so the index is rebuilt and m_current follows:
    // with table 2 removed, a current table 5 becomes 4.
    m_tables.erase(m_tables.begin() + at);
    m_index.clear();
    for (int i = 0; i < int(m_tables.size()); ++i)
        m_index.insert(m_tables[size_t(i)].name, i);
    if (m_current == at)
        m_current = -1;
    else if (m_current > at)
        --m_current;
}

void ServiceProgress::beginData(QStringView name, Job job)
{
    endCurrent();
    m_job = job;
    m_dataStarted = true;
    // Data after the data part seemed over (a line the parser did not know): it goes on.
    m_dataFinished = false;
    // addTable() may grow the vector, so the reference is taken only after it.
    const int at = addTable(name);
    TableRecords& t = m_tables[size_t(at)];
    // A table already counted as done is reopened; without lowering m_done, its next end would
    // count it twice.
    if (t.done) {
        t.done = false;
        --m_done;
    }
    t.dataSeen = true;
    t.records = 0;
    m_current = at;
}

void ServiceProgress::endCurrent()
{
    if (m_current < 0)
        return;
    markDone(m_tables[size_t(m_current)]);
    m_current = -1;
}

// Keeps m_done equal to the number of tables whose done flag is set, however often a table is
// ended.
void ServiceProgress::markDone(TableRecords& t)
{
    if (t.done)
        return;
    t.done = true;
    ++m_done;
}

QString ServiceProgress::currentTable() const
{
    return m_current >= 0 ? m_tables[size_t(m_current)].name : QString();
}

qint64 ServiceProgress::currentRecords() const
{
    return m_current >= 0 ? m_tables[size_t(m_current)].records : 0;
}

// No value and 0 differ on purpose: compareCounts() needs to tell a table never named from one
// without records.
std::optional<qint64> ServiceProgress::records(const QString& name) const
{
    const auto it = m_index.constFind(name);
    if (it == m_index.constEnd())
        return std::nullopt;
    return m_tables[size_t(*it)].records;
}

qint64 ServiceProgress::recordsTotal() const
{
    qint64 sum = 0;
    for (const TableRecords& t : m_tables)
        sum += t.records;
    return sum;
}

std::vector<CountDifference> compareCounts(const ServiceProgress& backup, const ServiceProgress& restore)
{
    std::vector<CountDifference> out;
    for (const TableRecords& t : backup.tables()) {
        const std::optional<qint64> restored = restore.records(t.name);
        // An empty optional equals no number, so a table missing from the restore is listed even
        // when the backup wrote 0 records.
        if (restored != t.records)
            out.push_back({t.name, t.records, restored});
    }
    for (const TableRecords& t : restore.tables())
        if (!backup.records(t.name))
            out.push_back({t.name, std::nullopt, t.records});
    return out;
}

QStringList differenceLines(const std::vector<CountDifference>& differences, int limit)
{
    QStringList lines;
    for (const CountDifference& d : differences) {
        // With limit 20 and 23 differences this gives 20 table lines and one more that says 3.
        if (lines.size() == limit) {
            lines << QStringLiteral("… és további %1 tábla").arg(differences.size() - size_t(limit));
            break;
        }
        if (d.written && d.restored)
            lines << QStringLiteral("%1: a mentésben %2, a visszatöltöttben %3 rekord")
                         .arg(d.table)
                         .arg(*d.written)
                         .arg(*d.restored);
        else if (d.written)
            lines << QStringLiteral("%1: a mentésben %2 rekord, a visszatöltöttből hiányzik")
                         .arg(d.table)
                         .arg(*d.written);
        else
            lines << QStringLiteral("%1: a mentésben nem szerepel, a visszatöltöttben %2 rekord")
                         .arg(d.table)
                         .arg(d.restored.value_or(0));
    }
    return lines;
}

ServiceJobProgress::ServiceJobProgress(ui::ProgressDisplay* display, ServiceProgress::Job job)
    : m_display(display), m_job(job)
{
    if (!m_display)
        return;
    // A state that arrived between two shows is shown when the lines pause.
    if (QCoreApplication::instance()) {
        // A QTimer needs an application's event loop; without one, updates come only from feed().
        // The object owns the timer, so its callback cannot outlive `this`.
        m_flush = std::make_unique<QTimer>();
        m_flush->setSingleShot(true);
        m_flush->setInterval(int(kShowEveryMs));
        QObject::connect(m_flush.get(), &QTimer::timeout, [this] {
            // A show from feed() may have cleared the flag while the timer was still running.
            if (m_pending)
                show();
        });
    }
    show();
}

ServiceJobProgress::~ServiceJobProgress()
{
    if (m_display)
        m_display->hideProgress();
}

void ServiceJobProgress::feed(const QString& line)
{
    m_progress.feed(line);
    if (!m_display)
        return;
    const int done = m_progress.tablesDone();
    // Finishing the last known table skips the time limit. Comparing with m_shownDone stops the
    // lines that follow from redrawing each time.
    const bool allDone = done != m_shownDone && done == m_progress.tablesTotal() && done > 0;
    if (allDone || m_sinceShown.elapsed() >= kShowEveryMs) {
        show();
        return;
    }
    m_pending = true;
    // A running timer is not restarted, so a steady stream of lines cannot keep pushing the update
    // back.
    if (m_flush && !m_flush->isActive())
        m_flush->start();
}

// The callback holds `this`, so it must not be called once the object is gone.
db::ServiceLineCallback ServiceJobProgress::observer()
{
    return [this](const QString& line) { feed(line); };
}

QString ServiceJobProgress::status() const
{
    // The job given to the constructor is used, not the parsed one, so the label is right before
    // any line has arrived.
    const QString what =
        m_job == ServiceProgress::Job::Restore ? QStringLiteral("Visszatöltés") : QStringLiteral("Mentés");
    const ServiceProgress& p = m_progress;
    if (p.tablesTotal() == 0)
        return what + QStringLiteral(" folyamatban…");
    QString text = QStringLiteral("%1: %2/%3 tábla kész").arg(what).arg(p.tablesDone()).arg(p.tablesTotal());
    if (const QString table = p.currentTable(); !table.isEmpty())
        text += QStringLiteral(" – %1: %2 rekord").arg(table).arg(p.currentRecords());
    else if (p.dataFinished())
        text += QStringLiteral(", befejező lépések…");
    return text;
}

// Needs a display: the constructor and feed() return before this when there is none.
void ServiceJobProgress::show()
{
    m_pending = false;
    m_shownDone = m_progress.tablesDone();
    m_display->showProgress(m_shownDone, m_progress.tablesTotal(), status());
    m_sinceShown.restart();
}

} // namespace maintenance
