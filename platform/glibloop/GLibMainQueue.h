// The main queue on GLib's default main context: the same tasks, timers, modes and descriptor watches as
// RunLoopMainQueue, with GLib owning the poll, so the other sources of that context (a toolkit's frame clock and
// display connection, a web engine's messages, anyone's g_idle_add and g_timeout_add) run while the queue runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/MainQueue.h"

namespace cvii::platform {

namespace internal {
class RunLoopCore;
} // namespace internal

// The queue's work is one GLib source on the default main context, at the default priority: while a run of the
// queue is active it answers the work runnable in the innermost run's mode (one piece per dispatch, so the
// context's other sources take turns with it), sleeps until the mode's next timer or the run's end, and polls the
// mode's watched descriptors. Sources of a higher priority go first; sources of a lower one (idle callbacks, a
// toolkit's redraw) run when the queue has nothing runnable. Outside a run of the queue, iterating the context
// runs none of the queue's work.
//
// run() and runFor() iterate the default main context until stop() or the end of the duration; a task may run the
// queue again (the source may recurse), and each nested run serves its own mode. The queue must be made and run
// on the thread that owns the default main context (the main thread), and `clock` must be a clock that moves by
// itself and outlive the queue. Posts and stop() from any thread wake the context.
class GLibMainQueue final : public MainQueue {
public:
    explicit GLibMainQueue(const Clock& clock);
    ~GLibMainQueue() override;

    using MainQueue::post;
    using MainQueue::run;
    using MainQueue::runFor;
    void post(Task task, RunLoopModes modes) override;
    TimerId addTimer(Duration interval, TimerRepeat repeat, RunLoopModes modes, Task task) override;
    bool cancelTimer(TimerId id) override;
    WatchId watchReadable(int fd, RunLoopModes modes, Task task) override;
    bool cancelWatch(WatchId id) override;
    RunResult run(RunLoopMode mode) override;
    RunResult runFor(Duration duration, RunLoopMode mode) override;
    void stop() override;
    bool isMainThread() const override;

    // Called on the main thread after each piece of the queue's work (a task, a timer or a watch), nested runs
    // included; a toolkit backend uses it to bring what it shows up to date once the loop turn is over. The
    // observer must not run the queue. Empty: none. Main thread only.
    void setWorkObserver(std::function<void()> observer) { workObserver_ = std::move(observer); }

private:
    struct Source; // the GSource, with its three steps
    struct ActiveRun {
        RunLoopMode mode = RunLoopMode::Default;
        std::optional<Clock::SteadyTime> deadline;
    };
    // A watched descriptor as the source polls it.
    struct PolledWatch {
        WatchId id = 0;
        int fd = -1;
        void* tag = nullptr;
    };

    RunResult runUntil(std::optional<Clock::SteadyTime> deadline, RunLoopMode mode);
    // The source's three steps: how long the context may sleep (and which descriptors it polls meanwhile), whether
    // work is runnable after the poll, and one piece of work.
    bool prepare(int& timeoutMilliseconds);
    bool check();
    void dispatch();
    // Polls exactly the watches of the innermost run's mode (none outside a run).
    void pollWatchesOf(std::optional<RunLoopMode> mode);
    // Records what the last poll found for each polled watch.
    void recordPoll();
    void wake();

    const Clock& clock_;
    const std::thread::id owner_;
    std::unique_ptr<internal::RunLoopCore> core_;
    void* context_ = nullptr; // the default GMainContext, referenced while the queue lives
    Source* source_ = nullptr; // attached to it while the queue lives
    std::vector<ActiveRun> runs_; // innermost last; main thread only
    std::vector<PolledWatch> polled_;
    std::function<void()> workObserver_;
};

} // namespace cvii::platform
