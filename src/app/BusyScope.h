#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <utility>

/// Disables the controls that start operations while one runs, and gives each its own
/// state back when the scope ends, also by an exception. Scopes nest.
class BusyScope final
{
public:
    /// `depth` counts the scopes alive (the owner's "an operation runs" state).
    BusyScope(const QList<QWidget*>& controls, int& depth) : m_depth(depth)
    {
        ++m_depth;
        for (QWidget* w : controls) {
            // The control's own state, not one inherited from a disabled parent.
            m_saved.append({QPointer<QWidget>(w), !w->testAttribute(Qt::WA_ForceDisabled)});
            w->setEnabled(false);
        }
    }
    ~BusyScope()
    {
        for (const auto& [w, enabled] : m_saved)
            if (w)
                w->setEnabled(enabled);
        --m_depth;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    QList<std::pair<QPointer<QWidget>, bool>> m_saved;
    int& m_depth;
};
