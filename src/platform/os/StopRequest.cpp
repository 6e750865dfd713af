#include "platform/os/StopRequest.h"

#include <atomic>

namespace os {
namespace {

std::atomic<bool> g_requested{false};

} // namespace

void StopRequest::request() noexcept
{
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

void throwIfStopRequested(const QString& text)
{
    if (StopRequest::requested())
        throw StoppedByUser(text);
}

} // namespace os
