// The operator's stop and the steps that hold it off: a stop asked for during such a step is
// refused, one asked for before it stays, and the window's listener hears each change once.

#include "platform/os/StopRequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

class StopRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        os::StopRequest::clear();
        m_previous = os::StopRequest::setStoppableListener([this](bool s) { m_heard.push_back(s); });
    }
    void TearDown() override
    {
        os::StopRequest::setStoppableListener(std::move(m_previous));
        os::StopRequest::clear();
    }
    std::vector<bool> m_heard;
    std::function<void(bool)> m_previous;
};

TEST_F(StopRequestTest, AStopDuringAHeldOffStepIsRefusedAndOneAskedBeforeStays)
{
    struct Case
    {
        const char* what;
        bool askedBefore;
        bool askedDuring;
        bool requestedDuring;
        bool requestedAfter;
    };
    const Case cases[] = {
        {"none", false, false, false, false},
        {"asked during the step", false, true, false, false},
        {"asked before the step", true, false, true, true},
        {"asked before and during", true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os::StopRequest::clear();
        m_heard.clear();
        if (c.askedBefore)
            os::StopRequest::request();
        std::optional<bool> during;
        {
            const os::UnstoppableStep step;
            EXPECT_FALSE(os::StopRequest::stoppable());
            if (c.askedDuring)
                os::StopRequest::request();
            during = os::StopRequest::requested();
        }
        EXPECT_TRUE(os::StopRequest::stoppable());
        EXPECT_EQ(*during, c.requestedDuring);
        EXPECT_EQ(os::StopRequest::requested(), c.requestedAfter);
        EXPECT_EQ(m_heard, (std::vector<bool>{false, true}));
    }
    // Once the step has ended a stop is taken again.
    os::StopRequest::clear();
    os::StopRequest::request();
    EXPECT_TRUE(os::StopRequest::requested());
}

TEST_F(StopRequestTest, NestedHeldOffStepsAreHeardOnceAndTheListenerComesBack)
{
    {
        const os::UnstoppableStep outer;
        {
            const os::UnstoppableStep inner;
        }
        EXPECT_FALSE(os::StopRequest::stoppable());
        os::StopRequest::request();
        EXPECT_FALSE(os::StopRequest::requested());
    }
    EXPECT_EQ(m_heard, (std::vector<bool>{false, true}));
    // A listener put in place for a while hands back the one it replaced.
    std::vector<bool> other;
    auto mine = os::StopRequest::setStoppableListener([&](bool s) { other.push_back(s); });
    {
        const os::UnstoppableStep step;
    }
    os::StopRequest::setStoppableListener(std::move(mine));
    {
        const os::UnstoppableStep step;
    }
    EXPECT_EQ(other, (std::vector<bool>{false, true}));
    EXPECT_EQ(m_heard, (std::vector<bool>{false, true, false, true}));
}

TEST(StopRequest, AStepThatCannotBeUndoneIgnoresAStopAndTellsTheWindow)
{
    os::StopRequest::clear();
    std::vector<bool> told;
    const auto before =
        os::StopRequest::setStoppableListener([&](bool stoppable) { told.push_back(stoppable); });
    EXPECT_TRUE(os::StopRequest::stoppable());
    {
        os::UnstoppableStep step;
        EXPECT_FALSE(os::StopRequest::stoppable());
        {
            // A nested one changes nothing the window sees.
            os::UnstoppableStep inner;
            os::StopRequest::request();
        }
        EXPECT_FALSE(os::StopRequest::stoppable());
        os::StopRequest::request();
        EXPECT_FALSE(os::StopRequest::requested());
    }
    EXPECT_TRUE(os::StopRequest::stoppable());
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
    // Afterwards a stop counts again.
    os::StopRequest::request();
    EXPECT_TRUE(os::StopRequest::requested());
    // One asked for before the step stays for the job to find.
    {
        os::UnstoppableStep step;
        EXPECT_TRUE(os::StopRequest::requested());
    }
    os::StopRequest::clear();
    os::StopRequest::setStoppableListener(before);
}

} // namespace
