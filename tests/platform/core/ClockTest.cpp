/*
 * Checks a clock that a test moves by hand and one that reads the system. The manual cases take a
 * starting reading of the steady and continuous clocks and compare differences, while wall time is
 * compared with absolute values counted from a known start. The system cases allow a second of
 * slack where two different clocks are set against each other, or where the wall clock may be
 * adjusted during the test.
 */
#include <gtest/gtest.h>

#include "platform/core/SystemClock.h"
#include "platform/testing/ManualClock.h"

namespace cvii::platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, StandsStillUntilAdvanced)
{
    ManualClock clock;
    const auto steady = clock.steadyNow();
    // 2026-01-01T00:00:00Z.
    EXPECT_EQ(clock.wallNow(), Clock::WallTime(std::chrono::seconds(1767225600)));
    EXPECT_EQ(clock.steadyNow(), steady);

    clock.advance(2s);
    EXPECT_EQ(clock.steadyNow() - steady, 2s);
    EXPECT_EQ(clock.wallNow(), Clock::WallTime(std::chrono::seconds(1767225602)));
}

TEST(ManualClock, TheContinuousClockAlsoCountsSleep)
{
    ManualClock clock;
    const auto steady = clock.steadyNow();
    const auto continuous = clock.continuousNow();
    clock.advance(2s);
    clock.sleep(10s);
    // The target is an absolute steady time, read after the sleep. Steady time gains 2 + 1 = 3 s,
    // while the continuous and wall clocks also take in the 10 s asleep and gain 13 s.
    clock.advanceTo(clock.steadyNow() + 1s);
    EXPECT_EQ(clock.steadyNow() - steady, 3s);
    EXPECT_EQ(clock.continuousNow() - continuous, 13s);
    EXPECT_EQ(clock.wallNow(), Clock::WallTime(std::chrono::seconds(1767225613)));
}

TEST(SystemClock, TheContinuousClockRunsAndIsNeverBehindTheSteadyOne)
{
    SystemClock clock;
    const auto continuous = clock.continuousNow();
    const auto steady = clock.steadyNow();
    // CLOCK_BOOTTIME counts everything CLOCK_MONOTONIC does, and the time asleep besides.
    EXPECT_GE(continuous.time_since_epoch(), steady.time_since_epoch() - 1s);
    EXPECT_GE(clock.continuousNow(), continuous);
}

TEST(ManualClock, NeverMovesSteadyTimeBackwards)
{
    ManualClock clock;
    const auto start = clock.steadyNow();
    clock.advance(-5s);
    // A negative step and a target already past both leave steady time where it was.
    clock.advanceTo(start - 1s);
    EXPECT_EQ(clock.steadyNow(), start);

    clock.advanceTo(start + 250ms);
    EXPECT_EQ(clock.steadyNow(), start + 250ms);
    // Exactly 250 ms past the start, so the refused moves did not shift wall time either.
    EXPECT_EQ(clock.wallNow(), Clock::WallTime(std::chrono::milliseconds(1767225600250)));
}

TEST(ManualClock, SetsWallTimeAlone)
{
    ManualClock clock;
    const auto steady = clock.steadyNow();
    clock.setWallNow(Clock::WallTime(std::chrono::seconds(1000)));
    EXPECT_EQ(clock.wallNow(), Clock::WallTime(std::chrono::seconds(1000)));
    EXPECT_EQ(clock.steadyNow(), steady);
}

TEST(SystemClock, FollowsTheSystemClocks)
{
    const SystemClock clock;
    const auto steadyBefore = std::chrono::steady_clock::now();
    const auto wallBefore = std::chrono::system_clock::now();
    const auto steady = clock.steadyNow();
    const auto wall = clock.wallNow();
    EXPECT_GE(steady, steadyBefore);
    EXPECT_GE(wall, wallBefore - 1s); // the wall clock may be set meanwhile, but not by much
    EXPECT_LE(wall, std::chrono::system_clock::now() + 1s);
    EXPECT_GE(clock.steadyNow(), steady);
}

} // namespace
} // namespace cvii::platform
