// A worker pool for tests: work waits in a queue until the test runs it, in the order the test chooses.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/core/WorkerPool.h"

namespace cvii::platform {

// Work runs on the thread that calls runNext() and friends, one piece at a time. post() may be called from any
// thread, also from running work. Running work in a different order than it was posted lets a test finish
// request A after request B:
//
//     controller.refresh();  // request A
//     controller.refresh();  // request B
//     workers.runLastFirst(); // B's work, then A's
//     queue.runUntilIdle();   // B's reply, then A's stale reply, which must be dropped
class ManualWorkerPool final : public WorkerPool {
public:
    void post(Task work) override;

    // Runs the oldest queued work. Returns false when nothing was queued.
    bool runNext();
    // Runs the newest queued work. Returns false when nothing was queued.
    bool runLast();
    // Runs queued work oldest first until none is left (also work posted meanwhile). Returns how many ran.
    std::size_t runAll();
    // Runs queued work newest first until none is left (also work posted meanwhile). Returns how many ran.
    std::size_t runLastFirst();
    // Destroys queued work without running it (as a shutdown that drops pending work). Returns how many.
    std::size_t dropAll();

    std::size_t pendingCount() const;

private:
    enum class End {
        Oldest,
        Newest,
    };
    Task take(End end);

    mutable std::mutex mutex_;
    std::deque<Task> queue_;
};

} // namespace cvii::platform
