#include "loading/TarifaLoading.h"

#include "platform/os/StopRequest.h"

#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/os/RegularFile.h"
#include "platform/os/TextFile.h"
#include "useful/uUseful.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace loading {
namespace {

// The first words of a line, upper-cased, outside comments: a word, a quoted name, a string or
// one other character each. Enough of them to recognise a line, not a parser.
struct LineWords
{
    static constexpr int kMax = 8;
    QStringList words;
    bool more = false;        // there were more than kMax
    bool openComment = false; // a /* with no */ on the line
};

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

LineWords lineWords(const QString& line)
{
    LineWords w;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        const QChar c = line.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && line.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = line.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0) {
                w.openComment = true;
                return w;
            }
            i = end + 2;
        } else if (c == QLatin1Char('-') && i + 1 < n && line.at(i + 1) == QLatin1Char('-')) {
            return w;
        } else {
            if (w.words.size() == LineWords::kMax) {
                w.more = true;
                return w;
            }
            qsizetype j = i + 1;
            if (isWordChar(c)) {
                while (j < n && isWordChar(line.at(j)))
                    ++j;
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                const qsizetype end = line.indexOf(c, i + 1);
                j = end < 0 ? n : end + 1;
            }
            w.words << line.mid(i, j - i).toUpper();
            i = j;
        }
    }
    return w;
}

bool isName(const QString& word)
{
    return !word.isEmpty() && (isWordChar(word.at(0)) || word.at(0) == QLatin1Char('"'));
}

// COMMIT [WORK] [RETAIN [SNAPSHOT]], ROLLBACK [WORK] [RETAIN], ROLLBACK [WORK] TO [SAVEPOINT] sp,
// SAVEPOINT sp, RELEASE SAVEPOINT sp [ONLY], SET TRANSACTION ..., with or without ";".
bool isTransactionControl(const LineWords& lw)
{
    QStringList w = lw.words;
    if (w.size() >= 2 && w.at(0) == QLatin1String("SET") && w.at(1) == QLatin1String("TRANSACTION"))
        return true;
    if (lw.more)
        return false;
    if (!w.isEmpty() && w.last() == QLatin1String(";"))
        w.removeLast();
    if (w.isEmpty())
        return false;
    auto take = [&](const char* word) {
        if (w.isEmpty() || w.first() != QLatin1String(word))
            return false;
        w.removeFirst();
        return true;
    };
    auto takeName = [&] {
        if (w.isEmpty() || !isName(w.first()))
            return false;
        w.removeFirst();
        return true;
    };
    if (take("COMMIT")) {
        take("WORK");
        if (take("RETAIN"))
            take("SNAPSHOT");
        return w.isEmpty();
    }
    if (take("ROLLBACK")) {
        take("WORK");
        if (take("TO")) {
            take("SAVEPOINT");
            return takeName() && w.isEmpty();
        }
        take("RETAIN");
        return w.isEmpty();
    }
    if (take("SAVEPOINT"))
        return takeName() && w.isEmpty();
    if (take("RELEASE") && take("SAVEPOINT") && takeName()) {
        take("ONLY");
        return w.isEmpty();
    }
    return false;
}

// How a line runs. Lines that only change rows may share a transaction: should one fail, the
// server undoes that statement alone and the transaction goes on. Everything else (DDL, which is
// checked at commit and usable only after it; EXECUTE, SET, ...) runs in a transaction of its own.
enum class LineKind {
    Empty,   ///< blank or only comments: skipped, no statement
    Nul,     ///< holds a NUL byte: the server would cut it there, so it is never sent
    Control, ///< transaction control: nothing to act on with a commit after every line
    Rows,    ///< INSERT, UPDATE, DELETE, MERGE: shares the transaction, one round trip
    Query,   ///< SELECT, WITH, anything without a word: shares the transaction
    Alone,   ///< anything else: committed by itself
};

LineKind lineKind(const QString& line)
{
    if (line.contains(QChar(0)))
        return LineKind::Nul;
    const LineWords lw = lineWords(line);
    if (lw.words.isEmpty())
        return lw.openComment ? LineKind::Query : LineKind::Empty;
    if (isTransactionControl(lw))
        return LineKind::Control;
    static const QStringList rows{QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                  QStringLiteral("DELETE"), QStringLiteral("MERGE")};
    const QString& word = lw.words.first();
    if (rows.contains(word))
        return LineKind::Rows;
    if (!isWordChar(word.at(0)) || word == QLatin1String("SELECT") || word == QLatin1String("WITH"))
        return LineKind::Query;
    return LineKind::Alone;
}

// Whether a line holds one plain statement and nothing that the body of an execute block would
// read otherwise: no comment (an open one would swallow the lines after it), no parameter
// marker or variable (":" or "?"), no second statement after a ";", every quote closed. Such a
// line means the same in the block as by itself.
bool fitsInBlock(const QString& line)
{
    enum class In { Code, Text, Name } in = In::Code;
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line.at(i);
        if (in != In::Code) {
            const QChar quote = in == In::Text ? QLatin1Char('\'') : QLatin1Char('"');
            if (c == quote) {
                if (i + 1 < n && line.at(i + 1) == quote)
                    ++i; // a doubled quote stands for itself
                else
                    in = In::Code;
            }
            continue;
        }
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            return false;
        switch (c.unicode()) {
        case '\'':
            in = In::Text;
            break;
        case '"':
            in = In::Name;
            break;
        case ';':
            // Only blanks may follow the statement's end.
            for (qsizetype j = i + 1; j < n; ++j)
                if (!line.at(j).isSpace())
                    return false;
            return true;
        case ':':
        case '?':
            return false;
        case '-':
        case '/':
            if (i + 1 < n && line.at(i + 1) == (c == QLatin1Char('-') ? QLatin1Char('-') : QLatin1Char('*')))
                return false;
            break;
        default:
            break;
        }
    }
    return in == In::Code;
}

// The statement of a line that fits in a block, without its ";" and the blanks around it.
QStringView blockStatement(const QString& line)
{
    QStringView s = QStringView(line).trimmed();
    if (s.endsWith(QLatin1Char(';')))
        s.chop(1);
    return s.trimmed();
}

// A block's text stays far below the server's 64 KiB limit on a statement.
constexpr qsizetype kBlockChars = 32000;

// What a failed line is said to have met when the error carried no text of its own.
const QString kUnknownError = QStringLiteral("ismeretlen hiba");

// The first line of a message that says anything, on one line: the server's first line names
// the fault ("violation of FOREIGN KEY constraint ..."), what follows are its details. A
// character that would start another line or move the cursor of the reader's terminal becomes
// a blank.
QString firstLine(const QString& message)
{
    const QStringList lines = message.split(QRegularExpression(QStringLiteral("[\\r\\n]")));
    for (QString line : lines) {
        for (QChar& c : line) {
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                c = QLatin1Char(' ');
        }
        line = line.simplified();
        if (!line.isEmpty())
            return line;
    }
    return kUnknownError;
}

// The connection broke: the run ends here.
struct ConnectionLost
{
    QString message;
};

[[noreturn]] void lost(const db::DbError& e)
{
    throw ConnectionLost{e.message()};
}

// Puts the connection's options back when the run ends.
class OptionsScope final
{
public:
    explicit OptionsScope(db::Connection* conn) : m_conn(conn)
    {
        if (m_conn)
            m_saved = m_conn->transactionOptions();
    }
    ~OptionsScope()
    {
        if (m_conn)
            m_conn->setTransactionOptions(m_saved);
    }
    OptionsScope(const OptionsScope&) = delete;
    OptionsScope& operator=(const OptionsScope&) = delete;

private:
    db::Connection* m_conn;
    db::TransactionOptions m_saved;
};

// One run of the script. The lines that may share a transaction are gathered in the
// connection's explicit transaction and committed every few lines or milliseconds, before a
// line that runs by itself, and at the end. Should such a commit fail, the server has undone
// the whole batch: its lines then run again one by one, each committed by itself, so each
// line's fate is what it would have been with a commit after every line. A line that meets a
// locked row in the shared transaction gives up soon, so the lines before it are committed
// before it waits again, by itself and longer.
class TarifaRunner final
{
public:
    TarifaRunner(db::Query& query, const QStringList& lines, const TarifaBatching& batching,
                 std::function<void()> waiting)
        : m_query(query), m_lines(lines), m_batching(batching), m_waiting(std::move(waiting)),
          m_conn(query.connection())
    {
        // A caller's own transaction is the caller's to end: the lines simply join it.
        m_own = m_conn && !m_conn->inTransaction();
        m_batch = m_own && batching.maxLines > 0;
        m_run.lines = int(lines.size());
        m_kinds.reserve(size_t(lines.size()));
        for (const QString& line : lines) {
            LineKind kind = lineKind(line);
            m_kinds.push_back(kind);
            m_fits.push_back(kind == LineKind::Rows && fitsInBlock(line));
            if (kind != LineKind::Empty)
                ++m_run.statements;
        }
    }

    TarifaRun run(const std::function<void(int, int)>& progress)
    {
        // Without a statement there is nothing to connect for.
        if (m_conn && m_run.statements > 0) {
            try {
                m_conn->open();
            } catch (const db::DbError& e) {
                m_run.stop = TarifaRun::Stop::Unreachable;
                m_run.error = e.message();
                m_run.notRun = m_run.statements;
                return m_run;
            }
        }
        OptionsScope options(m_own ? m_conn : nullptr);
        const int n = m_run.lines;
        try {
            try {
                for (int i = 0; i < n;) {
                    if (m_batching.stoppable && os::StopRequest::requested()) {
                        m_run.stop = TarifaRun::Stop::ByUser;
                        break;
                    }
                    if (const int end = blockEnd(i); end > i) {
                        runBlock(i, end, progress);
                        i = end;
                        continue;
                    }
                    if (runLine(i) && progress)
                        progress(n, i);
                    ++i;
                }
                checkpoint();
                if (m_run.stop == TarifaRun::Stop::ByUser)
                    m_run.notRun = m_run.statements - m_run.failed - m_done;
            } catch (const ConnectionLost&) {
                throw;
            } catch (...) {
                // The caller's exception is the one that passes on.
                try {
                    checkpoint();
                } catch (const ConnectionLost&) {
                }
                throw;
            }
        } catch (const ConnectionLost& e) {
            m_run.stop = TarifaRun::Stop::ConnectionLost;
            m_run.error = e.message;
            m_run.notRun = m_run.statements - m_run.failed - m_done;
            // Nothing more runs on it; the next user opens it again.
            if (m_conn)
                m_conn->close();
        }
        return m_run;
    }

private:
    // One past the last line of the block that starts at `i`: lines that fit in a block and
    // blank lines between them, at least two statements; `i` when no block starts there.
    int blockEnd(int i) const
    {
        if (!m_batch || m_batching.blockLines < 2 || !m_fits.at(size_t(i)))
            return i;
        const int n = int(m_lines.size());
        int statements = 0;
        qsizetype chars = 0;
        int end = i;
        for (int j = i; j < n && statements < m_batching.blockLines; ++j) {
            if (m_kinds.at(size_t(j)) == LineKind::Empty)
                continue;
            if (!m_fits.at(size_t(j)) || chars + m_lines.at(j).size() > kBlockChars)
                break;
            chars += m_lines.at(j).size();
            ++statements;
            end = j + 1;
        }
        return statements >= 2 ? end : i;
    }

    // Runs lines [i, end) in one execute block in the shared transaction. A block the server
    // refuses is undone whole, and its lines run one by one as if there had been no block.
    void runBlock(int i, int end, const std::function<void(int, int)>& progress)
    {
        QString text = QStringLiteral("execute block as\nbegin\n");
        for (int k = i; k < end; ++k) {
            if (m_kinds.at(size_t(k)) == LineKind::Empty)
                continue;
            text += blockStatement(m_lines.at(k));
            text += QStringLiteral(";\n");
        }
        text += QStringLiteral("end");
        bool ran = false;
        try {
            startShared();
            m_conn->executeImmediate(text);
            ran = true;
        } catch (const db::DbError& e) {
            if (db::isConnectionLost(e))
                lost(e);
        } catch (...) {
        }
        const int n = int(m_lines.size());
        if (!ran) {
            for (int k = i; k < end; ++k)
                if (runLine(k) && progress)
                    progress(n, k);
            return;
        }
        for (int k = i; k < end; ++k)
            if (m_kinds.at(size_t(k)) != LineKind::Empty)
                m_pending.push_back(k);
        if (int(m_pending.size()) >= m_batching.maxLines || m_started.elapsed() >= m_batching.maxMillis)
            checkpoint();
        if (progress)
            for (int k = i; k < end; ++k)
                progress(n, k);
    }

    void startShared()
    {
        if (m_conn->inTransaction())
            return;
        db::TransactionOptions shared;
        shared.lockTimeout = std::max(1, m_batching.lockTimeout);
        m_conn->startTransaction(shared);
        m_started.start();
    }

    bool runLine(int i)
    {
        const QString& line = m_lines.at(i);
        const LineKind kind = m_kinds.at(size_t(i));
        switch (kind) {
        case LineKind::Empty:
            return true;
        case LineKind::Nul:
            fail(i, QStringLiteral("A sor NUL karaktert tartalmaz, ezért nem került elküldésre."));
            return false;
        case LineKind::Control:
            ++m_done;
            return true;
        default:
            break;
        }
        if (!m_batch || kind == LineKind::Alone) {
            // Everything before it is committed first, so it sees what ran before it.
            checkpoint();
            return settle(i, runAlone(line));
        }
        try {
            startShared();
            if (kind != LineKind::Rows || !runImmediate(line)) {
                m_query.setSql(line);
                m_query.execute();
            }
        } catch (const db::DbError& e) {
            if (db::isConnectionLost(e))
                lost(e);
            if (!db::isLockConflict(e))
                return settle(i, e.message());
            // The server undid this line alone: what ran before it is committed, then it waits
            // by itself.
            checkpoint();
            return settle(i, runAlone(line));
        } catch (const std::exception& e) {
            return settle(i, db::errorText(e));
        } catch (...) {
            return settle(i, kUnknownError);
        }
        m_pending.push_back(i);
        const bool full =
            int(m_pending.size()) >= m_batching.maxLines || m_started.elapsed() >= m_batching.maxMillis;
        // DDL is usable only after its commit; the first word should have kept it out of here.
        if (full || (kind == LineKind::Query && m_query.lastWasDdl()))
            checkpoint();
        return true;
    }

    // `failure` is empty for a line that ran, else why it failed.
    bool settle(int i, const std::optional<QString>& failure)
    {
        if (failure) {
            fail(i, *failure);
            return false;
        }
        ++m_done;
        return true;
    }

    // A batch whose commit is turned down names its lines after lines that failed later, so
    // the list is kept in line order; only the lowest numbers are kept.
    void fail(int i, const QString& why)
    {
        ++m_run.failed;
        QList<TarifaFailure>& kept = m_run.failures;
        const int line = i + 1;
        if (kept.size() == kTarifaFailuresNamed && kept.last().line < line)
            return;
        auto at = std::upper_bound(kept.begin(), kept.end(), line,
                                   [](int l, const TarifaFailure& f) { return l < f.line; });
        kept.insert(at, TarifaFailure{line, firstLine(why)});
        if (kept.size() > kTarifaFailuresNamed)
            kept.removeLast();
    }

    // Prepare and execute in one round trip. What it refuses for another reason than a lock or
    // a lost connection (a failed statement is undone by the server) goes through the query as
    // well, so the query's verdict is the one that counts.
    bool runImmediate(const QString& line)
    {
        try {
            m_conn->executeImmediate(line);
            return true;
        } catch (const db::DbError& e) {
            if (db::isConnectionLost(e) || db::isLockConflict(e))
                throw;
            return false;
        } catch (...) {
            return false;
        }
    }

    // Runs a line in a transaction of its own. A locked row is waited for up to the long
    // time-out in all, in slices of a second with `waiting` called between them (the window
    // stays live); a conflict reported at once (the holder has just committed) is tried again.
    // Nothing when it ran, else why it failed.
    std::optional<QString> runAlone(const QString& line)
    {
        const qint64 limitMs = qint64(m_batching.aloneLockTimeout) * 1000;
        if (m_own) {
            db::TransactionOptions alone;
            alone.lockTimeout = 1;
            m_conn->setTransactionOptions(alone);
        }
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            const qint64 attemptStart = waited.elapsed();
            try {
                m_query.setSql(line);
                m_query.execute();
                return std::nullopt;
            } catch (const db::DbError& e) {
                if (db::isConnectionLost(e))
                    lost(e);
                if (!m_own || !db::isLockConflict(e) || waited.elapsed() >= limitMs)
                    return e.message();
            } catch (const std::exception& e) {
                return db::errorText(e);
            } catch (...) {
                return kUnknownError;
            }
            // A conflict that comes back at once (a deadlock) must not spin.
            if (waited.elapsed() - attemptStart < 100)
                QThread::msleep(100);
            if (m_waiting)
                m_waiting();
        }
    }

    // Commits the lines run since the last commit; throws only ConnectionLost.
    void checkpoint()
    {
        if (!m_batch)
            return;
        std::vector<int> pending;
        pending.swap(m_pending);
        try {
            if (m_conn->inTransaction())
                m_conn->commit();
            m_done += int(pending.size());
            return;
        } catch (const db::DbError& e) {
            // The transaction is rolled back: the batch is gone as a whole.
            if (db::isConnectionLost(e))
                lost(e);
        } catch (...) {
        }
        for (int i : pending)
            settle(i, runAlone(m_lines.at(i)));
    }

    db::Query& m_query;
    const QStringList& m_lines;
    const TarifaBatching m_batching;
    const std::function<void()> m_waiting;
    db::Connection* m_conn;
    std::vector<LineKind> m_kinds;
    std::vector<bool> m_fits;   // the line may go in an execute block with others
    bool m_own = false;         // the run starts and ends its transactions
    bool m_batch = false;       // lines share a transaction
    std::vector<int> m_pending; // lines run in the open transaction
    QElapsedTimer m_started;    // since the open transaction began
    int m_done = 0;             // statements that ran and whose work is committed
    TarifaRun m_run;
};

// The server's text on one line: the summary is a single line of standard error.
QString oneLine(const QString& text)
{
    return text.simplified();
}

} // namespace

QString tarifaScriptPath(const QString& folder)
{
    return JoinPath(folder, QStringLiteral("tarifa.sql"));
}

QStringList readTarifaScript(const QString& path)
{
    const os::RegularFileContent file = os::readRegularFile(path, kTarifaMaxBytes);
    const QString name = QDir::toNativeSeparators(path);
    auto refuse = [&](const QString& text) { throw std::runtime_error(text.toStdString()); };
    switch (file.status) {
    case os::RegularFileContent::Status::Ok:
        break;
    case os::RegularFileContent::Status::Missing:
        refuse(QStringLiteral("A díjszabás fájl nem található: %1").arg(name));
        break;
    case os::RegularFileContent::Status::NotRegular:
        refuse(QStringLiteral("A díjszabás fájl nem olvasható be: %1: nem közönséges fájl, hanem %2.")
                   .arg(name, file.reason));
        break;
    case os::RegularFileContent::Status::TooLarge:
        refuse(QStringLiteral("A díjszabás fájl túl nagy: %1: legfeljebb %2 MiB lehet.")
                   .arg(name)
                   .arg(kTarifaMaxBytes / (1024 * 1024)));
        break;
    case os::RegularFileContent::Status::Failed:
        refuse(QStringLiteral("A díjszabás fájl nem olvasható: %1: %2").arg(name, file.reason));
        break;
    }
    return os::decodeTextLines(file.bytes);
}

TarifaRun runTarifaLines(db::Query& query, const QStringList& lines,
                         const std::function<void(int n, int i)>& progress, const TarifaBatching& batching,
                         const std::function<void()>& waiting)
{
    TarifaRunner runner(query, lines, batching, waiting);
    return runner.run(progress);
}

QString tarifaSummary(const TarifaRun& run)
{
    const QString counts =
        QStringLiteral("Díjszabás betöltés: %1 sor, %2 utasítás").arg(run.lines).arg(run.statements);
    switch (run.stop) {
    case TarifaRun::Stop::Unreachable:
        return counts + QStringLiteral(", egyik sem futott le, mert az adatbázis nem érhető el: ") +
               oneLine(run.error);
    case TarifaRun::Stop::ConnectionLost:
        return counts +
               QStringLiteral(", ebből %1 hibás, %2 nem futott le, mert megszakadt a kapcsolat az "
                              "adatbázissal: ")
                   .arg(run.failed)
                   .arg(run.notRun) +
               oneLine(run.error);
    case TarifaRun::Stop::ByUser:
        return counts + QStringLiteral(", ebből %1 lefutott (%2 hibás), %3 nem futott le, mert a "
                                       "futást megszakította a felhasználó.")
                            .arg(run.statements - run.notRun)
                            .arg(run.failed)
                            .arg(run.notRun);
    case TarifaRun::Stop::None:
        break;
    }
    return counts + QStringLiteral(", ebből %1 hibás.").arg(run.failed);
}

QStringList tarifaFailureLines(const TarifaRun& run)
{
    QStringList out;
    for (const TarifaFailure& f : run.failures)
        out << QStringLiteral("A(z) %1. sor hibás: %2").arg(f.line).arg(f.reason);
    const int more = run.failed - int(run.failures.size());
    if (more > 0)
        out << QStringLiteral("További %1 hibás sor.").arg(more);
    return out;
}

QString tarifaFailedLineNumbers(const TarifaRun& run)
{
    if (run.failures.isEmpty())
        return {};
    QStringList numbers;
    for (const TarifaFailure& f : run.failures)
        numbers << QString::number(f.line);
    QString text = QStringLiteral("Hibás sorok: ") + numbers.join(QStringLiteral(", "));
    const int more = run.failed - int(run.failures.size());
    if (more > 0)
        text += QStringLiteral(" (és még %1)").arg(more);
    return text;
}

int tarifaExitCode(const TarifaRun& run)
{
    if (run.stop != TarifaRun::Stop::None)
        return 2;
    return run.failed > 0 ? 3 : 0;
}

} // namespace loading
