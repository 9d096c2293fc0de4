/*
 * Reads the platform's clocks afresh on each call and keeps no state.
 */
#include "platform/core/SystemClock.h"

#include <ctime>

namespace cvii::platform {

Clock::SteadyTime SystemClock::steadyNow() const
{
    return std::chrono::steady_clock::now();
}

Clock::ContinuousTime SystemClock::continuousNow() const
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    // With tv_sec 5 and tv_nsec 20 the sum is 5,000,000,020 ns.
    return ContinuousTime(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

Clock::WallTime SystemClock::wallNow() const
{
    return std::chrono::system_clock::now();
}

} // namespace cvii::platform
