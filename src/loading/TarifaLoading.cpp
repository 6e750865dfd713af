#include "loading/TarifaLoading.h"

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/os/TextFile.h"
#include "useful/uUseful.h"

#include <QElapsedTimer>

#include <vector>

namespace loading {
namespace {

// The first word of a line, upper-cased, past blanks and comments; empty when there is none.
QString firstWord(const QString& line)
{
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        if (line.at(i).isSpace()) {
            ++i;
        } else if (line.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype end = line.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0)
                return {};
            i = end + 2;
        } else if (line.mid(i, 2) == QLatin1String("--")) {
            return {};
        } else {
            break;
        }
    }
    qsizetype j = i;
    while (j < n && (line.at(j).isLetter() || line.at(j) == QLatin1Char('_')))
        ++j;
    return line.mid(i, j - i).toUpper();
}

// How a line runs. Lines that only change rows may share a transaction: should one fail, the
// server undoes that statement alone and the transaction goes on. Everything else (DDL, which is
// checked at commit and usable only after it; transaction control; EXECUTE, SET, ...) runs in a
// transaction of its own. A line with no word at all is refused at prepare and changes nothing.
enum class LineKind {
    Rows,  ///< INSERT, UPDATE, DELETE, MERGE: shares the transaction, one round trip
    Query, ///< SELECT, WITH, no word at all: shares the transaction
    Alone, ///< anything else: committed by itself
};

LineKind lineKind(const QString& line)
{
    static const QStringList rows{QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                  QStringLiteral("DELETE"), QStringLiteral("MERGE")};
    const QString word = firstWord(line);
    if (rows.contains(word))
        return LineKind::Rows;
    if (word.isEmpty() || word == QLatin1String("SELECT") || word == QLatin1String("WITH"))
        return LineKind::Query;
    return LineKind::Alone;
}

// One run of the script. The lines that may share a transaction are gathered in the
// connection's explicit transaction and committed every few lines or milliseconds, before a
// line that runs by itself, and at the end. Should such a commit fail, the server has undone
// the whole batch: its lines then run again one by one, each committed by itself, so each
// line's fate is what it would have been with a commit after every line.
class TarifaRunner final
{
public:
    TarifaRunner(db::Query& query, const QStringList& lines, const TarifaBatching& batching)
        : m_query(query), m_lines(lines), m_batching(batching), m_conn(query.connection())
    {
        // A caller's own transaction is the caller's to end: the lines simply join it.
        m_batch = m_conn && !m_conn->inTransaction() && batching.maxLines > 0;
        m_run.lines = int(lines.size());
    }

    TarifaRun run(const std::function<void(int, int)>& progress)
    {
        const int n = m_run.lines;
        try {
            for (int i = 0; i < n; ++i) {
                if (runLine(i) && progress)
                    progress(n, i);
            }
        } catch (...) {
            checkpoint();
            throw;
        }
        checkpoint();
        return m_run;
    }

private:
    bool runLine(int i)
    {
        const QString& line = m_lines.at(i);
        const LineKind kind = lineKind(line);
        if (!m_batch || kind == LineKind::Alone) {
            // Everything before it is committed first, so it sees what ran before it.
            checkpoint();
            if (runAlone(line))
                return true;
            ++m_run.failed;
            return false;
        }
        try {
            if (!m_conn->inTransaction()) {
                m_conn->startTransaction();
                m_started.start();
            }
            if (kind != LineKind::Rows || !runImmediate(line)) {
                m_query.setSql(line);
                m_query.execute();
            }
        } catch (...) {
            ++m_run.failed;
            return false;
        }
        m_pending.push_back(i);
        const bool full =
            int(m_pending.size()) >= m_batching.maxLines || m_started.elapsed() >= m_batching.maxMillis;
        // DDL is usable only after its commit; the first word should have kept it out of here.
        if (full || (kind == LineKind::Query && m_query.lastWasDdl()))
            checkpoint();
        return true;
    }

    // Prepare and execute in one round trip. What it refuses (a failed statement is undone
    // by the server) goes through the query as well, so the query's verdict is the one that counts.
    bool runImmediate(const QString& line) noexcept
    {
        try {
            m_conn->executeImmediate(line);
            return true;
        } catch (...) {
            return false;
        }
    }

    bool runAlone(const QString& line) noexcept
    {
        try {
            m_query.setSql(line);
            m_query.execute();
            return true;
        } catch (...) {
            return false;
        }
    }

    // Commits the lines run since the last commit. Never throws.
    void checkpoint() noexcept
    {
        if (!m_batch)
            return;
        std::vector<int> pending;
        pending.swap(m_pending);
        try {
            if (m_conn->inTransaction())
                m_conn->commit();
            return;
        } catch (...) {
            // The transaction is rolled back: the batch is gone as a whole.
        }
        for (int i : pending)
            if (!runAlone(m_lines.at(i)))
                ++m_run.failed;
    }

    db::Query& m_query;
    const QStringList& m_lines;
    const TarifaBatching m_batching;
    db::Connection* m_conn;
    bool m_batch = false;
    std::vector<int> m_pending; // lines run in the open transaction
    QElapsedTimer m_started;    // since the open transaction began
    TarifaRun m_run;
};

} // namespace

QString tarifaScriptPath(const QString& folder)
{
    return JoinPath(folder, QStringLiteral("tarifa.sql"));
}

QStringList readTarifaScript(const QString& path)
{
    return os::readTextLines(path);
}

TarifaRun runTarifaLines(db::Query& query, const QStringList& lines,
                         const std::function<void(int n, int i)>& progress, const TarifaBatching& batching)
{
    TarifaRunner runner(query, lines, batching);
    return runner.run(progress);
}

QString tarifaSummary(const TarifaRun& run)
{
    return QStringLiteral("Díjszabás betöltés: %1 sor, ebből %2 hibás.").arg(run.lines).arg(run.failed);
}

} // namespace loading
