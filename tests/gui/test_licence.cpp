// The warning window on its own: its text, the box that gates "Tovább", and "Mégsem".

#include "app/Termination.h"
#include "app/uformLicence.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Shows the warning window alone and works it with simulated mouse clicks and keys. Ticking the
// box drives bAgree and the "Tovább" button together; "Tovább" then closes the window as accepted,
// while "Mégsem" closes it as rejected and asks for the program's end. That request goes through
// state shared by the whole program, so SetUp resets it and installs a counting hook, and TearDown
// undoes both. SetUp also waits until the window is exposed before a test sends it input.
class LicenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app::resetTermination();
        app::setTerminationHook([this] { ++m_terminations; });
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }
    void TearDown() override
    {
        // The hook captures this fixture, so it has to go before the fixture is destroyed.
        app::setTerminationHook({});
        app::resetTermination();
    }
    QCheckBox* box() const { return m_window.findChild<QCheckBox*>(QStringLiteral("chbxAgree")); }
    QPushButton* tovabb() const { return m_window.findChild<QPushButton*>(QStringLiteral("btnTovabb")); }
    QPushButton* megsem() const { return m_window.findChild<QPushButton*>(QStringLiteral("btnMegsem")); }

    TformLicence m_window;
    int m_terminations = 0;
};

TEST_F(LicenceTest, ShowsTheWarningUntickedWithTovabbDisabled)
{
    EXPECT_EQ(m_window.windowTitle(), QStringLiteral("Figyelmeztetés"));
    EXPECT_EQ(m_window.size(), QSize(546, 220));
    const Qt::WindowFlags flags = m_window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // Window types share bits, so the masked value is compared whole: Qt::SplashScreen contains
    // all the bits of Qt::Tool and would pass a testFlag check.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinMaxButtonsHint));
    EXPECT_EQ(m_window.palette().color(QPalette::Window), QColor(Qt::white));

    auto* memo = m_window.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
    ASSERT_NE(memo, nullptr);
    EXPECT_TRUE(memo->isReadOnly());
    const QStringList expected{
        QStringLiteral("Figyelmeztetés!"),
        QStringLiteral("Ez a program olyan hozzáférést és funkciókat biztosít a Kovador adatbázisához, mely "
                       "szakszerűtlen "),
        QStringLiteral("használat esetén maradandó és visszafordíthatatlan károkozásra képes."),
        QString(),
        QStringLiteral("Felelősség kizárása"),
        QStringLiteral("A ") + QString::fromUtf8(kMakerCompany) +
            QStringLiteral(
                " kizár minden felelősségvállalást és elutasít minden kártérítési igényt, mely a program "),
        QStringLiteral("használatából ered."),
    };
    // Blank line and trailing spaces count: the text is split at its line ends and must give the
    // same seven entries in the same order.
    EXPECT_EQ(memo->toPlainText().split(QLatin1Char('\n')), expected);
    // The expected text above is built from the same constant, so a blank one would still match
    // there; this check catches it.
    EXPECT_FALSE(QString::fromUtf8(kMakerCompany).trimmed().isEmpty());

    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->text(), QStringLiteral("Megértettem és elfogadom a felhasználási feltételeket "));
    EXPECT_FALSE(box()->isChecked());
    EXPECT_FALSE(m_window.bAgree);
    EXPECT_EQ(tovabb()->text(), QStringLiteral("Tovább"));
    EXPECT_FALSE(tovabb()->isEnabled());
    EXPECT_EQ(megsem()->text(), QStringLiteral("Mégsem"));
    // "Mégsem" stands to the right of "Tovább" without overlapping it.
    EXPECT_GT(megsem()->geometry().left(), tovabb()->geometry().right());
}

TEST_F(LicenceTest, TovabbFollowsTheBoxThroughEveryClick)
{
    for (int click = 1; click <= 5; ++click) {
        QTest::mouseClick(box(), Qt::LeftButton);
        // The box starts unticked, so odd clicks tick it and even ones clear it: click 1 gives
        // true, click 2 false.
        const bool ticked = click % 2 == 1;
        EXPECT_EQ(box()->isChecked(), ticked) << click;
        EXPECT_EQ(m_window.bAgree, ticked) << click;
        EXPECT_EQ(tovabb()->isEnabled(), ticked) << click;
    }
    // A box ticked by the program counts the same.
    box()->setChecked(true);
    EXPECT_TRUE(m_window.bAgree);
    EXPECT_TRUE(tovabb()->isEnabled());
}

TEST_F(LicenceTest, TovabbClosesAcceptedWithoutEndingTheProgram)
{
    QTest::mouseClick(box(), Qt::LeftButton);
    QTest::mouseClick(tovabb(), Qt::LeftButton);
    EXPECT_FALSE(m_window.isVisible());
    EXPECT_EQ(m_window.result(), QDialog::Accepted);
    EXPECT_TRUE(m_window.bAgree);
    // Accepting must touch neither the hook's count nor the request flag.
    EXPECT_EQ(m_terminations, 0);
    EXPECT_FALSE(app::terminationRequested());
}

TEST_F(LicenceTest, MegsemEndsTheProgramTickedOrNot)
{
    for (const bool tick : {false, true}) {
        SCOPED_TRACE(tick ? "ticked" : "unticked");
        // The previous round left the request set, the count at 1 and the window hidden, so all
        // three are put back before the next press.
        app::resetTermination();
        m_terminations = 0;
        m_window.show();
        // Clicks only when the state differs: the first round finds the box unticked and leaves
        // it, the second ticks it.
        if (box()->isChecked() != tick)
            QTest::mouseClick(box(), Qt::LeftButton);
        QTest::mouseClick(megsem(), Qt::LeftButton);
        EXPECT_FALSE(m_window.isVisible());
        EXPECT_EQ(m_window.result(), QDialog::Rejected);
        EXPECT_EQ(m_terminations, 1);
        EXPECT_TRUE(app::terminationRequested());
    }
}

TEST_F(LicenceTest, EscapeDoesNotCloseTheWindow)
{
    QTest::mouseClick(box(), Qt::LeftButton);
    // A QDialog rejects itself on Escape by default; this window must stay open and not end the
    // program, even with the box ticked.
    QTest::keyClick(&m_window, Qt::Key_Escape);
    EXPECT_TRUE(m_window.isVisible());
    EXPECT_EQ(m_terminations, 0);
}

} // namespace
