#pragma once

// A progress port that notes every call, for tests of what an operation shows while it runs.

#include "platform/ui/ProgressDisplay.h"

#include <QString>

#include <vector>

namespace testenv {

class RecordingProgress final : public ui::ProgressDisplay
{
public:
    struct Event
    {
        bool shown;
        int done;
        int total;
        QString status;
    };
    void showProgress(int done, int total, const QString& status) override
    {
        events.push_back({true, done, total, status});
    }
    void hideProgress() override { events.push_back({false, 0, 0, {}}); }

    /// Jobs (shows up to a hide) whose bar was full at some point: every table done, at least
    /// one table.
    int jobsFull() const
    {
        int n = 0;
        bool full = false;
        for (const Event& e : events) {
            if (!e.shown) {
                n += full;
                full = false;
            } else if (e.total > 0 && e.done == e.total) {
                full = true;
            }
        }
        return n + full;
    }
    /// Whether the bar is hidden now (also before anything was shown).
    bool hidden() const { return events.empty() || !events.back().shown; }

    std::vector<Event> events;
};

} // namespace testenv
