/*
 * Keeps posted tasks in a deque behind a mutex and runs them on the calling thread, taken from
 * whichever end the caller picks.
 */
#include "platform/testing/ManualWorkerPool.h"

#include <utility>

namespace cvii::platform {

void ManualWorkerPool::post(Task work)
{
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
}

bool ManualWorkerPool::runNext()
{
    Task work = take(End::Oldest);
    if (!work) {
        return false;
    }
    // take() has already released the mutex, so the task may itself call post() without
    // deadlocking.
    work();
    return true;
}

bool ManualWorkerPool::runLast()
{
    Task work = take(End::Newest);
    if (!work) {
        return false;
    }
    work();
    return true;
}

std::size_t ManualWorkerPool::runAll()
{
    std::size_t count = 0;
    while (runNext()) {
        ++count;
    }
    return count;
}

std::size_t ManualWorkerPool::runLastFirst()
{
    std::size_t count = 0;
    // With A and B queued and B posting C while it runs, the order is B, C, A.
    while (runLast()) {
        ++count;
    }
    return count;
}

std::size_t ManualWorkerPool::dropAll()
{
    // Declared outside the locked block so that the tasks, with whatever they captured, are
    // destroyed after the mutex is released.
    std::deque<Task> dropped;
    {
        const std::lock_guard lock(mutex_);
        dropped.swap(queue_);
    }
    return dropped.size();
}

std::size_t ManualWorkerPool::pendingCount() const
{
    const std::lock_guard lock(mutex_);
    return queue_.size();
}

Task ManualWorkerPool::take(End end)
{
    const std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        return {};
    }
    Task work;
    if (end == End::Oldest) {
        work = std::move(queue_.front());
        queue_.pop_front();
    } else {
        work = std::move(queue_.back());
        queue_.pop_back();
    }
    return work;
}

} // namespace cvii::platform
