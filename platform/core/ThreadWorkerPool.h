// The real worker pool: a fixed number of threads taking work from one queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/WorkerPool.h"

namespace cvii::platform {

class ThreadWorkerPool final : public WorkerPool {
public:
    // What shutdown() does with work that has been posted but not started.
    enum class Pending {
        Run, // run it first
        Drop, // destroy it without running
    };

    // Starts `threadCount` threads (at least one).
    explicit ThreadWorkerPool(std::size_t threadCount);
    // shutdown(Pending::Run).
    ~ThreadWorkerPool() override;

    // Any thread. Work posted once shutdown() has begun is destroyed at once on the caller's thread.
    void post(Task work) override;

    // Stops taking work, finishes the work that is running (and, with Pending::Run, the work already queued), and
    // joins the threads. Returns when every thread has ended; later calls return at once. Never from a worker.
    void shutdown(Pending pending);

private:
    void workLoop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace cvii::platform
