// Ending the windowed application from outside: SIGTERM and SIGINT quit it the way its Quit command does.
#pragma once

#include <csignal>
#include <functional>
#include <memory>

#include "common/Result.h"
#include "common/UniqueFd.h"
#include "platform/core/MainQueue.h"

namespace cvii::entry {

// While a watch exists, SIGTERM and SIGINT no longer end the process on the spot: each calls `onSignal` on the
// main thread, from the main queue's watch on a pipe, registered for the common modes (so that a modal run is
// reached too), and the application then ends its run in order (its delegate told, the journal's "terminated"
// line written). The signal handler only writes a byte to the pipe. Signals that arrive before the loop gets to
// the pipe are answered by one call.
//
// One watch at a time in a process. Destroying it puts the previous handlers back and cancels its watch on the
// queue, which must outlive it; `onSignal` may destroy it. Made and destroyed on the main thread.
class TerminationSignalWatch {
public:
    // Errors: domain "POSIX" with EBUSY when another watch exists, or the errno of making the pipe or installing
    // the handlers; nothing is changed then.
    static Result<std::unique_ptr<TerminationSignalWatch>> start(
        platform::MainQueue& queue, std::function<void()> onSignal);

    TerminationSignalWatch(const TerminationSignalWatch&) = delete;
    TerminationSignalWatch& operator=(const TerminationSignalWatch&) = delete;
    ~TerminationSignalWatch();

private:
    TerminationSignalWatch(
        platform::MainQueue& queue, std::function<void()> onSignal, UniqueFd readEnd, UniqueFd writeEnd);
    void answer();

    platform::MainQueue& queue_;
    std::function<void()> onSignal_;
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    struct sigaction previousTerm_{};
    struct sigaction previousInt_{};
    bool handlersInstalled_ = false;
    platform::WatchId watch_ = 0;
};

} // namespace cvii::entry
