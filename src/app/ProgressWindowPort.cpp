#include "app/ProgressWindowPort.h"

#include "app/uformProcess.h"
#include "platform/ui/LiveWait.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace app {
namespace {

class ProcessWindow final : public ui::ProgressWindow
{
public:
    explicit ProcessWindow(int total) : m_scope(total), m_total(std::max(total, 0)) { m_clock.start(); }

    void step(const QString& text) override
    {
        // A step per row of a long export: the window is redrawn a few dozen times a second and
        // at the last step, not once per row.
        ++m_done;
        if (m_done < m_total && m_clock.elapsed() < 40)
            return;
        m_clock.restart();
        TformProcess3* w = m_scope.window();
        w->ProgressBar1->setValue(std::min(m_done, w->ProgressBar1->maximum()));
        w->lbelDarab->setText(text);
        ui::letEventsThrough();
    }

private:
    ProgressWindowScope m_scope;
    int m_total;
    int m_done = 0;
    QElapsedTimer m_clock;
};

} // namespace

std::unique_ptr<ui::ProgressWindow> ProgressWindowPort::open(int total)
{
    return std::make_unique<ProcessWindow>(total);
}

void installProgressWindows()
{
    static ProgressWindowPort port;
    ui::setProgressWindows(&port);
}

} // namespace app
