// A fixture for tests that run the real loop on the test's own thread, timed by the system clock.
#pragma once

#include <gtest/gtest.h>

#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"

namespace cvii::test {

class RealRunLoopTest : public ::testing::Test {
protected:
    platform::SystemClock clock_;
    platform::RunLoopMainQueue queue_{clock_};
};

} // namespace cvii::test
