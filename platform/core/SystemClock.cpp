#include "platform/core/SystemClock.h"

namespace cvii::platform {

Clock::SteadyTime SystemClock::steadyNow() const
{
    return std::chrono::steady_clock::now();
}

Clock::WallTime SystemClock::wallNow() const
{
    return std::chrono::system_clock::now();
}

} // namespace cvii::platform
