/*
 * Shows how far a long operation has got. A ProgressWindowScope creates the window and publishes
 * it in formProcess3, then the caller reports its work through step(). Both let pending events
 * run, since the window could not repaint while the caller keeps the thread busy.
 */
#include "app/uformProcess.h"

#include "app/Resources.h"
#include "platform/ui/LiveWait.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QSvgRenderer>

#include <algorithm>

TformProcess3* formProcess3 = nullptr;

TformProcess3::TformProcess3(QWidget* owner) : QWidget(owner, Qt::Tool)
{
    setObjectName(QStringLiteral("formProcess3"));
    setFont(app::programFont());
    setWindowTitle(QStringLiteral("Feldolgozás..."));
    app::placeCentred(this, 304, 69);
    app::paintWhite(this);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(64, 64);
    QPixmap picture(64, 64);
    // A new pixmap holds undefined pixels, which would show through the unpainted parts of the
    // SVG.
    picture.fill(Qt::transparent);
    {
        // The block ends the painter before the label takes the pixmap.
        QPainter p(&picture);
        QSvgRenderer(QStringLiteral(":/images/progress.svg")).render(&p);
    }
    Image1->setPixmap(picture);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setFixedSize(221, 17);
    ProgressBar1->setTextVisible(false);
    lbelDarab = new QLabel(QStringLiteral("Adatok"), this);
    lbelDarab->setObjectName(QStringLiteral("lbelDarab"));

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(2, 2, 7, 2);
    layout->setHorizontalSpacing(10);
    layout->addWidget(Image1, 0, 0, 2, 1);
    layout->addWidget(ProgressBar1, 0, 1, Qt::AlignBottom);
    layout->addWidget(lbelDarab, 1, 1, Qt::AlignTop);
}

ProgressWindowScope::ProgressWindowScope(int total) : m_window(new TformProcess3), m_total(std::max(total, 0))
{
    formProcess3 = m_window;
    // A run without steps still gets a range, so the bar shows empty rather than busy.
    m_window->ProgressBar1->setRange(0, std::max(m_total, 1));
    m_window->ProgressBar1->setValue(0);
    m_window->show();
    ui::letEventsThrough();
}

ProgressWindowScope::~ProgressWindowScope()
{
    m_window->close();
    // A scope opened later may have stored its own window here, which must stay.
    if (formProcess3 == m_window)
        formProcess3 = nullptr;
    delete m_window;
}

void ProgressWindowScope::step(const QString& text)
{
    ++m_done;
    // Capped, so extra steps leave the bar full: with a total of 3, the fourth gives min(4, 3) =
    // 3, while done() returns 4.
    m_window->ProgressBar1->setValue(std::min(m_done, m_total));
    m_window->lbelDarab->setText(text);
    ui::letEventsThrough();
}
