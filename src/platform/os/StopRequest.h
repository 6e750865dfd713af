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
    /// False while an UnstoppableStep lives: a request then is ignored.
    static bool stoppable() noexcept;
    /// Told (on the thread that opens and closes the steps) when stoppable() changes; the
    /// window disables its stop button meanwhile. Returns the listener it replaces.
    static std::function<void(bool)> setStoppableListener(std::function<void(bool)> listener);

    StopRequest() = delete;
};

/// While it lives, the running job is at a step that cannot be undone once begun (or that
/// nothing can end cleanly): the stop button is disabled and a stop asked for is ignored.
/// A job checks for a pending stop before it opens one. Steps nest.
class UnstoppableStep final
{
public:
    UnstoppableStep();
    ~UnstoppableStep();
    UnstoppableStep(const UnstoppableStep&) = delete;
    UnstoppableStep& operator=(const UnstoppableStep&) = delete;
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
