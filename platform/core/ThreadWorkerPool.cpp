/*
 * Worker threads take tasks from one mutex-guarded queue in posting order and run them unlocked;
 * shutdown raises a flag under that mutex, wakes them all and joins them.
 */
#include "platform/core/ThreadWorkerPool.h"

#include <algorithm>
#include <utility>

namespace cvii::platform {

ThreadWorkerPool::ThreadWorkerPool(std::size_t threadCount)
{
    // A count of 0 becomes 1, since with no thread posted work would never run.
    threadCount = std::max<std::size_t>(threadCount, 1);
    threads_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this] { workLoop(); });
    }
}

ThreadWorkerPool::~ThreadWorkerPool()
{
    shutdown(Pending::Run);
}

void ThreadWorkerPool::post(Task work)
{
    {
        const std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(work));
            wake_.notify_one();
            return;
        }
    }
    // `work` is destroyed here, outside the lock.
}

void ThreadWorkerPool::shutdown(Pending pending)
{
    // Destroyed on return, after the joins and outside the lock, so a dropped task's destructor
    // may call post().
    std::deque<Task> dropped;
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        if (pending == Pending::Drop) {
            dropped.swap(queue_);
        }
        // Taking the threads out under the lock leaves later calls none to join twice.
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void ThreadWorkerPool::workLoop()
{
    for (;;) {
        Task work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return; // stopping, and nothing left to finish
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

} // namespace cvii::platform
