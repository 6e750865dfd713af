// The counter window and the progress window: shown for one operation, emptied and destroyed
// at its end, also when it fails.

#include "app/uProcess.h"
#include "app/uformProcess.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include <stdexcept>

namespace {

// Exercises the two scope objects that own the progress windows: ProcessCounterScope puts its
// window in the global formProcess, ProgressWindowScope in formProcess3. The tests open a scope in
// an inner block, reach the window through the global while the block lasts, and afterwards expect
// the global to be null and the window destroyed. A QPointer copied from the global inside the
// block proves the destruction, since it turns null by itself once its object is deleted.
TEST(ProgressWindows, CounterWindowLivesForItsOperation)
{
    // Declared outside the block, so owner is still alive when the window's destruction is
    // checked; the deletion cannot come from Qt removing a parent's children.
    QWidget owner;
    QPointer<TformProcess> seen;
    {
        ProcessCounterScope counter(&owner);
        seen = formProcess;
        ASSERT_NE(formProcess, nullptr);
        EXPECT_EQ(counter.window(), formProcess);
        EXPECT_TRUE(formProcess->isVisible());
        EXPECT_EQ(formProcess->windowTitle(), QStringLiteral("Folyamat"));
        EXPECT_EQ(formProcess->size(), QSize(286, 46));
        EXPECT_TRUE(formProcess->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Qt's window types share bits, so the type is masked out and compared as a whole; testing
        // a single flag could also match another type.
        EXPECT_EQ(formProcess->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        EXPECT_EQ(formProcess->parentWidget(), &owner);
        auto* label = formProcess->findChild<QLabel*>(QStringLiteral("lbelDarab"));
        ASSERT_EQ(label, formProcess->lbelDarab);
        EXPECT_EQ(label->text(), QStringLiteral("0"));
        counter.setText(QStringLiteral("12 / 40"));
        EXPECT_EQ(label->text(), QStringLiteral("12 / 40"));
        // Closed by its frame it only hides; the operation keeps updating it.
        formProcess->close();
        counter.setText(QStringLiteral("13 / 40"));
        // Had close() deleted the window, seen would be null here and differ from a global still
        // holding the old address.
        EXPECT_EQ(formProcess, seen.data());
    }
    EXPECT_EQ(formProcess, nullptr);
    EXPECT_TRUE(seen.isNull());
}

TEST(ProgressWindows, ProgressBarFillsInProportionToTheSteps)
{
    QPointer<TformProcess3> seen;
    {
        ProgressWindowScope progress(4);
        seen = formProcess3;
        ASSERT_NE(formProcess3, nullptr);
        EXPECT_TRUE(formProcess3->isVisible());
        // With no parent, Qt's ownership tree never deletes this window, so the scope has to.
        EXPECT_EQ(formProcess3->parentWidget(), nullptr);
        EXPECT_EQ(formProcess3->windowTitle(), QStringLiteral("Feldolgozás..."));
        EXPECT_EQ(formProcess3->size(), QSize(304, 69));
        EXPECT_FALSE(formProcess3->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(formProcess3->palette().color(QPalette::Window), QColor(Qt::white));
        auto* image = formProcess3->findChild<QLabel*>(QStringLiteral("Image1"));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->size(), QSize(64, 64));
        EXPECT_FALSE(image->pixmap().isNull());
        auto* bar = formProcess3->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->size(), QSize(221, 17));
        EXPECT_EQ(bar->orientation(), Qt::Horizontal);
        EXPECT_EQ(formProcess3->lbelDarab->text(), QStringLiteral("Adatok"));
        EXPECT_EQ(bar->value(), 0);
        for (int i = 1; i <= 4; ++i) {
            progress.step(QStringLiteral("%1. sor").arg(i));
            // Compares the filled share and not the raw value, so the bar may use whatever range
            // it likes: after step 1 of 4 the share must be 0.25. The cast to double prevents an
            // integer division, which would give 0 until the last step.
            EXPECT_DOUBLE_EQ(double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum()),
                             i / 4.0);
            EXPECT_EQ(formProcess3->lbelDarab->text(), QStringLiteral("%1. sor").arg(i));
        }
    }
    EXPECT_EQ(formProcess3, nullptr);
    EXPECT_TRUE(seen.isNull());
}

TEST(ProgressWindows, RunOverZeroStepsShowsAndDestroysTheWindow)
{
    QPointer<TformProcess3> seen;
    bool shown = false;
    {
        ProgressWindowScope progress(0);
        seen = formProcess3;
        shown = formProcess3 && formProcess3->isVisible();
        EXPECT_EQ(formProcess3->ProgressBar1->value(), formProcess3->ProgressBar1->minimum());
        // An empty range would make the bar a busy indicator.
        EXPECT_LT(formProcess3->ProgressBar1->minimum(), formProcess3->ProgressBar1->maximum());
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(formProcess3, nullptr);
    EXPECT_TRUE(seen.isNull());
}

TEST(ProgressWindows, AFailingOperationStillDestroysItsWindow)
{
    QPointer<TformProcess> counterSeen;
    QPointer<TformProcess3> progressSeen;
    bool bothShown = true;
    // The throw leaves the block without any closing call, so only the scope's destructor, run
    // while the stack unwinds, can remove the window.
    EXPECT_THROW(
        {
            ProcessCounterScope counter;
            counterSeen = formProcess;
            bothShown = bothShown && formProcess && formProcess->isVisible();
            counter.setText(QStringLiteral("1"));
            throw std::runtime_error("counted operation failed");
        },
        std::runtime_error);
    EXPECT_THROW(
        {
            ProgressWindowScope progress(3);
            progressSeen = formProcess3;
            bothShown = bothShown && formProcess3 && formProcess3->isVisible();
            progress.step(QStringLiteral("1"));
            throw std::runtime_error("export failed");
        },
        std::runtime_error);
    EXPECT_TRUE(bothShown);
    EXPECT_EQ(formProcess, nullptr);
    EXPECT_EQ(formProcess3, nullptr);
    EXPECT_TRUE(counterSeen.isNull());
    EXPECT_TRUE(progressSeen.isNull());
}

} // namespace
