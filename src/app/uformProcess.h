#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

/// The progress window "Feldolgozás...": a picture, a bar and a label under it.
class TformProcess3 final : public QWidget
{
    Q_OBJECT

public:
    explicit TformProcess3(QWidget* owner = nullptr);

    QLabel* Image1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* lbelDarab = nullptr;
};

/// The progress window while an operation shows it; empty otherwise.
extern TformProcess3* formProcess3;

/// Shows a fresh progress window for one run of `total` steps: stored in `formProcess3` while
/// the scope lives, closed, destroyed and emptied when it ends, also by an exception.
class ProgressWindowScope final
{
public:
    /// Creates the window without an owner, with the bar at 0 of `total`, and shows it.
    explicit ProgressWindowScope(int total);
    ~ProgressWindowScope();
    ProgressWindowScope(const ProgressWindowScope&) = delete;
    ProgressWindowScope& operator=(const ProgressWindowScope&) = delete;

    /// One step done: the bar advances by one, the label shows `text`, pending events run.
    void step(const QString& text);
    int done() const { return m_done; }
    TformProcess3* window() const { return m_window; }

private:
    TformProcess3* m_window;
    int m_total;
    int m_done = 0;
};
