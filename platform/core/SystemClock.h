// The real clocks.
#pragma once

#include "platform/core/Clock.h"

namespace cvii::platform {

// std::chrono::steady_clock, CLOCK_BOOTTIME and std::chrono::system_clock.
class SystemClock final : public Clock {
public:
    SteadyTime steadyNow() const override;
    ContinuousTime continuousNow() const override;
    WallTime wallNow() const override;
};

} // namespace cvii::platform
