#include "maintenance/LiveCall.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <atomic>
#include <exception>
#include <thread>

namespace maintenance {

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
    std::atomic<bool> finished{false};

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

    std::thread worker([&] {
        try {
            job([&](const QString& line) {
                QMetaObject::invokeMethod(
                    &receiver, [&deliver, line] { deliver(line); }, Qt::QueuedConnection);
            });
        } catch (...) {
            jobError = std::current_exception();
        }
        finished = true;
        // Queued after the last line, so the loop ends only when every line is shown.
        QMetaObject::invokeMethod(
            &receiver, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });

    // The application quitting ends every loop early; the job still has to be waited for.
    while (!finished.load())
        if (loop.exec() != 0)
            break;
    worker.join();
    // Lines left over when the loop ended early, and the quit call itself.
    QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);

    if (jobError)
        std::rethrow_exception(jobError);
    if (lineError)
        std::rethrow_exception(lineError);
}

} // namespace maintenance
