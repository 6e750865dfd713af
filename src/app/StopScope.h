#pragma once

#include "platform/os/StopRequest.h"

#include <QPointer>
#include <QPushButton>

#include <functional>
#include <utility>

/// While a job that can be stopped runs: its page's stop button is enabled (none for a job
/// that only Esc stops) except during a step that cannot be stopped (os::StopHeldOff), and the
/// job starts and leaves with no stop pending. Scopes nest.
class StopScope final
{
public:
    /// `depth` counts the scopes alive (the owner's "Esc stops something" state).
    StopScope(QPushButton* button, int& depth) : m_button(button), m_depth(depth)
    {
        if (m_depth++ == 0)
            os::StopRequest::clear();
        if (m_button) {
            m_wasEnabled = m_button->isEnabled();
            m_button->setEnabled(!os::StopRequest::heldOff());
            m_listens = true;
            QPointer<QPushButton> button = m_button;
            m_outerListener = os::StopRequest::exchangeOnStoppableChanged([button](bool stoppable) {
                if (button)
                    button->setEnabled(stoppable);
            });
        }
    }
    ~StopScope()
    {
        if (m_listens)
            os::StopRequest::exchangeOnStoppableChanged(std::move(m_outerListener));
        if (m_button)
            m_button->setEnabled(m_wasEnabled);
        // A stop asked for as the job ended must not stop the next one.
        if (--m_depth == 0)
            os::StopRequest::clear();
    }
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    QPointer<QPushButton> m_button;
    int& m_depth;
    bool m_wasEnabled = false;
    bool m_listens = false;
    std::function<void(bool)> m_outerListener;
};
