#include "platform/core/RunLoopMainQueue.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/core/RunLoopCore.h"

namespace cvii::platform {

namespace {

// The longest single sleep; the loop then looks again. Keeps the wait's arithmetic far from overflow.
constexpr MainQueue::Duration kLongestWait = std::chrono::hours(1);
// Without a wakeup descriptor nothing can end a sleep early, so the loop sleeps at most this long at a time.
constexpr MainQueue::Duration kLongestWaitUnwoken = std::chrono::milliseconds(5);

timespec toTimespec(MainQueue::Duration limit)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(limit - seconds);
    return timespec{static_cast<std::time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

} // namespace

RunLoopMainQueue::RunLoopMainQueue(const Clock& clock)
    : clock_(clock)
    , owner_(std::this_thread::get_id())
    , core_(std::make_unique<internal::RunLoopCore>())
    , wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

RunLoopMainQueue::~RunLoopMainQueue() = default;

void RunLoopMainQueue::post(Task task, RunLoopModes modes)
{
    core_->post(std::move(task), modes);
    wake();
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

WatchId RunLoopMainQueue::watchReadable(int fd, RunLoopModes modes, Task task)
{
    assert(isMainThread());
    return core_->addWatch(fd, modes, std::move(task));
}

bool RunLoopMainQueue::cancelWatch(WatchId id)
{
    assert(isMainThread());
    return core_->cancelWatch(id);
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
    wake();
}

bool RunLoopMainQueue::isMainThread() const
{
    return std::this_thread::get_id() == owner_;
}

void RunLoopMainQueue::wake()
{
    if (wakeup_.valid()) {
        const std::uint64_t one = 1;
        // Only fails when the counter is about to overflow, and then the loop is woken already.
        [[maybe_unused]] const ssize_t written = ::write(wakeup_.get(), &one, sizeof one);
    }
}

RunResult RunLoopMainQueue::runUntil(std::optional<Clock::SteadyTime> deadline, RunLoopMode mode)
{
    assert(isMainThread());
    for (;;) {
        if (core_->takeStopRequest()) {
            return RunResult::Stopped;
        }
        // Look at the descriptors before every piece of work, so a stream of posted tasks cannot starve a watch and
        // a watch never runs on readiness that has passed.
        lookAtDescriptors(mode, Duration::zero());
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
        const Duration longest = wakeup_.valid() ? kLongestWait : kLongestWaitUnwoken;
        const Duration limit = wake ? std::clamp(*wake - now, Duration::zero(), longest) : longest;
        // Work posted after the look above has written the wakeup descriptor, so this sleep ends at once.
        lookAtDescriptors(mode, limit);
    }
}

void RunLoopMainQueue::lookAtDescriptors(RunLoopMode mode, Duration limit)
{
    const auto watches = core_->watchesToLook(mode);
    if (watches.empty() && limit == Duration::zero()) {
        return;
    }
    polled_.clear();
    for (const auto& watch : watches) {
        polled_.push_back(pollfd{watch.fd, POLLIN, 0});
    }
    // The wakeup descriptor goes last (or is a negative entry, which poll skips), so watch i is entry i.
    polled_.push_back(pollfd{wakeup_.get(), POLLIN, 0});
    const timespec timeout = toTimespec(limit);
    const int ready = ::ppoll(polled_.data(), polled_.size(), &timeout, nullptr);
    if (ready < 0) {
        // EINTR: a signal arrived (its handler may have written to a watched descriptor); the loop looks again.
        // Nothing else can fail here with a valid set.
        return;
    }
    for (std::size_t i = 0; i < watches.size(); ++i) {
        const short events = polled_[i].revents;
        if ((events & POLLNVAL) != 0) {
            // Closed under its watch: reading it could only fail, and a later descriptor with the same number is
            // not what the watch was made for.
            core_->cancelWatch(watches[i].id);
        } else {
            core_->setWatchReady(watches[i].id, events != 0);
        }
    }
    if ((polled_.back().revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t drained = ::read(wakeup_.get(), &count, sizeof count);
    }
}

} // namespace cvii::platform
