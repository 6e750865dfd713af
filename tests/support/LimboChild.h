#pragma once

// A client process that runs one statement on each of two databases in one distributed
// transaction, stops at a chosen step of its two-phase commit and is killed there by its
// process id, as a crash would: its transaction stays in limbo where it was prepared.

#include <QProcess>
#include <QString>

namespace testenv {

class LimboChild final
{
public:
    enum class Step {
        FirstPrepared,  ///< only the first database prepared (killed between the two prepares)
        BothPrepared,   ///< killed between the two phases
        FirstCommitted, ///< both prepared, the first committed (killed between the two commits)
    };

    /// Starts the client on the private server and waits until it has reached `step`. The
    /// databases are local paths; `first` is prepared and committed first.
    LimboChild(Step step, const QString& first, const QString& firstSql, const QString& second,
               const QString& secondSql);
    /// Kills it when still alive.
    ~LimboChild();
    LimboChild(const LimboChild&) = delete;
    LimboChild& operator=(const LimboChild&) = delete;

    /// Whether it reached its step (the error it wrote otherwise is in `error()`).
    bool ready() const { return m_ready; }
    QString error() const { return m_error; }
    /// Kills it by its process id with SIGKILL and waits until it has gone.
    void kill();

private:
    QProcess m_process;
    bool m_ready = false;
    QString m_error;
};

} // namespace testenv
