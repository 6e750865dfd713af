#include "platform/os/StopRequest.h"

#include <atomic>
#include <utility>

namespace os {
namespace {

std::atomic<bool> g_requested{false};
std::atomic<int> g_unstoppable{0};
std::function<void(bool)> g_listener;

} // namespace

void StopRequest::request() noexcept
{
    if (g_unstoppable.load() == 0)
        g_requested.store(true);
}

bool StopRequest::requested() noexcept
{
    return g_requested.load();
}

void StopRequest::clear() noexcept
{
    g_requested.store(false);
}

bool StopRequest::stoppable() noexcept
{
    return g_unstoppable.load() == 0;
}

std::function<void(bool)> StopRequest::setStoppableListener(std::function<void(bool)> listener)
{
    std::swap(g_listener, listener);
    return listener;
}

UnstoppableStep::UnstoppableStep()
{
    if (g_unstoppable++ == 0 && g_listener)
        g_listener(false);
}

UnstoppableStep::~UnstoppableStep()
{
    if (--g_unstoppable == 0 && g_listener)
        g_listener(true);
}

void throwIfStopRequested(const QString& text)
{
    if (StopRequest::requested())
        throw StoppedByUser(text);
}

} // namespace os
