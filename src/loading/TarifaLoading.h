#pragma once

// Postal tariffs loaded from tarifa.sql: one statement a line, a failing line skipped.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace db {
class Query;
}

namespace loading {

/// How many failed lines a run names; the rest are only counted.
constexpr int kTarifaFailuresNamed = 20;

/// A line that failed.
struct TarifaFailure
{
    int line = 0;   ///< its number in the script, counting from 1, blank and comment lines included
    QString reason; ///< the first line of the server's message (or of the program's own), on one line

    bool operator==(const TarifaFailure&) const = default;
};

/// What a run did.
struct TarifaRun
{
    /// Why a run ended before its last line.
    enum class Stop {
        None,           ///< every line was taken
        Unreachable,    ///< the database could not be reached: nothing ran
        ConnectionLost, ///< the connection broke during the run: the rest did not run
        ByUser,         ///< the operator stopped it: what ran is committed, the rest did not run
    };
    int lines = 0;      ///< the script's lines
    int statements = 0; ///< lines holding a statement (not blank, not only comments)
    int failed = 0;     ///< statements that failed (a line holding a NUL byte among them)
    int notRun = 0;     ///< statements that did not run, or whose work went with the connection
    Stop stop = Stop::None;
    QString error; ///< the server's text when the run stopped
    /// The failed lines of the lowest numbers, in line order, at most kTarifaFailuresNamed of
    /// them (`failed` counts them all), whatever order they failed in.
    QList<TarifaFailure> failures;
};

/// How often the lines that share a transaction are committed, and how long a line waits for
/// a row that another transaction holds. A crash or a lost connection can take back at most
/// the work since the last commit.
struct TarifaBatching
{
    /// Lines run since the last commit before the next commit (0: every line by itself).
    int maxLines = 2000;
    /// Milliseconds since the first uncommitted line before the next commit.
    int maxMillis = 1000;
    /// Seconds a line in the shared transaction waits for a locked row. Then what ran before it
    /// is committed and the line runs again by itself.
    int lockTimeout = 1;
    /// Seconds a line running by itself waits for a locked row before it counts as failed.
    int aloneLockTimeout = 60;
    /// Consecutive lines that each hold one plain statement changing rows go to the server
    /// together, up to this many, in one execute block: one round trip instead of one a line.
    /// Should the block fail, the server has undone it whole and its lines run one by one, so
    /// each line's fate is what it would have been alone. 1: every line goes by itself, and a
    /// progress callback that throws stops the run before the next line.
    int blockLines = 1;
    /// Whether the operator may stop the run (os::StopRequest), which it then does before the
    /// next line (or block), committing what ran. The unattended run ends by its signals only.
    bool stoppable = false;
};

/// The block size of the unattended load: nothing stops it between lines, and a block of a
/// hundred lines stays well inside the server's limits on a request (its text, its contexts).
constexpr int kTarifaUnattendedBlockLines = 100;

/// The largest script read. A real tariff script is a few megabytes; the file is held whole,
/// decoded (twice its size) and split into lines before anything runs, so this bounds the
/// memory of a run at a few hundred megabytes whatever lies under the name.
constexpr qint64 kTarifaMaxBytes = 64 * 1024 * 1024;

/// The script beside the program: `folder` joined with "tarifa.sql".
QString tarifaScriptPath(const QString& folder);

/// The script's lines, read whole before anything runs: a byte-order mark selects the
/// encoding, valid UTF-8 is UTF-8, anything else Windows-1250; CR LF, LF and CR end a line.
/// Throws std::runtime_error naming the file and the reason when it is missing or unreadable,
/// is no regular file (a folder, a FIFO, a device) or is larger than kTarifaMaxBytes.
QStringList readTarifaScript(const QString& path);

/// Runs every line by itself on `query`, in file order, after opening its connection (a
/// connection that can't be opened runs nothing: Stop::Unreachable). Blank and comment-only
/// lines are skipped. A line holding a NUL byte is never sent and counts as failed. Transaction
/// control (COMMIT, ROLLBACK, SET TRANSACTION, SAVEPOINT, RELEASE SAVEPOINT) is not sent: every
/// line is committed by itself, so it has nothing to act on; it counts as a statement that ran.
/// A failing line is counted and dropped, changes nothing and never undoes an earlier line; the
/// run goes on. A lost connection ends the run (Stop::ConnectionLost).
///
/// After each line that did not fail calls progress(N, i), i being the line's 0-based index.
/// Lines that only change rows share a transaction committed by `batching`, waiting briefly for
/// a locked row; a line that runs into a lock runs again by itself after the lines before it are
/// committed, waiting longer, and `waiting` is called every second or so while it waits. Should
/// a commit be turned down, its lines run again one by one and those that fail
/// then are counted as failed. Whatever ran is committed before this returns, also when progress
/// throws (the exception then ends the run and passes on). With a transaction of the caller
/// running, the lines join it instead and ending it stays the caller's.
TarifaRun runTarifaLines(db::Query& query, const QStringList& lines,
                         const std::function<void(int n, int i)>& progress,
                         const TarifaBatching& batching = {}, const std::function<void()>& waiting = {});

/// The one line that reports a run, e.g. "Díjszabás betöltés: 120 sor, 118 utasítás, ebből 2
/// hibás."; when the run stopped it says why, with the server's text.
QString tarifaSummary(const TarifaRun& run);

/// The lines that name the failed lines, one each ("A(z) 3. sor hibás: " and the reason),
/// then, when more failed than are named, one saying how many more; none for a run without a
/// failed line.
QStringList tarifaFailureLines(const TarifaRun& run);

/// The numbers of the failed lines for the closing box ("Hibás sorok: 3, 7, 12", with
/// " (és még N)" when more failed than are named); empty for a run without a failed line.
QString tarifaFailedLineNumbers(const TarifaRun& run);

/// The unattended run's exit code for a run whose script was read: 0 every statement ran,
/// 2 the database could not be reached or the connection was lost, 3 some statements failed.
int tarifaExitCode(const TarifaRun& run);

/// The unattended run's exit code when the script could not be read (nothing ran).
constexpr int kTarifaUnreadableExitCode = 1;

} // namespace loading
