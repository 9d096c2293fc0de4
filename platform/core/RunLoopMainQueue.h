// The real main queue: the owning thread sleeps in poll(2) on a wakeup descriptor and the watched descriptors.
#pragma once

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>

#include "common/UniqueFd.h"
#include "platform/core/Clock.h"
#include "platform/core/MainQueue.h"

namespace cvii::platform {

namespace internal {
class RunLoopCore;
} // namespace internal

// Runs on the thread that made it (the main thread). Timers compare against `clock`, and the loop sleeps until the
// next timer is due on it, so it is meant for a clock that moves by itself (SystemClock); tests that move time by
// hand use ManualMainQueue. The clock must outlive the queue.
//
// Posts and stop() from any thread wake the loop through an eventfd. Should the process be out of descriptors when
// the queue is made, the loop works without one and looks for posted work every few milliseconds instead.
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
    WatchId watchReadable(int fd, RunLoopModes modes, Task task) override;
    bool cancelWatch(WatchId id) override;
    RunResult run(RunLoopMode mode) override;
    RunResult runFor(Duration duration, RunLoopMode mode) override;
    void stop() override;
    bool isMainThread() const override;

private:
    RunResult runUntil(std::optional<Clock::SteadyTime> deadline, RunLoopMode mode);
    // Polls the wakeup descriptor and the watches of `mode` for at most `limit`, and records which watches are
    // ready. A zero limit only looks.
    void lookAtDescriptors(RunLoopMode mode, Duration limit);
    void wake();

    const Clock& clock_;
    const std::thread::id owner_;
    std::unique_ptr<internal::RunLoopCore> core_;
    UniqueFd wakeup_; // an eventfd; empty when none could be made
    std::vector<pollfd> polled_; // reused by each look; the loop never looks from inside a look
};

} // namespace cvii::platform
