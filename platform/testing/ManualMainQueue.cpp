/*
 * Drives a RunLoopCore by hand, with the manual clock as its only source of time. Posting, timers
 * and watches are passed to the core, which decides what may run next in a mode; the run methods
 * take tasks from it one at a time and call them here. run() and runFor() share runUntil(), which
 * moves the clock when nothing is runnable, while runUntilIdle() leaves the clock alone.
 */
#include "platform/testing/ManualMainQueue.h"

#include <cassert>

#include "platform/core/RunLoopCore.h"

namespace cvii::platform {

ManualMainQueue::ManualMainQueue(ManualClock& clock)
    : clock_(clock)
    , owner_(std::this_thread::get_id())
    , core_(std::make_unique<internal::RunLoopCore>())
{
}

// Defined here because the header only declares RunLoopCore, and unique_ptr needs the full type to
// delete it.
ManualMainQueue::~ManualMainQueue() = default;

void ManualMainQueue::post(Task task, RunLoopModes modes)
{
    // No thread check, unlike the calls below, since other threads may post.
    core_->post(std::move(task), modes);
}

TimerId ManualMainQueue::addTimer(Duration interval, TimerRepeat repeat, RunLoopModes modes, Task task)
{
    assert(isMainThread());
    return core_->addTimer(clock_.steadyNow(), interval, repeat, modes, std::move(task));
}

bool ManualMainQueue::cancelTimer(TimerId id)
{
    assert(isMainThread());
    return core_->cancelTimer(id);
}

WatchId ManualMainQueue::watchReadable(int fd, RunLoopModes modes, Task task)
{
    assert(isMainThread());
    return core_->addWatch(fd, modes, std::move(task));
}

bool ManualMainQueue::cancelWatch(WatchId id)
{
    assert(isMainThread());
    return core_->cancelWatch(id);
}

bool ManualMainQueue::markReadable(WatchId id)
{
    assert(isMainThread());
    return core_->setWatchReady(id, true);
}

std::size_t ManualMainQueue::markDescriptorReadable(int fd)
{
    assert(isMainThread());
    return core_->setDescriptorReady(fd);
}

RunResult ManualMainQueue::run(RunLoopMode mode)
{
    return runUntil(std::nullopt, mode);
}

RunResult ManualMainQueue::runFor(Duration duration, RunLoopMode mode)
{
    // The deadline is fixed on entry, so time that tasks add to the clock counts towards the
    // duration.
    return runUntil(clock_.steadyNow() + duration, mode);
}

void ManualMainQueue::stop()
{
    core_->requestStop();
}

bool ManualMainQueue::isMainThread() const
{
    return std::this_thread::get_id() == owner_;
}

std::size_t ManualMainQueue::runUntilIdle(RunLoopMode mode)
{
    assert(isMainThread());
    std::size_t count = 0;
    // The time is read anew each round, so a timer that a task brings due by moving the clock is
    // still taken.
    while (Task task = core_->takeNext(mode, clock_.steadyNow())) {
        task();
        ++count;
    }
    return count;
}

std::size_t ManualMainQueue::pendingTaskCount() const
{
    return core_->pendingTaskCount();
}

std::size_t ManualMainQueue::timerCount() const
{
    return core_->timerCount();
}

std::size_t ManualMainQueue::watchCount() const
{
    return core_->watchCount();
}

std::optional<Clock::SteadyTime> ManualMainQueue::nextTimerDue(RunLoopMode mode) const
{
    return core_->nextTimerDue(mode);
}

bool ManualMainQueue::isStopRequested() const
{
    return core_->isStopRequested();
}

RunResult ManualMainQueue::runUntil(std::optional<Clock::SteadyTime> deadline, RunLoopMode mode)
{
    assert(isMainThread());
    for (;;) {
        // Checked before each task: a stop() made inside a task takes effect before the next one,
        // and one made before the run ends it at once.
        if (core_->takeStopRequest()) {
            return RunResult::Stopped;
        }
        if (Task task = core_->takeNext(mode, clock_.steadyNow())) {
            task();
            // A nested run inside the task may have moved the clock past the deadline.
            if (deadline && clock_.steadyNow() >= *deadline) {
                return RunResult::TimedOut;
            }
            continue;
        }
        const auto due = core_->nextTimerDue(mode);
        // A timer due exactly at the deadline still counts. With a 2-second repeating timer, a
        // 10-second run stops the clock at 2, 4, 6, 8 and 10 seconds, and the next round runs the
        // timer.
        if (due && (!deadline || *due <= *deadline)) {
            clock_.advanceTo(*due);
            continue;
        }
        if (!deadline) {
            // A repeating timer always has a next due time, so a run without a deadline gets here
            // only once such timers are cancelled.
            return RunResult::Finished;
        }
        clock_.advanceTo(*deadline);
        return RunResult::TimedOut;
    }
}

} // namespace cvii::platform
