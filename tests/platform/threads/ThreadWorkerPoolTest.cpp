/*
 * Checks that the pool runs work on its own threads, that replies come back through the main
 * queue, and what becomes of queued work when the pool ends. postWorkThenReply() carries a value
 * from a worker to the thread inside run(), and the reply usually stops that run. Destroying the
 * pool or calling shutdown() waits for running work, and the tests use this as the point after
 * which results can be read. Where both exist, the queue is declared before the pool and so
 * outlives it.
 */
#include "platform/core/ThreadWorkerPool.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/Result.h"
#include "platform/core/Lifetime.h"
#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/core/WorkerPool.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitScale.h"

namespace cvii::platform {
namespace {

using namespace std::chrono_literals;

TEST(ThreadWorkerPool, WorkRunsInTheBackgroundAndTheReplyOnTheMainThread)
{
    SystemClock clock;
    RunLoopMainQueue queue(clock);
    ThreadWorkerPool workers(2);
    const auto mainThread = std::this_thread::get_id();
    std::thread::id workThread;
    std::thread::id replyThread;
    int answer = 0;

    // The work's return value becomes the reply's argument: 20 goes in with the closure and 21
    // comes out. The two thread ids are read only after the run has ended, when both closures are
    // done.
    postWorkThenReply(
        workers,
        queue,
        [input = 20, &workThread]() -> Result<int> {
            workThread = std::this_thread::get_id();
            return input + 1;
        },
        [&](Result<int> value) {
            replyThread = std::this_thread::get_id();
            answer = *value;
            queue.stop();
        });

    EXPECT_EQ(queue.run(RunLoopMode::Default), RunResult::Stopped);
    EXPECT_EQ(answer, 21);
    EXPECT_EQ(replyThread, mainThread);
    EXPECT_NE(workThread, mainThread);
}

TEST(ThreadWorkerPool, RepliesReachAModalRun)
{
    SystemClock clock;
    RunLoopMainQueue queue(clock);
    ThreadWorkerPool workers(1);
    bool replied = false;
    postWorkThenReply(
        workers,
        queue,
        [] { std::this_thread::sleep_for(10ms); },
        [&] {
            replied = true;
            queue.stop();
        });
    // The reply was posted without naming a mode, so it must also be served while a modal panel
    // holds the loop.
    EXPECT_EQ(queue.run(RunLoopMode::ModalPanel), RunResult::Stopped);
    EXPECT_TRUE(replied);
}

TEST(ThreadWorkerPool, UsesSeveralThreads)
{
    constexpr int kWorkers = 4;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> waiting{0};
    {
        // The inner block ends the pool before the set is read. Its destructor waits for the work,
        // so the final check needs no lock.
        ThreadWorkerPool workers(kWorkers);
        for (int i = 0; i < kWorkers; ++i) {
            workers.post([&] {
                {
                    const std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                }
                // Each piece waits for all the others, which only works when they run at the same time.
                ++waiting;
                const auto deadline = test::deadlineIn(10s);
                // Without the wait one quick worker could take all four pieces and leave a single
                // id. The deadline lets a pool that runs them one by one fail the check instead of
                // hanging.
                while (waiting.load() < kWorkers && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(1ms);
                }
            });
        }
    }
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(kWorkers));
}

TEST(ThreadWorkerPool, DestructionFinishesQueuedWork)
{
    std::atomic<int> ran{0};
    {
        ThreadWorkerPool workers(2);
        // A hundred sleeps of 100 µs on two threads take at least 5 ms, so work is normally still
        // queued when the destructor starts.
        for (int i = 0; i < 100; ++i) {
            workers.post([&] {
                std::this_thread::sleep_for(100us);
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(ThreadWorkerPool, ShutdownCanDropQueuedWork)
{
    std::atomic<int> ran{0};
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    ThreadWorkerPool workers(1);
    workers.post([&] {
        started = true;
        while (!release.load()) {
            std::this_thread::sleep_for(1ms);
        }
        ++ran;
    });
    // The only worker must be busy before more is posted; otherwise it could run some of the
    // pieces that are meant to be dropped.
    ASSERT_TRUE(test::waitFor([&] { return started.load(); }));
    // Each queued closure holds a copy, which makes 11 owners with this one. A count back at 1
    // shows that the dropped closures were destroyed, not merely skipped.
    auto alive = std::make_shared<int>(0);
    for (int i = 0; i < 10; ++i) {
        workers.post([&ran, alive] { ++ran; });
    }
    // shutdown() waits for the running piece, so another thread has to release it. The delay gives
    // shutdown() time to drop the queue first.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        release = true;
    });
    workers.shutdown(ThreadWorkerPool::Pending::Drop);
    releaser.join();
    EXPECT_EQ(ran.load(), 1); // the running work finished; the queued work was dropped
    EXPECT_EQ(alive.use_count(), 1);

    workers.post([&ran] { ++ran; }); // after shutdown: destroyed, never run
    // A second shutdown is allowed, and asking it to run pending work brings nothing back.
    workers.shutdown(ThreadWorkerPool::Pending::Run);
    EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadWorkerPool, ReplyOfAGoneOwnerSeesItsWatchEnded)
{
    SystemClock clock;
    RunLoopMainQueue queue(clock);
    ThreadWorkerPool workers(1);
    int applied = 0;
    {
        LifetimeToken owner;
        postWorkThenReply(
            workers,
            queue,
            [] { return 1; },
            [&, alive = owner.watch()](int value) {
                // The reply does run, but only after its owner is gone, so the watch is false and
                // nothing is added. Without this test applied would become 1.
                if (alive) {
                    applied += value;
                }
            });
        workers.shutdown(ThreadWorkerPool::Pending::Run); // the reply is queued on the main queue now
    }
    queue.runFor(10ms, RunLoopMode::Default);
    EXPECT_EQ(applied, 0);
}

} // namespace
} // namespace cvii::platform
