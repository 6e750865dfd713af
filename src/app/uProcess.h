#pragma once

#include <QWidget>

class QLabel;

/// The counter window "Folyamat": one label that a long operation sets to its progress.
class TformProcess final : public QWidget
{
    Q_OBJECT

public:
    explicit TformProcess(QWidget* owner = nullptr);

    QLabel* lbelDarab = nullptr;
};

/// The counter window while an operation shows it; empty otherwise.
extern TformProcess* formProcess;

/// Shows a fresh counter window for the length of one operation: stored in `formProcess`
/// while the scope lives, destroyed and emptied when it ends, also by an exception.
class ProcessCounterScope final
{
public:
    /// Creates the window owned by `owner`, stores it and shows it (not modal).
    explicit ProcessCounterScope(QWidget* owner = nullptr);
    ~ProcessCounterScope();
    ProcessCounterScope(const ProcessCounterScope&) = delete;
    ProcessCounterScope& operator=(const ProcessCounterScope&) = delete;

    /// Shows `text` in the counter and lets pending events through so the window repaints.
    void setText(const QString& text);
    TformProcess* window() const { return m_window; }

private:
    TformProcess* m_window;
};
