#pragma once

// The operator's wish to stop the long job that runs: set from the window (its stop buttons,
// Esc), read by the job between its steps, also on a worker thread.

#include <QString>

#include <functional>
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
    /// Whether the job is at a step that cannot be stopped (a StopHeldOff lives): a request
    /// asked for meanwhile is refused.
    static bool heldOff() noexcept;
    /// The one listener (the window's stop controls) told `false` when a step that cannot be
    /// stopped begins and `true` when it has ended; returns the one it replaces.
    static std::function<void(bool)> exchangeOnStoppableChanged(std::function<void(bool)> listener);

    StopRequest() = delete;
};

/// While alive, the running job is at a step that cannot be stopped (a restore the server reads
/// from its own file cannot be reached while it runs): a stop asked for meanwhile is refused,
/// and the window's stop controls rest. One asked for before stays asked for. Made and ended
/// on the window's thread.
class StopHeldOff final
{
public:
    StopHeldOff();
    ~StopHeldOff();
    StopHeldOff(const StopHeldOff&) = delete;
    StopHeldOff& operator=(const StopHeldOff&) = delete;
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
