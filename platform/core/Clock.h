// The source of the current time, so that logic and timers can run against a clock a test moves by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace cvii::platform {

// Time since the machine started, counting the time it spent asleep (Linux's CLOCK_BOOTTIME): for waits that a
// suspended machine must not stretch, such as a pause that expires after some seconds.
struct ContinuousClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;
};

// Three clocks in one object: a monotonic one for intervals, deadlines and timers, the continuous one that also
// counts sleep, and the wall clock for times shown to people or written to files. Logic takes a Clock& and never
// reads std::chrono clocks itself.
class Clock {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using ContinuousTime = ContinuousClock::time_point;
    using WallTime = std::chrono::system_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock() = default;

    // Now on the monotonic clock: never goes backwards, unrelated to the calendar. Any thread.
    virtual SteadyTime steadyNow() const = 0;
    // Now on the continuous clock: never goes backwards and keeps counting while the machine sleeps. Any thread.
    virtual ContinuousTime continuousNow() const = 0;
    // Now on the calendar (UTC based); may jump when the system time is set. Any thread.
    virtual WallTime wallNow() const = 0;
};

} // namespace cvii::platform
