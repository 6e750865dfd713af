#pragma once

// Waiting on the user-interface thread without freezing the window.

#include <chrono>

namespace ui {

/// Waits about `step` while events go through (a local event loop); without an application
/// object there is no loop, and the thread sleeps.
void waitLive(std::chrono::milliseconds step);

} // namespace ui
