/*
 * Lets events run on the calling thread, either for a set time or for one pass.
 */
#include "platform/ui/LiveWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <thread>

namespace ui {

void waitLive(std::chrono::milliseconds step)
{
    if (!QCoreApplication::instance()) {
        std::this_thread::sleep_for(step);
        return;
    }
    QEventLoop loop;
    // The timer fires only inside exec(), so quit() can't come before the loop runs.
    QTimer::singleShot(step, &loop, &QEventLoop::quit);
    loop.exec();
}

void letEventsThrough()
{
    static bool inside = false;
    if (inside || !QCoreApplication::instance())
        return;
    inside = true;
    QCoreApplication::processEvents();
    inside = false;
}

} // namespace ui
