#pragma once

// The operator's wish to stop the long job that runs: set from the window (its stop buttons,
// Esc), read by the job between its steps, also on a worker thread.

#include <QString>

#include <stdexcept>

namespace os {

/// One program-wide request, since only one long job runs at a time.
class StopRequest final
{
public:
    /// Asks the running job to stop at its next safe point.
    static void request() noexcept;
    /// Whether a stop was asked for since the last clear().
    static bool requested() noexcept;
    /// Forgets an earlier request (a new job starts with none).
    static void clear() noexcept;

    StopRequest() = delete;
};

/// A job that ended because the operator stopped it: everything it had begun is undone, so
/// the text is a plain statement of what happened, not an error.
class StoppedByUser final : public std::runtime_error
{
public:
    explicit StoppedByUser(const QString& text) : std::runtime_error(text.toStdString()) {}
};

/// Throws StoppedByUser with `text` when a stop was asked for.
void throwIfStopRequested(const QString& text);

} // namespace os
