#pragma once

#include "platform/ui/ProgressDisplay.h"

class QLabel;
class QProgressBar;

namespace ui {

/// A progress port over a bar and a status label of the main window (not owned).
class QtProgressDisplay final : public ProgressDisplay
{
public:
    QtProgressDisplay(QProgressBar* bar, QLabel* status) : m_bar(bar), m_status(status) {}
    void showProgress(int done, int total, const QString& status) override;
    void hideProgress() override;

private:
    QProgressBar* m_bar;
    QLabel* m_status;
};

} // namespace ui
