/*
 * Holds the pointer to the installed maker of progress windows, which it doesn't own, and falls
 * back to one whose windows ignore their steps, so callers need no null check.
 */
#include "platform/ui/ProgressWindow.h"

namespace ui {
namespace {

class SilentWindow final : public ProgressWindow
{
public:
    void step(const QString&) override {}
};

class SilentWindows final : public ProgressWindows
{
public:
    std::unique_ptr<ProgressWindow> open(int) override { return std::make_unique<SilentWindow>(); }
};

SilentWindows g_silent;
ProgressWindows* g_port = nullptr;

} // namespace

ProgressWindows& progressWindows()
{
    return g_port ? *g_port : g_silent;
}

void setProgressWindows(ProgressWindows* port)
{
    g_port = port;
}

} // namespace ui
