/*
 * Keeps the request to end as a flag and passes it to the installed hook, or else leaves the event
 * loop.
 */
#include "app/Termination.h"

#include <QCoreApplication>

namespace app {
namespace {

bool g_requested = false;
std::function<void()> g_hook;

} // namespace

void requestTermination()
{
    // Set first, so the hook already sees it.
    g_requested = true;
    if (g_hook)
        g_hook();
    else
        QCoreApplication::exit(0);
}

bool terminationRequested()
{
    return g_requested;
}

void setTerminationHook(std::function<void()> hook)
{
    g_hook = std::move(hook);
}

void resetTermination()
{
    g_requested = false;
}

} // namespace app
