// A main queue for tests: it runs only when the test pumps it, and time passes only on its ManualClock.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <thread>

#include "platform/core/MainQueue.h"
#include "platform/testing/ManualClock.h"

namespace cvii::platform {

namespace internal {
class RunLoopCore;
} // namespace internal

// Keeps the same rules as the real queue (modes, timer schedule, nested runs, stop) but never sleeps. Tasks may
// be posted from any thread; everything else belongs to the thread that made the queue (the test's thread).
//
// It never looks at descriptors either: a watch is ready when the test says so. markReadable() makes a watch ready
// once, as if one look of the real loop had found its descriptor readable; the next pump in one of its modes runs
// its task once. A descriptor that stays readable is marked again after each run, as the real loop would find it.
//
//     clock.advance(2s);           // the loop was blocked for two seconds ...
//     queue.runUntilIdle();        // ... so a 2-second repeating timer fires once now
//     queue.runFor(10s, mode);     // runs for ten seconds of clock time: that timer fires five more times
class ManualMainQueue final : public MainQueue {
public:
    // The clock must outlive the queue; runs of this queue move it.
    explicit ManualMainQueue(ManualClock& clock);
    ~ManualMainQueue() override;

    using MainQueue::post;
    using MainQueue::run;
    using MainQueue::runFor;
    void post(Task task, RunLoopModes modes) override;
    TimerId addTimer(Duration interval, TimerRepeat repeat, RunLoopModes modes, Task task) override;
    bool cancelTimer(TimerId id) override;
    WatchId watchReadable(int fd, RunLoopModes modes, Task task) override;
    bool cancelWatch(WatchId id) override;

    // Makes the watch ready: its task runs once in the next pump in one of its modes. Returns false when no such
    // watch is armed. A watch running its task is marked for its next turn.
    bool markReadable(WatchId id);
    // Makes every watch on `fd` ready, as markReadable() does; for tests that see the descriptor but not the
    // watch. Returns how many watches there are on it.
    std::size_t markDescriptorReadable(int fd);

    // Runs like the real loop, moving the clock forward to each next timer when nothing else is runnable.
    // Returns Stopped on stop(), or Finished when nothing registered for `mode` is left to run (no task, no
    // timer, no ready watch): where the real loop would wait for ever, a test returns.
    RunResult run(RunLoopMode mode) override;
    // Runs for `duration` of clock time: runnable work first, then the clock moves to each timer due within the
    // duration in turn, and finally to the end of the duration. Returns TimedOut, or Stopped on stop().
    RunResult runFor(Duration duration, RunLoopMode mode) override;
    void stop() override;
    bool isMainThread() const override;

    // Runs everything runnable in `mode` at the clock's current time (including work that this work posts or
    // timers that come due meanwhile) until nothing is; never moves the clock and ignores stop(). Returns how
    // many tasks, timer firings and watch tasks ran.
    std::size_t runUntilIdle(RunLoopMode mode = RunLoopMode::Default);

    // Inspection for tests.
    std::size_t pendingTaskCount() const;
    std::size_t timerCount() const;
    std::size_t watchCount() const;
    std::optional<Clock::SteadyTime> nextTimerDue(RunLoopMode mode) const;
    // A stop() that no run has taken yet.
    bool isStopRequested() const;

private:
    RunResult runUntil(std::optional<Clock::SteadyTime> deadline, RunLoopMode mode);

    ManualClock& clock_;
    const std::thread::id owner_;
    std::unique_ptr<internal::RunLoopCore> core_;
};

} // namespace cvii::platform
