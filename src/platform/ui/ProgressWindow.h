#pragma once

#include <QString>

#include <memory>

namespace ui {

/// A progress window over a known number of steps, shown while it lives (not modal) and closed
/// and destroyed when it goes, also by an exception.
class ProgressWindow
{
public:
    virtual ~ProgressWindow() = default;
    /// One step done: the bar advances by one and the label shows `text`; pending events may
    /// run, so the window repaints.
    virtual void step(const QString& text) = 0;
};

/// Makes the progress windows of the operations; the program installs its own window, tests a
/// recording one.
class ProgressWindows
{
public:
    virtual ~ProgressWindows() = default;
    /// A fresh window with its bar at 0 of `total`, shown.
    virtual std::unique_ptr<ProgressWindow> open(int total) = 0;
};

/// The program-wide port. Until one is installed the windows show nothing.
ProgressWindows& progressWindows();
/// Installs `port` (not owned); nullptr brings back the silent default.
void setProgressWindows(ProgressWindows* port);

} // namespace ui
