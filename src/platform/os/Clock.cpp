/*
 * Serves the local system time unless one override, shared by every caller, is set.
 */
#include "platform/os/Clock.h"

namespace os {
namespace {
std::optional<QDateTime> g_fixed;
}

QDateTime Clock::now()
{
    return g_fixed ? *g_fixed : QDateTime::currentDateTime();
}

void Clock::setFixed(std::optional<QDateTime> t)
{
    g_fixed = std::move(t);
}

} // namespace os
