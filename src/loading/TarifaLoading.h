#pragma once

// Postal tariffs loaded from tarifa.sql: one statement a line, a failing line skipped.

#include <QString>
#include <QStringList>

#include <functional>

namespace db {
class Query;
}

namespace loading {

/// What a run did: the script's lines and how many of them failed.
struct TarifaRun
{
    int lines = 0;
    int failed = 0;
};

/// How often the lines that share a transaction are committed. A crash or a lost connection
/// can take back at most this much of the work already run.
struct TarifaBatching
{
    /// Lines run since the last commit before the next commit (0: every line by itself).
    int maxLines = 2000;
    /// Milliseconds since the first uncommitted line before the next commit.
    int maxMillis = 1000;
};

/// The script beside the program: `folder` joined with "tarifa.sql".
QString tarifaScriptPath(const QString& folder);

/// The script's lines, read whole before anything runs: a byte-order mark selects the
/// encoding, valid UTF-8 is UTF-8, anything else Windows-1250; CR LF, LF and CR end a line.
/// Throws std::runtime_error with the platform's text when the file is missing or unreadable.
QStringList readTarifaScript(const QString& path);

/// Runs every line by itself on `query`, in file order. A failing line is counted and dropped,
/// changes nothing and never undoes an earlier line; the run goes on. After each line that ran
/// (not after a failed one) calls progress(N, i), i being the line's 0-based index. Lines that
/// only change rows share a transaction committed by `batching`; should such a commit be turned
/// down, its lines run again one by one and those that fail then are counted as failed. Whatever
/// ran is committed before this returns, also when progress throws (the exception then ends the
/// run and passes on). With a transaction of the caller running, the lines join it instead and
/// ending it stays the caller's.
TarifaRun runTarifaLines(db::Query& query, const QStringList& lines,
                         const std::function<void(int n, int i)>& progress,
                         const TarifaBatching& batching = {});

/// The one line the unattended run reports, e.g. "Díjszabás betöltés: 120 sor, ebből 2 hibás."
QString tarifaSummary(const TarifaRun& run);

} // namespace loading
