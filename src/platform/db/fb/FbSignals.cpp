/*
 * Latches one process-wide request that other code can query.
 */
#include "platform/db/fb/FbSignals.h"

#include <atomic>

namespace db {
namespace {

// Atomic, so threads need no lock.
std::atomic<bool> g_keep{false};

} // namespace

void keepConnectionsOnSignals() noexcept
{
    g_keep.store(true);
}

bool connectionsKeptOnSignals() noexcept
{
    return g_keep.load();
}

} // namespace db
