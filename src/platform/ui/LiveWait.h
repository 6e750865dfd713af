#pragma once

// Waiting on the user-interface thread without freezing the window.

#include <chrono>

namespace ui {

/// Waits about `step` while events go through (a local event loop); without an application
/// object there is no loop, and the thread sleeps.
void waitLive(std::chrono::milliseconds step);

/// Lets pending events through once, so the window repaints and answers while a long job
/// runs on its thread. A call made while events are already going through (a line delivered
/// by a repaint, say) returns at once, so a fast source can't drive the stack deep; without
/// an application object it does nothing.
void letEventsThrough();

} // namespace ui
