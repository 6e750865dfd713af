#include "app/LookOutBar.h"

#include <QEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

constexpr int kButtonWidth = 92;
constexpr int kButtonHeight = 80;
constexpr int kIconSize = 48;
constexpr int kArrowSize = 16;
// One arrow click or one wheel notch moves the column by half a button.
constexpr int kScrollStep = kButtonHeight / 2;
constexpr int kWheelNotch = 120;

} // namespace

LookOutButton::LookOutButton(QWidget* parent) : QToolButton(parent)
{
    setFixedSize(kButtonWidth, kButtonHeight);
    setIconSize(QSize(kIconSize, kIconSize));
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
}

void LookOutButton::paintEvent(QPaintEvent*)
{
    // The tool button's own painting never wraps its text, and the captions are long.
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    opt.text.clear();
    opt.icon = QIcon();
    p.drawComplexControl(QStyle::CC_ToolButton, opt);
    const QRect iconRect((width() - kIconSize) / 2, 3, kIconSize, kIconSize);
    icon().paint(&p, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    const QRect textRect(2, iconRect.bottom() + 2, width() - 4, height() - iconRect.bottom() - 3);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text());
}

LookOutBar::LookOutBar(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
}

int LookOutBar::addGroup(const QString& objectName, const QString& caption)
{
    Group g;
    g.caption = new QPushButton(caption, this);
    g.caption->setObjectName(objectName);
    g.caption->setProperty("lookOutCaption", true);
    g.caption->setCheckable(true);
    g.caption->setFocusPolicy(Qt::NoFocus);

    g.area = new QScrollArea(this);
    g.area->setObjectName(objectName + QStringLiteral("Page"));
    g.area->setFrameShape(QFrame::NoFrame);
    g.area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    g.area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    g.area->setWidgetResizable(true);
    g.column = new QWidget;
    g.column->setObjectName(objectName + QStringLiteral("Buttons"));
    auto* column = new QVBoxLayout(g.column);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    column->addStretch();
    g.area->setWidget(g.column);
    g.area->viewport()->installEventFilter(this);
    // The wheel is taken wherever it turns over the group: a click on a disabled arrow and a
    // wheel turned over one arrive at the area itself.
    g.area->installEventFilter(this);
    g.column->installEventFilter(this);
    g.area->hide();

    // Arrows over the column's corner, as the column does not fit when the bar is short. While
    // the column overflows they stay in place and are disabled at an end rather than hidden,
    // so a click that was meant for one never falls on the button underneath.
    auto arrow = [&](Qt::ArrowType type, int delta, const QString& suffix) {
        auto* b = new QToolButton(g.area);
        b->setObjectName(objectName + suffix);
        b->setArrowType(type);
        b->setFixedSize(kArrowSize, kArrowSize);
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        QScrollBar* bar = g.area->verticalScrollBar();
        connect(b, &QToolButton::clicked, bar, [bar, delta] { bar->setValue(bar->value() + delta); });
        b->installEventFilter(this);
        b->hide();
        return b;
    };
    g.up = arrow(Qt::UpArrow, -kScrollStep, QStringLiteral("Up"));
    g.down = arrow(Qt::DownArrow, kScrollStep, QStringLiteral("Down"));
    QScrollBar* bar = g.area->verticalScrollBar();
    const int index = int(m_groups.size());
    connect(bar, &QScrollBar::rangeChanged, this, [this, index] { updateArrows(m_groups[index]); });
    connect(bar, &QScrollBar::valueChanged, this, [this, index] { updateArrows(m_groups[index]); });

    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addWidget(g.caption);
    layout->addWidget(g.area, 1);
    connect(g.caption, &QPushButton::clicked, this, [this, index] { setActiveGroup(index); });
    m_groups.push_back(g);
    if (m_active < 0)
        setActiveGroup(index);
    return index;
}

LookOutButton* LookOutBar::addButton(int group, const QString& objectName, const QString& caption,
                                     const QString& iconPath, const QString& hint)
{
    Group& g = m_groups.at(size_t(group));
    auto* b = new LookOutButton(g.column);
    b->setObjectName(objectName);
    b->setText(caption);
    b->setIcon(QIcon(iconPath));
    if (!hint.isEmpty())
        b->setToolTip(hint);
    b->installEventFilter(this);
    auto* column = static_cast<QVBoxLayout*>(g.column->layout());
    column->insertWidget(column->count() - 1, b, 0, Qt::AlignHCenter);
    g.buttons << b;
    return b;
}

void LookOutBar::setActiveGroup(int group)
{
    if (group < 0 || group >= groupCount())
        return;
    for (int i = 0; i < groupCount(); ++i) {
        m_groups[size_t(i)].area->setVisible(i == group);
        m_groups[size_t(i)].caption->setChecked(i == group);
    }
    if (m_active == group)
        return;
    // A group opens at its top, whatever it was scrolled to when it was folded.
    QScrollBar* bar = m_groups[size_t(group)].area->verticalScrollBar();
    bar->setValue(bar->minimum());
    m_wheelAngle = 0;
    m_active = group;
    emit activeGroupChanged(group);
}

QString LookOutBar::groupCaption(int group) const
{
    return m_groups.at(size_t(group)).caption->text();
}

int LookOutBar::groupOf(const QAbstractButton* button) const
{
    for (int i = 0; i < groupCount(); ++i)
        if (m_groups[size_t(i)].buttons.contains(button))
            return i;
    return -1;
}

QList<LookOutButton*> LookOutBar::buttons(int group) const
{
    return m_groups.at(size_t(group)).buttons;
}

bool LookOutBar::eventFilter(QObject* watched, QEvent* event)
{
    // Everything watched belongs to a group's area, and only the open group's can be under
    // the pointer.
    if (event->type() == QEvent::Wheel && m_active >= 0) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->angleDelta().y() == 0)
            return false;
        scrollByWheel(m_groups[size_t(m_active)], wheel->angleDelta().y());
        wheel->accept();
        return true;
    }
    if (event->type() == QEvent::Resize)
        for (const Group& g : m_groups)
            if (g.area->viewport() == watched)
                updateArrows(g);
    return QWidget::eventFilter(watched, event);
}

void LookOutBar::scrollByWheel(const Group& g, int angle)
{
    // Fine-grained wheels send parts of a notch; the parts add up instead of being lost.
    m_wheelAngle += angle;
    const int pixels = m_wheelAngle * kScrollStep / kWheelNotch;
    m_wheelAngle -= pixels * kWheelNotch / kScrollStep;
    QScrollBar* bar = g.area->verticalScrollBar();
    bar->setValue(bar->value() - pixels);
}

void LookOutBar::updateArrows(const Group& g)
{
    const QScrollBar* bar = g.area->verticalScrollBar();
    const int x = g.area->width() - kArrowSize - 1;
    g.up->move(x, 1);
    g.down->move(x, g.area->height() - kArrowSize - 1);
    const bool overflows = bar->maximum() > bar->minimum();
    g.up->setVisible(overflows);
    g.down->setVisible(overflows);
    g.up->setEnabled(bar->value() > bar->minimum());
    g.down->setEnabled(bar->value() < bar->maximum());
    g.up->raise();
    g.down->raise();
}
