// Background threads for blocking work, and the hand-back of its result to the main queue.
#pragma once

#include <type_traits>
#include <utility>

#include "platform/core/MainQueue.h"
#include "platform/core/Task.h"

namespace cvii::platform {

// Runs work on background threads. Work never touches the main thread's state, the UI or its owner; it gets
// copies of what it needs and hands its result back with postWorkThenReply().
class WorkerPool {
public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    virtual ~WorkerPool() = default;

    // Queues `work` to run once on some worker thread. Any thread. Work posted after the pool began shutting down
    // is destroyed without running.
    virtual void post(Task work) = 0;
};

// Runs `work` on the pool and then `reply` with its result on the main queue (in the common modes, so a reply
// also arrives while a modal window runs). `work` must own copies of its inputs (capture by value); it returns a
// value (often a Result) that is moved into `reply`, or nothing, and then `reply` takes no argument.
//
// `reply` is carried through the pool: when the pool drops the work (shutdown), the reply is destroyed there
// without running, so its captures must be safe to destroy on any thread (values, LifetimeWatch, a raw `this`).
// A reply whose owner may have gone checks a LifetimeWatch and, for superseded requests, a generation number:
//
//     const auto generation = ++generation_;
//     postWorkThenReply(workers_, mainQueue_, [device = device_] { return readState(device); },
//         [this, alive = lifetime_.watch(), generation](Result<State> state) {
//             if (!alive || generation != generation_) { return; }
//             apply(std::move(state));
//         });
//
// The main queue must outlive the pool's work: destroy the pool (which finishes or drops its work) first.
template <class Work, class Reply>
void postWorkThenReply(WorkerPool& workers, MainQueue& mainQueue, Work work, Reply reply)
{
    using Value = std::invoke_result_t<Work&>;
    workers.post([&mainQueue, work = std::move(work), reply = std::move(reply)]() mutable {
        if constexpr (std::is_void_v<Value>) {
            work();
            mainQueue.post([reply = std::move(reply)]() mutable { reply(); });
        } else {
            mainQueue.post([reply = std::move(reply), value = work()]() mutable { reply(std::move(value)); });
        }
    });
}

} // namespace cvii::platform
