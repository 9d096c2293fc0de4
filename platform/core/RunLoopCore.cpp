#include "platform/core/RunLoopCore.h"

#include <algorithm>
#include <utility>

namespace cvii::platform::internal {

namespace {

// A repeating timer with no interval would be due again at once and keep the loop from ever being idle.
constexpr RunLoopCore::Duration kMinimumRepeatInterval = std::chrono::milliseconds(1);

// The first time on the timer's schedule (due + k * interval, k >= 1) that lies after `now`: missed firings are
// skipped, not made up.
RunLoopCore::Time nextDueAfter(RunLoopCore::Time due, RunLoopCore::Duration interval, RunLoopCore::Time now)
{
    RunLoopCore::Time next = due + interval;
    if (next <= now) {
        const auto missed = (now - due) / interval;
        next = due + (missed + 1) * interval;
    }
    return next;
}

} // namespace

RunLoopCore::~RunLoopCore()
{
    // Destroy the remaining work outside the lock: a task's captures may do anything in their destructors.
    std::deque<PendingTask> tasks;
    std::map<TimerId, Timer> timers;
    {
        const std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
        timers.swap(timers_);
    }
}

void RunLoopCore::post(Task task, RunLoopModes modes)
{
    const std::lock_guard lock(mutex_);
    tasks_.push_back(PendingTask{std::move(task), modes});
    noteChange();
}

TimerId RunLoopCore::addTimer(Time now, Duration interval, TimerRepeat repeat, RunLoopModes modes, Task task)
{
    if (repeat == TimerRepeat::Repeating) {
        interval = std::max(interval, kMinimumRepeatInterval);
    } else {
        interval = std::max(interval, Duration::zero());
    }
    const std::lock_guard lock(mutex_);
    const TimerId id = ++lastTimerId_;
    timers_.emplace(id, Timer{now + interval, interval, repeat, modes, std::make_shared<Task>(std::move(task)), false});
    noteChange();
    return id;
}

bool RunLoopCore::cancelTimer(TimerId id)
{
    std::optional<Timer> removed;
    {
        const std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) {
            return false;
        }
        removed.emplace(std::move(it->second));
        timers_.erase(it);
    }
    return true;
}

Task RunLoopCore::takeNext(RunLoopMode mode, Time now)
{
    std::unique_lock lock(mutex_);
    auto earliest = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        const Timer& timer = it->second;
        if (timer.firing || !timer.modes.includes(mode) || timer.due > now) {
            continue;
        }
        // The map is ordered by id, so on equal due times the older timer stays chosen.
        if (earliest == timers_.end() || timer.due < earliest->second.due) {
            earliest = it;
        }
    }
    if (earliest != timers_.end()) {
        const TimerId id = earliest->first;
        Timer& timer = earliest->second;
        std::shared_ptr<Task> task = timer.task;
        if (timer.repeat == TimerRepeat::Repeating) {
            timer.due = nextDueAfter(timer.due, timer.interval, now);
            timer.firing = true;
            return Task([this, id, task = std::move(task)] {
                (*task)();
                finishFiring(id);
            });
        }
        timers_.erase(earliest);
        lock.unlock();
        return Task([task = std::move(task)] { (*task)(); });
    }

    auto it =
        std::find_if(tasks_.begin(), tasks_.end(), [mode](const PendingTask& p) { return p.modes.includes(mode); });
    if (it == tasks_.end()) {
        return {};
    }
    Task task = std::move(it->task);
    tasks_.erase(it);
    return task;
}

std::optional<RunLoopCore::Time> RunLoopCore::nextTimerDue(RunLoopMode mode) const
{
    const std::lock_guard lock(mutex_);
    std::optional<Time> earliest;
    for (const auto& [id, timer] : timers_) {
        if (!timer.firing && timer.modes.includes(mode) && (!earliest || timer.due < *earliest)) {
            earliest = timer.due;
        }
    }
    return earliest;
}

void RunLoopCore::finishFiring(TimerId id)
{
    const std::lock_guard lock(mutex_);
    if (auto it = timers_.find(id); it != timers_.end()) {
        it->second.firing = false;
    }
}

void RunLoopCore::requestStop()
{
    const std::lock_guard lock(mutex_);
    stopRequested_ = true;
    noteChange();
}

bool RunLoopCore::takeStopRequest()
{
    const std::lock_guard lock(mutex_);
    return std::exchange(stopRequested_, false);
}

bool RunLoopCore::isStopRequested() const
{
    const std::lock_guard lock(mutex_);
    return stopRequested_;
}

std::uint64_t RunLoopCore::changeCount() const
{
    const std::lock_guard lock(mutex_);
    return changes_;
}

void RunLoopCore::waitForChange(std::uint64_t seen, Duration limit)
{
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return changes_ != seen; });
}

std::size_t RunLoopCore::pendingTaskCount() const
{
    const std::lock_guard lock(mutex_);
    return tasks_.size();
}

std::size_t RunLoopCore::timerCount() const
{
    const std::lock_guard lock(mutex_);
    return timers_.size();
}

void RunLoopCore::noteChange()
{
    ++changes_;
    changed_.notify_all();
}

} // namespace cvii::platform::internal
