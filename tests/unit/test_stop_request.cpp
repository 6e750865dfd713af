// The program-wide stop request and the steps during which nothing may stop the job.

#include "platform/os/StopRequest.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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
