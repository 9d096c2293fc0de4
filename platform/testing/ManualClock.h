// A clock that moves only when a test moves it.
#pragma once

#include <mutex>

#include "platform/core/Clock.h"

namespace cvii::platform {

// The clocks stand still until advance() moves them together; the wall clock can also be set on its own (as
// when the system time is changed). Thread-safe.
class ManualClock final : public Clock {
public:
    // Starts at steady time `steadyStart` (default: one hour after the steady clock's epoch) and wall time
    // `wallStart` (default: 2026-01-01T00:00:00Z).
    ManualClock();
    ManualClock(SteadyTime steadyStart, WallTime wallStart);

    SteadyTime steadyNow() const override;
    ContinuousTime continuousNow() const override;
    WallTime wallNow() const override;

    // Moves both clocks forward by `duration` (a negative duration counts as zero).
    void advance(Duration duration);
    // Moves both clocks forward so that steadyNow() is `time`; does nothing when `time` is not later.
    void advanceTo(SteadyTime time);
    // The machine sleeps for `duration`: the continuous and wall clocks move on, the steady clock does not (and no
    // timer of a queue on this clock comes due).
    void sleep(Duration duration);
    // Sets the wall clock alone, forwards or backwards.
    void setWallNow(WallTime time);

private:
    mutable std::mutex mutex_;
    SteadyTime steady_;
    ContinuousTime continuous_;
    WallTime wall_;
};

} // namespace cvii::platform
