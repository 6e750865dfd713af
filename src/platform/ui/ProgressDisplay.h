#pragma once

#include <QString>

namespace ui {

/// A progress bar with a status line of the main window, as the operations see it: shown
/// while a job runs, hidden otherwise. The window gives its own; tests give a recording one.
class ProgressDisplay
{
public:
    virtual ~ProgressDisplay() = default;
    /// Shows the bar filled `done` of `total` (an empty bar while `total` is 0) and the
    /// status line `status`.
    virtual void showProgress(int done, int total, const QString& status) = 0;
    /// Hides the bar and the status line.
    virtual void hideProgress() = 0;
};

} // namespace ui
