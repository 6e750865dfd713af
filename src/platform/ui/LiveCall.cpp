#include "platform/ui/LiveCall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace ui {

void runLive(const std::function<void(const LinePoster& post)>& job,
             const std::function<void(const QString& line)>& onLine)
{
    if (!QCoreApplication::instance()) {
        job([&](const QString& line) {
            if (onLine)
                onLine(line);
        });
        return;
    }

    // Lives in this thread, so calls queued on it run here, in the order they were queued.
    QObject receiver;
    QEventLoop loop;
    std::exception_ptr jobError;
    std::exception_ptr lineError;
    std::atomic<bool> finished{false}; // set under the mutex
    // Lines wait here for the window; the service hands them over in bursts.
    std::mutex mutex;
    std::deque<QString> queue;
    bool drainPosted = false;

    auto deliver = [&](const QString& line) {
        // An exception must not cross Qt's event loop: keep the first, drop later lines.
        if (lineError || !onLine)
            return;
        try {
            onLine(line);
        } catch (...) {
            lineError = std::current_exception();
        }
    };
    // Shows queued lines for a short slice at most, then lets timers and painting in before
    // the rest: a burst of hundreds of lines must not freeze the window. The repaint that
    // follows a slice costs about as much again, so the slice is kept well under a frame.
    constexpr qint64 sliceMs = 5;
    std::function<void()> drain = [&] {
        QElapsedTimer slice;
        slice.start();
        for (;;) {
            QString line;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (queue.empty()) {
                    drainPosted = false;
                    // The job is over and every line is shown.
                    if (finished)
                        loop.quit();
                    return;
                }
                if (slice.elapsed() >= sliceMs) {
                    QMetaObject::invokeMethod(&receiver, drain, Qt::QueuedConnection);
                    return;
                }
                line = std::move(queue.front());
                queue.pop_front();
            }
            deliver(line);
        }
    };

    std::thread worker([&] {
        try {
            job([&](const QString& line) {
                std::lock_guard<std::mutex> lock(mutex);
                queue.push_back(line);
                if (!drainPosted) {
                    drainPosted = true;
                    QMetaObject::invokeMethod(&receiver, drain, Qt::QueuedConnection);
                }
            });
        } catch (...) {
            jobError = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        if (!drainPosted) {
            drainPosted = true;
            QMetaObject::invokeMethod(&receiver, drain, Qt::QueuedConnection);
        }
    });
    // The application quitting ends every loop early; the job still has to be waited for.
    while (!finished.load())
        if (loop.exec() != 0)
            break;
    worker.join();
    // Lines left over when the loop ended early (or still queued behind a slice), and the
    // quit call itself.
    QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    for (;;) {
        QString line;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.empty())
                break;
            line = std::move(queue.front());
            queue.pop_front();
        }
        deliver(line);
    }

    if (jobError)
        std::rethrow_exception(jobError);
    if (lineError)
        std::rethrow_exception(lineError);
}

} // namespace ui
