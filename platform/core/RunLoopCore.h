// The bookkeeping both main queues share: queued tasks, timers, descriptor watches, modes and the stop request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/MainQueue.h"
#include "platform/core/Task.h"

namespace cvii::platform::internal {

// Thread-safe. The queue that owns it decides when time passes, who waits and when a descriptor is readable; the
// core only answers what is runnable at a given time in a given mode.
//
// Work that becomes runnable is served in the order it became so: a posted task takes its place when posted, a
// watch when it is found ready. A watch that stays ready after its task ran is found ready again later and so
// takes a place behind the tasks posted meanwhile.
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

    WatchId addWatch(int fd, RunLoopModes modes, Task task);
    bool cancelWatch(WatchId id);

    // A watch the owner should look at: armed, registered for the mode asked about and not running its task.
    struct WatchedDescriptor {
        WatchId id = 0;
        int fd = -1;
    };
    // The watches to look at in a run of `mode`, oldest first.
    std::vector<WatchedDescriptor> watchesToLook(RunLoopMode mode) const;
    // Records what a look found: a ready watch becomes runnable (keeping its place when it already was), one that is
    // not ready stops being runnable. Returns false when no such watch is armed.
    bool setWatchReady(WatchId id, bool ready);
    // Marks every watch on `fd` ready. Returns how many there are.
    std::size_t setDescriptorReady(int fd);

    // Takes the next piece of work runnable in `mode` at `now`: the earliest due timer (ties: the older timer),
    // else the task or ready watch registered for `mode` that became runnable first. A one-shot timer is removed
    // when taken; a repeating one is rescheduled and marked as firing until the returned task has run; a watch is
    // no longer ready and is marked as running until the returned task has run. Empty when nothing is runnable.
    Task takeNext(RunLoopMode mode, Time now);
    // True when takeNext(mode, now) would answer work.
    bool hasRunnable(RunLoopMode mode, Time now) const;
    // When the earliest timer registered for `mode` is due (not counting timers that are firing).
    std::optional<Time> nextTimerDue(RunLoopMode mode) const;

    void requestStop();
    // True (and clears the request) when stop was requested.
    bool takeStopRequest();
    bool isStopRequested() const;

    std::size_t pendingTaskCount() const;
    std::size_t timerCount() const;
    std::size_t watchCount() const;

private:
    struct PendingTask {
        Task task;
        RunLoopModes modes;
        std::uint64_t place = 0; // when it became runnable, in the order shared with ready watches
    };
    struct Timer {
        Time due;
        Duration interval;
        TimerRepeat repeat = TimerRepeat::Once;
        RunLoopModes modes;
        std::shared_ptr<Task> task; // shared so a callback that cancels its own timer keeps running safely
        bool firing = false;
    };

    struct Watch {
        int fd = -1;
        RunLoopModes modes;
        std::shared_ptr<Task> task; // shared so a task that cancels its own watch keeps running safely
        std::uint64_t readyPlace = 0; // 0 while not ready
        bool running = false;
    };

    void finishFiring(TimerId id);
    void finishWatch(WatchId id);

    mutable std::mutex mutex_;
    std::deque<PendingTask> tasks_;
    std::map<TimerId, Timer> timers_;
    std::map<WatchId, Watch> watches_;
    TimerId lastTimerId_ = 0;
    WatchId lastWatchId_ = 0;
    std::uint64_t lastPlace_ = 0;
    bool stopRequested_ = false;
};

} // namespace cvii::platform::internal
