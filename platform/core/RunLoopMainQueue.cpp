#include "platform/core/RunLoopMainQueue.h"

#include <algorithm>
#include <cassert>

#include "platform/core/RunLoopCore.h"

namespace cvii::platform {

namespace {

// The longest single sleep; the loop then looks again. Keeps the wait's arithmetic far from overflow.
constexpr MainQueue::Duration kLongestWait = std::chrono::hours(1);

} // namespace

RunLoopMainQueue::RunLoopMainQueue(const Clock& clock)
    : clock_(clock)
    , owner_(std::this_thread::get_id())
    , core_(std::make_unique<internal::RunLoopCore>())
{
}

RunLoopMainQueue::~RunLoopMainQueue() = default;

void RunLoopMainQueue::post(Task task, RunLoopModes modes)
{
    core_->post(std::move(task), modes);
}

TimerId RunLoopMainQueue::addTimer(Duration interval, TimerRepeat repeat, RunLoopModes modes, Task task)
{
    assert(isMainThread());
    return core_->addTimer(clock_.steadyNow(), interval, repeat, modes, std::move(task));
}

bool RunLoopMainQueue::cancelTimer(TimerId id)
{
    assert(isMainThread());
    return core_->cancelTimer(id);
}

RunResult RunLoopMainQueue::run(RunLoopMode mode)
{
    return runUntil(std::nullopt, mode);
}

RunResult RunLoopMainQueue::runFor(Duration duration, RunLoopMode mode)
{
    return runUntil(clock_.steadyNow() + duration, mode);
}

void RunLoopMainQueue::stop()
{
    core_->requestStop();
}

bool RunLoopMainQueue::isMainThread() const
{
    return std::this_thread::get_id() == owner_;
}

RunResult RunLoopMainQueue::runUntil(std::optional<Clock::SteadyTime> deadline, RunLoopMode mode)
{
    assert(isMainThread());
    for (;;) {
        // Read the change count before looking for work, so a post that lands after the look still ends the wait.
        const auto seen = core_->changeCount();
        if (core_->takeStopRequest()) {
            return RunResult::Stopped;
        }
        const auto now = clock_.steadyNow();
        if (Task task = core_->takeNext(mode, now)) {
            task();
            if (deadline && clock_.steadyNow() >= *deadline) {
                return RunResult::TimedOut;
            }
            continue;
        }
        if (deadline && now >= *deadline) {
            return RunResult::TimedOut;
        }
        auto wake = core_->nextTimerDue(mode);
        if (deadline && (!wake || *deadline < *wake)) {
            wake = deadline;
        }
        const Duration limit = wake ? std::min(*wake - now, kLongestWait) : kLongestWait;
        core_->waitForChange(seen, limit);
    }
}

} // namespace cvii::platform
