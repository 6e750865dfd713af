#pragma once

#include "platform/os/StopRequest.h"

#include <QPointer>
#include <QPushButton>

/// While a job that can be stopped runs: its page's stop button is enabled (none for a job
/// that only Esc stops), and the job starts and leaves with no stop pending. Scopes nest.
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
            m_button->setEnabled(true);
        }
    }
    ~StopScope()
    {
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
};
