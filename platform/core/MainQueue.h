// The main thread's run loop: a queue of tasks, timers, descriptor watches, and run-loop modes.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "platform/core/Clock.h"
#include "platform/core/Task.h"

namespace cvii::platform {

// The mode a run of the loop is in. A run serves only the tasks, timers and watches registered for its mode: a modal
// window runs the loop in ModalPanel mode, so work registered for Default alone waits until the modal run ends.
enum class RunLoopMode : std::uint8_t {
    Default, // the application's ordinary run
    ModalPanel, // while a modal window or panel runs
    EventTracking, // while a menu is open or a control is being dragged
};

// "default", "modal-panel" or "event-tracking".
constexpr std::string_view runLoopModeName(RunLoopMode mode)
{
    switch (mode) {
    case RunLoopMode::Default:
        return "default";
    case RunLoopMode::ModalPanel:
        return "modal-panel";
    case RunLoopMode::EventTracking:
        return "event-tracking";
    }
    return "unknown";
}

// A set of modes a task, timer or watch is registered for.
class RunLoopModes {
public:
    constexpr RunLoopModes() = default; // no mode: never runs
    constexpr RunLoopModes(RunLoopMode mode) // NOLINT(google-explicit-constructor): one mode is a set of one.
        : bits_(bit(mode))
    {
    }
    constexpr RunLoopModes(std::initializer_list<RunLoopMode> modes)
    {
        for (RunLoopMode mode : modes) {
            bits_ |= bit(mode);
        }
    }

    constexpr bool includes(RunLoopMode mode) const { return (bits_ & bit(mode)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    friend constexpr bool operator==(RunLoopModes, RunLoopModes) = default;

private:
    static constexpr std::uint8_t bit(RunLoopMode mode)
    {
        return static_cast<std::uint8_t>(1U << static_cast<unsigned>(mode));
    }
    std::uint8_t bits_ = 0;
};

// Only the ordinary run.
inline constexpr RunLoopModes kDefaultModes{RunLoopMode::Default};
// The common modes: the ordinary run, modal runs and event tracking. Work that must go on while a modal window
// runs or a menu is open (the poll timer, replies from background work) is registered for these.
inline constexpr RunLoopModes kCommonModes{RunLoopMode::Default, RunLoopMode::ModalPanel, RunLoopMode::EventTracking};

// Names a timer for cancelTimer(); never 0.
using TimerId = std::uint64_t;

// Names a descriptor watch for cancelWatch(); never 0.
using WatchId = std::uint64_t;

enum class TimerRepeat {
    Once, // fires one time, then is gone
    Repeating, // fires every interval until cancelled
};

// Why run() or runFor() returned.
enum class RunResult {
    Stopped, // stop() was called
    TimedOut, // the duration of runFor() passed
    Finished, // a manual queue had nothing left to run (never from the real loop)
};

// The main thread's queue. Tasks posted from any thread run on the main thread, one at a time, in the order they
// were posted among those registered for the current mode. Timers run on the main thread too, measured against
// the queue's Clock.
//
// Timer schedule: the first firing is due `interval` after addTimer(); a repeating timer's next firing is due one
// interval after the previous due time. Firings the loop missed (it was busy, or in a mode the timer is not
// registered for) are not made up: a late timer fires once and then keeps to its schedule. A repeating timer
// never fires inside its own callback (a nested run skips it).
//
// Descriptor watches: a watch runs its task on the main thread whenever its descriptor is readable in a run whose
// mode it is registered for. They are level-triggered: a task that leaves data unread is called again on a later
// turn of the loop, and end of file or an error counts as readable (read it, then cancel the watch). A watch stays
// armed until cancelWatch(); like a repeating timer it never runs inside its own task. Ready watches, due timers
// and posted tasks share the loop fairly: a descriptor that stays readable cannot starve posted tasks, nor they it.
//
// Runs nest: a task may run the loop again (a modal window runs the loop in ModalPanel mode until it ends).
// stop() ends the innermost run; when no run is active, the next run to start returns at once.
class MainQueue {
public:
    using Duration = Clock::Duration;

    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    virtual ~MainQueue() = default;

    // Queues `task` to run once on the main thread in a run whose mode is in `modes`. Any thread. Tasks still
    // queued when the queue is destroyed are destroyed without running.
    virtual void post(Task task, RunLoopModes modes) = 0;
    // Queues `task` for the common modes, as the system's main queue does.
    void post(Task task) { post(std::move(task), kCommonModes); }

    // Schedules `task` to run after `interval` (and every `interval` when repeating) in runs whose mode is in
    // `modes`; a repeating interval below one millisecond counts as one millisecond. Returns the timer's id.
    // Main thread only.
    virtual TimerId addTimer(Duration interval, TimerRepeat repeat, RunLoopModes modes, Task task) = 0;
    // Cancels a timer: it never fires again. Returns false when no such timer is scheduled (already cancelled, or
    // a one-shot timer that has fired). A timer may cancel itself from its own callback. Main thread only.
    virtual bool cancelTimer(TimerId id) = 0;

    // Calls `task` on the main thread whenever `fd` is readable (data, end of file or an error), in runs whose mode
    // is in `modes`, until the watch is cancelled. Returns the watch's id. The descriptor stays the caller's: close
    // it only after cancelling the watch (a number reused by a later open would be watched instead). A watch whose
    // descriptor is found closed ends on its own: its task does not run again and cancelWatch() returns false for
    // it. Watches still armed when the queue is destroyed go with it. Main thread only.
    virtual WatchId watchReadable(int fd, RunLoopModes modes, Task task) = 0;
    // Cancels a watch: its task never runs again, even when its descriptor was already found readable. Returns
    // false when no such watch is armed. A watch may cancel itself from its own task. Main thread only.
    virtual bool cancelWatch(WatchId id) = 0;

    // Runs tasks, timers and watches for `mode` until stop() is called. Main thread only.
    virtual RunResult run(RunLoopMode mode) = 0;
    // Runs tasks, timers and watches for `mode` until `duration` has passed on the queue's clock (checked between
    // tasks) or stop() is called. Main thread only.
    virtual RunResult runFor(Duration duration, RunLoopMode mode) = 0;
    // The same in the Default mode.
    RunResult run() { return run(RunLoopMode::Default); }
    RunResult runFor(Duration duration) { return runFor(duration, RunLoopMode::Default); }
    // Ends the innermost active run (or the next run to start). Any thread.
    virtual void stop() = 0;

    // True on the thread that owns the queue (the one that made it). Any thread.
    virtual bool isMainThread() const = 0;
};

} // namespace cvii::platform
