// The real main queue: a condition variable wakes the owning thread for posted tasks and timers.
#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/MainQueue.h"

namespace cvii::platform {

namespace internal {
class RunLoopCore;
} // namespace internal

// Runs on the thread that made it (the main thread). Timers compare against `clock`, and the loop sleeps until the
// next timer is due on it, so it is meant for a clock that moves by itself (SystemClock); tests that move time by
// hand use ManualMainQueue. The clock must outlive the queue.
class RunLoopMainQueue final : public MainQueue {
public:
    explicit RunLoopMainQueue(const Clock& clock);
    ~RunLoopMainQueue() override;

    using MainQueue::post;
    using MainQueue::run;
    using MainQueue::runFor;
    void post(Task task, RunLoopModes modes) override;
    TimerId addTimer(Duration interval, TimerRepeat repeat, RunLoopModes modes, Task task) override;
    bool cancelTimer(TimerId id) override;
    RunResult run(RunLoopMode mode) override;
    RunResult runFor(Duration duration, RunLoopMode mode) override;
    void stop() override;
    bool isMainThread() const override;

private:
    RunResult runUntil(std::optional<Clock::SteadyTime> deadline, RunLoopMode mode);

    const Clock& clock_;
    const std::thread::id owner_;
    std::unique_ptr<internal::RunLoopCore> core_;
};

} // namespace cvii::platform
