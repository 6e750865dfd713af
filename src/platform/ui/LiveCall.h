#pragma once

// Long server calls that keep the window live: the call runs on a worker thread while the
// calling (user-interface) thread waits in a local event loop and handles the lines the call
// reports, in their order, as they arrive.

#include <QString>

#include <functional>

namespace ui {

/// Hands one line of output to the waiting thread; callable from the worker.
using LinePoster = std::function<void(const QString& line)>;

/// Runs `job` on a worker thread and waits for it in a local event loop, so the window keeps
/// repainting and handling input. Every line the job posts reaches `onLine` on the calling
/// thread, in order, while the job runs. An exception of the job (or of `onLine`) is thrown
/// here after the job has ended. Without a QCoreApplication there is no loop to wait in, and
/// the job runs on the calling thread.
void runLive(const std::function<void(const LinePoster& post)>& job,
             const std::function<void(const QString& line)>& onLine);

} // namespace ui
