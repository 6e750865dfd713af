#include "platform/ui/qt/QtProgressDisplay.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace ui {

void QtProgressDisplay::showProgress(int done, int total, const QString& status)
{
    // A range of 0..0 would make a busy bar that animates on its own; before the tables are
    // known the bar just stands empty.
    m_bar->setRange(0, std::max(total, 1));
    m_bar->setValue(std::clamp(done, 0, std::max(total, 1)));
    m_status->setText(status);
    m_bar->setVisible(true);
    m_status->setVisible(true);
}

void QtProgressDisplay::hideProgress()
{
    m_bar->setVisible(false);
    m_status->setVisible(false);
    m_bar->reset();
    m_status->clear();
}

} // namespace ui
