// The bookkeeping both main queues share: queued tasks, timers, modes and the stop request.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/Clock.h"
#include "platform/core/MainQueue.h"
#include "platform/core/Task.h"

namespace cvii::platform::internal {

// Thread-safe. The queue that owns it decides when time passes and who waits; the core only answers what is
// runnable at a given time in a given mode.
class RunLoopCore {
public:
    using Time = Clock::SteadyTime;
    using Duration = Clock::Duration;

    RunLoopCore() = default;
    RunLoopCore(const RunLoopCore&) = delete;
    RunLoopCore& operator=(const RunLoopCore&) = delete;
    ~RunLoopCore();

    void post(Task task, RunLoopModes modes);
    TimerId addTimer(Time now, Duration interval, TimerRepeat repeat, RunLoopModes modes, Task task);
    bool cancelTimer(TimerId id);

    // Takes the next piece of work runnable in `mode` at `now`: the earliest due timer (ties: the older timer),
    // else the oldest task registered for `mode`. A one-shot timer is removed when taken; a repeating one is
    // rescheduled and marked as firing until the returned task has run. Empty when nothing is runnable.
    Task takeNext(RunLoopMode mode, Time now);
    // When the earliest timer registered for `mode` is due (not counting timers that are firing).
    std::optional<Time> nextTimerDue(RunLoopMode mode) const;

    void requestStop();
    // True (and clears the request) when stop was requested.
    bool takeStopRequest();
    bool isStopRequested() const;

    // A number that changes whenever work is posted, a timer is added or stop is requested.
    std::uint64_t changeCount() const;
    // Blocks (real time) until changeCount() differs from `seen` or `limit` has passed.
    void waitForChange(std::uint64_t seen, Duration limit);

    std::size_t pendingTaskCount() const;
    std::size_t timerCount() const;

private:
    struct PendingTask {
        Task task;
        RunLoopModes modes;
    };
    struct Timer {
        Time due;
        Duration interval;
        TimerRepeat repeat = TimerRepeat::Once;
        RunLoopModes modes;
        std::shared_ptr<Task> task; // shared so a callback that cancels its own timer keeps running safely
        bool firing = false;
    };

    void finishFiring(TimerId id);
    void noteChange(); // caller holds mutex_

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PendingTask> tasks_;
    std::map<TimerId, Timer> timers_;
    TimerId lastTimerId_ = 0;
    std::uint64_t changes_ = 0;
    bool stopRequested_ = false;
};

} // namespace cvii::platform::internal
