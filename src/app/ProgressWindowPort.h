#pragma once

#include "platform/ui/ProgressWindow.h"

namespace app {

/// The progress windows of the program: "Feldolgozás..." (TformProcess3), stored in
/// formProcess3 while it runs.
class ProgressWindowPort final : public ui::ProgressWindows
{
public:
    std::unique_ptr<ui::ProgressWindow> open(int total) override;
};

/// Installs the program's progress windows as the port (once, at start-up).
void installProgressWindows();

} // namespace app
