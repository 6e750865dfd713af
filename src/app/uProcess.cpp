/*
 * Shows a small counter window while a long operation runs. ProcessCounterScope creates the window
 * and publishes it in formProcess, setText changes its label, and the destructor takes both away.
 * Showing and changing it let events through, since otherwise nothing would be painted until the
 * operation returned to the event loop.
 */
#include "app/uProcess.h"

#include "app/Resources.h"
#include "platform/ui/LiveWait.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>

TformProcess* formProcess = nullptr;

TformProcess::TformProcess(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("formProcess"));
    setFont(app::programFont());
    setWindowTitle(QStringLiteral("Folyamat"));
    app::placeCentred(this, 286, 46);
    lbelDarab = new QLabel(QStringLiteral("0"), this);
    lbelDarab->setObjectName(QStringLiteral("lbelDarab"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(lbelDarab);
}

ProcessCounterScope::ProcessCounterScope(QWidget* owner) : m_window(new TformProcess(owner))
{
    formProcess = m_window;
    m_window->show();
    ui::letEventsThrough();
}

ProcessCounterScope::~ProcessCounterScope()
{
    // A scope opened later may have put its own window here, so only this scope's pointer is
    // emptied.
    if (formProcess == m_window)
        formProcess = nullptr;
    // The owner must outlive the scope: as Qt parent it would delete the window too.
    delete m_window;
}

void ProcessCounterScope::setText(const QString& text)
{
    m_window->lbelDarab->setText(text);
    ui::letEventsThrough();
}
