// The navigation bar on its own, in a window too short for its groups: the scroll arrows, the
// wheel, and where a group starts when it is opened.

#include "app/LookOutBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

namespace {

class LookOutBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const int counts[] = {7, 5};
        for (int g = 0; g < 2; ++g) {
            const int group =
                m_bar.addGroup(QStringLiteral("group%1").arg(g), QStringLiteral("Csoport %1").arg(g));
            for (int i = 0; i < counts[g]; ++i) {
                LookOutButton* b = m_bar.addButton(group, QStringLiteral("b%1_%2").arg(g).arg(i),
                                                   QStringLiteral("Gomb %1").arg(i), QString());
                QObject::connect(b, &LookOutButton::clicked, [this, b] { m_clicked << b->objectName(); });
            }
        }
        // Room for about two and a half buttons: both groups overflow.
        m_bar.resize(97, 260);
        m_bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_bar));
        ASSERT_GT(bar(0)->maximum(), 0);
        ASSERT_EQ(bar(0)->value(), 0);
    }

    QScrollArea* area(int group) const
    {
        return m_bar.findChild<QScrollArea*>(QStringLiteral("group%1Page").arg(group));
    }
    QScrollBar* bar(int group) const { return area(group)->verticalScrollBar(); }
    QToolButton* arrow(int group, Qt::ArrowType type) const
    {
        for (QToolButton* b : area(group)->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
            if (b->arrowType() == type)
                return b;
        return nullptr;
    }
    // A click the way a user's arrives: at a point of the window, taken by whatever is there.
    void clickAt(const QPoint& inBar) { QTest::mouseClick(m_bar.windowHandle(), Qt::LeftButton, {}, inBar); }
    QPoint centreInBar(const QWidget* w) const { return w->mapTo(&m_bar, w->rect().center()); }
    void wheelAt(const QPoint& inBar, int delta)
    {
        QWidget* target = m_bar.childAt(inBar);
        ASSERT_NE(target, nullptr);
        QWheelEvent e(target->mapFrom(&m_bar, QPointF(inBar)), m_bar.mapToGlobal(QPointF(inBar)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
    }

    LookOutBar m_bar;
    QStringList m_clicked;
};

TEST_F(LookOutBarTest, ClickWhereAnArrowWasAtTheEndTriggersNothing)
{
    struct Case
    {
        const char* name;
        Qt::ArrowType type;
        int start; // where the scroll stands before the arrow is clicked
    };
    const Case cases[] = {
        {"down arrow to the bottom", Qt::DownArrow, 0},
        {"up arrow to the top", Qt::UpArrow, -1}, // -1: from the bottom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar(0)->setValue(c.start < 0 ? bar(0)->maximum() : c.start);
        QToolButton* a = arrow(0, c.type);
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(a->isVisible());
        ASSERT_TRUE(a->isEnabled());
        const QPoint at = centreInBar(a);
        const int end = c.type == Qt::DownArrow ? bar(0)->maximum() : bar(0)->minimum();
        for (int i = 0; i < 50 && bar(0)->value() != end; ++i)
            clickAt(at);
        ASSERT_EQ(bar(0)->value(), end);
        EXPECT_TRUE(m_clicked.isEmpty()) << m_clicked.join(u' ').toStdString();

        // The user clicks on where the arrow was, once more and twice more.
        clickAt(at);
        clickAt(at);
        EXPECT_TRUE(m_clicked.isEmpty()) << m_clicked.join(u' ').toStdString();
        EXPECT_EQ(bar(0)->value(), end);
        // The arrow stays where it was, only unusable; the other arrow is usable.
        EXPECT_TRUE(a->isVisible());
        EXPECT_FALSE(a->isEnabled());
        QToolButton* other = arrow(0, c.type == Qt::DownArrow ? Qt::UpArrow : Qt::DownArrow);
        EXPECT_TRUE(other->isVisible() && other->isEnabled());
        m_clicked.clear();
    }
    // Away from the arrows the buttons still answer.
    const LookOutButton* first = m_bar.buttons(0).first();
    clickAt(centreInBar(first) - QPoint(20, 0));
    EXPECT_EQ(m_clicked, QStringList{first->objectName()});
}

TEST_F(LookOutBarTest, WheelScrollsTheOpenGroup)
{
    const QPoint overButton = centreInBar(m_bar.buttons(0).first()) - QPoint(20, 0);
    wheelAt(overButton, -120); // away from the user: further down the column
    const int down = bar(0)->value();
    EXPECT_GT(down, 0);
    for (int i = 0; i < 20; ++i)
        wheelAt(overButton, -120);
    EXPECT_EQ(bar(0)->value(), bar(0)->maximum());
    EXPECT_FALSE(arrow(0, Qt::DownArrow)->isEnabled());
    for (int i = 0; i < 20; ++i)
        wheelAt(overButton, 120);
    EXPECT_EQ(bar(0)->value(), 0);
    EXPECT_FALSE(arrow(0, Qt::UpArrow)->isEnabled());

    // Over an arrow the wheel scrolls as well.
    wheelAt(centreInBar(arrow(0, Qt::DownArrow)), -120);
    EXPECT_GT(bar(0)->value(), 0);
    EXPECT_TRUE(m_clicked.isEmpty());
}

TEST_F(LookOutBarTest, OpeningAGroupStartsAtItsTop)
{
    bar(0)->setValue(bar(0)->maximum());
    clickAt(centreInBar(m_bar.findChild<QPushButton*>(QStringLiteral("group1"))));
    ASSERT_EQ(m_bar.activeGroup(), 1);
    EXPECT_EQ(bar(1)->value(), 0);
    EXPECT_TRUE(m_bar.buttons(1).first()->isVisible());
    bar(1)->setValue(bar(1)->maximum());

    clickAt(centreInBar(m_bar.findChild<QPushButton*>(QStringLiteral("group0"))));
    ASSERT_EQ(m_bar.activeGroup(), 0);
    EXPECT_EQ(bar(0)->value(), 0);
    EXPECT_FALSE(arrow(0, Qt::UpArrow)->isEnabled());
    EXPECT_TRUE(arrow(0, Qt::DownArrow)->isEnabled());

    m_bar.setActiveGroup(1);
    EXPECT_EQ(bar(1)->value(), 0);
    EXPECT_TRUE(m_clicked.isEmpty());
}

TEST_F(LookOutBarTest, GroupThatFitsShowsNoArrows)
{
    m_bar.resize(97, 800);
    QApplication::processEvents();
    ASSERT_EQ(bar(0)->maximum(), 0);
    EXPECT_FALSE(arrow(0, Qt::UpArrow)->isVisible());
    EXPECT_FALSE(arrow(0, Qt::DownArrow)->isVisible());
}

} // namespace
