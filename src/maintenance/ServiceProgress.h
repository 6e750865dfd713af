#pragma once

// How far a backup or restore has come and what it copied, read from the server's verbose
// lines alone: before any data the server names every table ("writing table X" in a backup,
// "restoring table X" in a restore), then each table's data ("writing data for table X",
// "restoring data for table X") ends with its count ("N records written", "N records
// restored"; a long table prints one every 10,000 records, and the last one counts).

#include "platform/db/fb/FbService.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace ui {
class ProgressDisplay;
}

namespace maintenance {

/// One table as the server's output tells of it.
struct TableRecords
{
    QString name;
    qint64 records = 0;    ///< the last count the server gave for its data; 0 before any
    bool dataSeen = false; ///< its data part has begun
    bool done = false;     ///< its data part has ended
};

/// Turns a backup's or a restore's verbose lines into tables done / tables in all, the table
/// being copied and its records so far, and every table's last count. A line costs a few
/// string checks; nothing is asked of the server.
class ServiceProgress final
{
public:
    enum class Job { Unknown, Backup, Restore };

    /// Takes one line as the service hands it ("gbak:" first, the line end removed).
    void feed(QStringView line);

    /// Which job the lines come from, once a line has told.
    Job job() const { return m_job; }
    /// Every table named so far (views are none).
    int tablesTotal() const { return int(m_tables.size()); }
    /// Tables whose data has been copied.
    int tablesDone() const { return m_done; }
    /// The data part is over: every table counts as done (a restore says nothing of an empty
    /// table's data).
    bool dataFinished() const { return m_dataFinished; }
    /// The table whose data is being copied now; empty between tables.
    QString currentTable() const;
    /// The records of the current table so far (its last count).
    qint64 currentRecords() const;
    /// Every table, in the order the server named them.
    const std::vector<TableRecords>& tables() const { return m_tables; }
    /// The records of `name` as last counted (0 when its data never came); none when the
    /// output never named the table.
    std::optional<qint64> records(const QString& name) const;
    /// The records of every table together.
    qint64 recordsTotal() const;

private:
    bool takeCount(QStringView body);
    void describe(QStringView body, bool indented);
    void beginData(QStringView name, Job job);
    void endCurrent();
    void markDone(TableRecords& t);
    int addTable(QStringView name);
    void removeTable(const QString& name);

    Job m_job = Job::Unknown;
    std::vector<TableRecords> m_tables;
    QHash<QString, int> m_index;
    int m_current = -1;
    int m_done = 0;
    bool m_dataStarted = false;
    bool m_dataFinished = false;
};

/// A table whose records differ between a backup and its restore. A side that never named the
/// table has no value.
struct CountDifference
{
    QString table;
    std::optional<qint64> written;
    std::optional<qint64> restored;
    bool operator==(const CountDifference&) const = default;
};

/// Compares, table by table, the records a backup wrote with those its restore reported, in
/// the backup's order of tables, then the tables only the restore named. A table the restore
/// named without data holds 0 records.
std::vector<CountDifference> compareCounts(const ServiceProgress& backup, const ServiceProgress& restore);

/// The differences, one line a table, for a message box: at most `limit` lines, then one
/// saying how many more there are.
QStringList differenceLines(const std::vector<CountDifference>& differences, int limit = 20);

/// Follows one backup or restore on a progress display: shown from the start, updated from
/// the lines at most every ~20 ms (and at once when the last table is done), hidden when the
/// object goes, also when the job ends on an error.
class ServiceJobProgress final
{
public:
    /// `display` may be null: the lines are still read.
    ServiceJobProgress(ui::ProgressDisplay* display, ServiceProgress::Job job);
    ~ServiceJobProgress();
    ServiceJobProgress(const ServiceJobProgress&) = delete;
    ServiceJobProgress& operator=(const ServiceJobProgress&) = delete;

    /// Reads one line of the job's output.
    void feed(const QString& line);
    /// A callback that feeds this object, for the service calls' line observers.
    db::ServiceLineCallback observer();
    const ServiceProgress& progress() const { return m_progress; }
    /// The status line for the present state.
    QString status() const;

private:
    void show();

    ui::ProgressDisplay* m_display;
    ServiceProgress::Job m_job;
    ServiceProgress m_progress;
    QElapsedTimer m_sinceShown;
    bool m_pending = false;
    int m_shownDone = -1;
    std::unique_ptr<QTimer> m_flush;
};

} // namespace maintenance
