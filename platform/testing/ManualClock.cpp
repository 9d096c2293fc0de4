/*
 * Holds three times, steady, continuous and wall, behind one mutex, so a reader on another thread
 * never sees a single time half changed. The steady and continuous times only move forward, while
 * the wall time can be set to anything.
 */
#include "platform/testing/ManualClock.h"

namespace cvii::platform {

namespace {

// 2026-01-01T00:00:00Z.
constexpr std::chrono::seconds kDefaultWallStart{1767225600};

} // namespace

ManualClock::ManualClock()
    : ManualClock(SteadyTime(std::chrono::hours(1)), WallTime(kDefaultWallStart))
{
}

ManualClock::ManualClock(SteadyTime steadyStart, WallTime wallStart)
    : steady_(steadyStart)
    , continuous_(steadyStart.time_since_epoch())
    , wall_(wallStart)
{
}

Clock::SteadyTime ManualClock::steadyNow() const
{
    const std::lock_guard lock(mutex_);
    return steady_;
}

Clock::ContinuousTime ManualClock::continuousNow() const
{
    const std::lock_guard lock(mutex_);
    return continuous_;
}

Clock::WallTime ManualClock::wallNow() const
{
    const std::lock_guard lock(mutex_);
    return wall_;
}

void ManualClock::advance(Duration duration)
{
    if (duration <= Duration::zero()) {
        return;
    }
    const std::lock_guard lock(mutex_);
    steady_ += duration;
    continuous_ += duration;
    // The cast drops what is smaller than one tick of the wall clock, should its tick be the
    // coarser.
    wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
}

void ManualClock::sleep(Duration duration)
{
    if (duration <= Duration::zero()) {
        return;
    }
    const std::lock_guard lock(mutex_);
    continuous_ += duration;
    wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
}

void ManualClock::advanceTo(SteadyTime time)
{
    const std::lock_guard lock(mutex_);
    // Compared under the lock, so no other thread can move the clock between the test and the
    // step.
    if (time > steady_) {
        // The differences must be taken before steady_ is overwritten; afterwards they would be
        // zero.
        wall_ += std::chrono::duration_cast<WallTime::duration>(time - steady_);
        continuous_ += time - steady_;
        steady_ = time;
    }
}

void ManualClock::setWallNow(WallTime time)
{
    const std::lock_guard lock(mutex_);
    wall_ = time;
}

} // namespace cvii::platform
