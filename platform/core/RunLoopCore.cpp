/*
 * Keeps the work of a run loop (posted tasks, timers and descriptor watches) and decides which
 * piece runs next, without waiting or polling itself. The caller passes in the current time,
 * reports which descriptors are ready, and runs the task that takeNext hands back. One mutex
 * guards all the state, and user tasks run outside it, so they may post, cancel or run the loop
 * again. Posted tasks and ready watches draw their places from one shared counter, which puts them
 * in a single order. Due timers go ahead of both.
 */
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
    // With due 100, interval 10 and now 135, three intervals have passed and the result is 140. At
    // now 130 it is 140 as well, because the result must lie strictly after now. The interval must
    // not be zero, which the minimum applied in addTimer ensures.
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
    std::map<WatchId, Watch> watches;
    {
        const std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
        timers.swap(timers_);
        watches.swap(watches_);
    }
}

void RunLoopCore::post(Task task, RunLoopModes modes)
{
    const std::lock_guard lock(mutex_);
    tasks_.push_back(PendingTask{std::move(task), modes, ++lastPlace_});
}

TimerId RunLoopCore::addTimer(Time now, Duration interval, TimerRepeat repeat, RunLoopModes modes, Task task)
{
    if (repeat == TimerRepeat::Repeating) {
        interval = std::max(interval, kMinimumRepeatInterval);
    } else {
        // A negative delay becomes zero, so a one-shot timer is never due before the moment it was
        // added.
        interval = std::max(interval, Duration::zero());
    }
    const std::lock_guard lock(mutex_);
    const TimerId id = ++lastTimerId_;
    // The task is held by shared pointer so that a firing in progress keeps it alive even when the
    // callback cancels its own timer and the map entry goes.
    timers_.emplace(id, Timer{now + interval, interval, repeat, modes, std::make_shared<Task>(std::move(task)), false});
    return id;
}

bool RunLoopCore::cancelTimer(TimerId id)
{
    // Declared outside the locked block, so the task's captures are destroyed after the mutex is
    // released. Their destructors may call back into this object.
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

WatchId RunLoopCore::addWatch(int fd, RunLoopModes modes, Task task)
{
    const std::lock_guard lock(mutex_);
    const WatchId id = ++lastWatchId_;
    watches_.emplace(id, Watch{fd, modes, std::make_shared<Task>(std::move(task)), 0, false});
    return id;
}

bool RunLoopCore::cancelWatch(WatchId id)
{
    std::optional<Watch> removed;
    {
        const std::lock_guard lock(mutex_);
        auto it = watches_.find(id);
        if (it == watches_.end()) {
            return false;
        }
        removed.emplace(std::move(it->second));
        watches_.erase(it);
    }
    return true;
}

// Leaves out watches whose task is running: their descriptor may still be readable until that task
// has read it, and a nested run would otherwise keep waking for work it may not start.
std::vector<RunLoopCore::WatchedDescriptor> RunLoopCore::watchesToLook(RunLoopMode mode) const
{
    const std::lock_guard lock(mutex_);
    std::vector<WatchedDescriptor> looks;
    for (const auto& [id, watch] : watches_) {
        if (!watch.running && watch.modes.includes(mode)) {
            looks.push_back(WatchedDescriptor{id, watch.fd});
        }
    }
    return looks;
}

bool RunLoopCore::setWatchReady(WatchId id, bool ready)
{
    const std::lock_guard lock(mutex_);
    auto it = watches_.find(id);
    if (it == watches_.end()) {
        return false;
    }
    Watch& watch = it->second;
    if (!ready) {
        // Zero means not ready; any other value is the watch's place in the order shared with
        // posted tasks.
        watch.readyPlace = 0;
    } else if (watch.readyPlace == 0) {
        // A watch that is already ready keeps its earlier place, so repeated reports do not push
        // it behind newer tasks.
        watch.readyPlace = ++lastPlace_;
    }
    return true;
}

// Marks every watch on the descriptor, whatever its mode and even while its task runs; takeNext
// applies those conditions later. The count includes watches that were ready before, so 0 means
// that nothing watches this descriptor.
std::size_t RunLoopCore::setDescriptorReady(int fd)
{
    const std::lock_guard lock(mutex_);
    std::size_t marked = 0;
    for (auto& [id, watch] : watches_) {
        if (watch.fd == fd) {
            if (watch.readyPlace == 0) {
                watch.readyPlace = ++lastPlace_;
            }
            ++marked;
        }
    }
    return marked;
}

// Picks the earliest due timer, else the older of the first posted task and the first ready watch,
// and updates its state before returning. The caller must run the returned task, since for
// repeating timers and watches it also clears the mark that blocks them from being picked again.
// An empty task means nothing can run in this mode now.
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
            // The next due time is fixed before the callback runs, so the callback's length does
            // not shift the schedule. It lies after now, so the same timer cannot be picked twice
            // for one value of now.
            timer.due = nextDueAfter(timer.due, timer.interval, now);
            timer.firing = true;
            // Captures the id rather than a reference to the entry, because the callback may
            // cancel the timer and remove it from the map.
            return Task([this, id, task = std::move(task)] {
                (*task)();
                finishFiring(id);
            });
        }
        timers_.erase(earliest);
        lock.unlock();
        return Task([task = std::move(task)] { (*task)(); });
    }

    auto oldestTask =
        std::find_if(tasks_.begin(), tasks_.end(), [mode](const PendingTask& p) { return p.modes.includes(mode); });
    auto oldestWatch = watches_.end();
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
        const Watch& watch = it->second;
        if (watch.readyPlace == 0 || watch.running || !watch.modes.includes(mode)) {
            continue;
        }
        if (oldestWatch == watches_.end() || watch.readyPlace < oldestWatch->second.readyPlace) {
            oldestWatch = it;
        }
    }
    // A watch at place 5 runs before a task at place 7. Once served it loses its place and gets a
    // higher one when next found ready, so the task at 7 then goes first.
    if (oldestWatch != watches_.end() &&
        (oldestTask == tasks_.end() || oldestWatch->second.readyPlace < oldestTask->place)) {
        const WatchId id = oldestWatch->first;
        Watch& watch = oldestWatch->second;
        watch.readyPlace = 0;
        watch.running = true;
        return Task([this, id, task = watch.task] {
            (*task)();
            finishWatch(id);
        });
    }
    if (oldestTask == tasks_.end()) {
        return {};
    }
    // Tasks queued ahead of this one for other modes stay where they are and keep their places.
    Task task = std::move(oldestTask->task);
    tasks_.erase(oldestTask);
    return task;
}

// Uses the same conditions as takeNext, and the two must change together; otherwise a loop could
// be told there is work and then receive an empty task, or miss work that is ready.
bool RunLoopCore::hasRunnable(RunLoopMode mode, Time now) const
{
    const std::lock_guard lock(mutex_);
    const bool timerDue = std::any_of(timers_.begin(), timers_.end(), [&](const auto& entry) {
        const Timer& timer = entry.second;
        return !timer.firing && timer.modes.includes(mode) && timer.due <= now;
    });
    const bool taskQueued =
        std::any_of(tasks_.begin(), tasks_.end(), [mode](const PendingTask& p) { return p.modes.includes(mode); });
    const bool watchReady = std::any_of(watches_.begin(), watches_.end(), [mode](const auto& entry) {
        const Watch& watch = entry.second;
        return watch.readyPlace != 0 && !watch.running && watch.modes.includes(mode);
    });
    return timerDue || taskQueued || watchReady;
}

// The result may already lie in the past when a timer is overdue, and is empty when no timer can
// fire in this mode. A timer inside its own callback is not counted.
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
    // The entry may be gone if the callback cancelled its own timer. Ids come from a counter that
    // only rises, so a newer timer is not mistaken for this one.
    if (auto it = timers_.find(id); it != timers_.end()) {
        it->second.firing = false;
    }
}

void RunLoopCore::finishWatch(WatchId id)
{
    const std::lock_guard lock(mutex_);
    if (auto it = watches_.find(id); it != watches_.end()) {
        it->second.running = false;
    }
}

void RunLoopCore::requestStop()
{
    const std::lock_guard lock(mutex_);
    stopRequested_ = true;
}

bool RunLoopCore::takeStopRequest()
{
    const std::lock_guard lock(mutex_);
    // Reads and clears the request under one lock, so a single caller consumes it. Several
    // requests made before that count as one.
    return std::exchange(stopRequested_, false);
}

bool RunLoopCore::isStopRequested() const
{
    const std::lock_guard lock(mutex_);
    return stopRequested_;
}

// Counts tasks for all modes, so a result above zero does not mean that the current run can take
// one.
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

std::size_t RunLoopCore::watchCount() const
{
    const std::lock_guard lock(mutex_);
    return watches_.size();
}

} // namespace cvii::platform::internal
