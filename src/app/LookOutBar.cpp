#include "app/LookOutBar.h"

#include <QEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QVBoxLayout>

namespace {

constexpr int kButtonWidth = 92;
constexpr int kButtonHeight = 80;
constexpr int kIconSize = 48;
constexpr int kArrowSize = 16;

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
    g.area->hide();

    // Arrows over the column's corner, as the column does not fit when the bar is short.
    auto arrow = [&](Qt::ArrowType type, int delta) {
        auto* b = new QToolButton(g.area);
        b->setArrowType(type);
        b->setFixedSize(kArrowSize, kArrowSize);
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        QScrollBar* bar = g.area->verticalScrollBar();
        connect(b, &QToolButton::clicked, bar, [bar, delta] { bar->setValue(bar->value() + delta); });
        b->hide();
        return b;
    };
    g.up = arrow(Qt::UpArrow, -kButtonHeight / 2);
    g.down = arrow(Qt::DownArrow, kButtonHeight / 2);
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
    if (event->type() == QEvent::Resize)
        for (const Group& g : m_groups)
            if (g.area->viewport() == watched)
                updateArrows(g);
    return QWidget::eventFilter(watched, event);
}

void LookOutBar::updateArrows(const Group& g)
{
    const QScrollBar* bar = g.area->verticalScrollBar();
    const int x = g.area->width() - kArrowSize - 1;
    g.up->move(x, 1);
    g.down->move(x, g.area->height() - kArrowSize - 1);
    g.up->setVisible(bar->value() > bar->minimum());
    g.down->setVisible(bar->value() < bar->maximum());
    g.up->raise();
    g.down->raise();
}
