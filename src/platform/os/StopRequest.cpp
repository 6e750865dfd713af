/*
 * Keeps a process-wide stop flag and a count of live hold-offs, both atomic. While the count is
 * above zero, new requests are dropped, not queued; a flag already set stays until clear().
 */
#include "platform/os/StopRequest.h"

#include <atomic>
#include <utility>

namespace os {
namespace {

std::atomic<bool> g_requested{false};
std::atomic<int> g_heldOff{0};

std::function<void(bool)>& onStoppableChanged()
{
    static std::function<void(bool)> listener;
    return listener;
}

} // namespace

void StopRequest::request() noexcept
{
    if (g_heldOff.load() == 0)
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

bool StopRequest::heldOff() noexcept
{
    return g_heldOff.load() > 0;
}

std::function<void(bool)> StopRequest::exchangeOnStoppableChanged(std::function<void(bool)> listener)
{
    // After the swap `listener` holds the previous one, empty if none was set.
    std::swap(onStoppableChanged(), listener);
    return listener;
}

StopHeldOff::StopHeldOff()
{
    // Nested holders report once: only the step from 0 to 1 calls the listener.
    if (g_heldOff.fetch_add(1) == 0 && onStoppableChanged())
        onStoppableChanged()(false);
}

StopHeldOff::~StopHeldOff()
{
    if (g_heldOff.fetch_sub(1) == 1 && onStoppableChanged())
        onStoppableChanged()(true);
}

void throwIfStopRequested(const QString& text)
{
    if (StopRequest::requested())
        throw StoppedByUser(text);
}

} // namespace os
