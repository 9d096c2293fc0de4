// What every main queue promises about other threads: posts, stops and descriptor writes from them wake the loop,
// and everything runs on the queue's own thread. A queue's tests instantiate the suite for it, inside namespace
// cvii::platform:
//     INSTANTIATE_TYPED_TEST_SUITE_P(Name, MainQueueThreadContractTest, QueueType);
// A queue type is made from a `const Clock&`.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/UniqueFd.h"
#include "platform/core/MainQueue.h"
#include "platform/core/SystemClock.h"

namespace cvii::platform {

// The queue is made on the thread that runs the test body, and that thread also calls run(); it is
// the main thread the tests compare against. Helper threads use the queue and the body's locals by
// reference, so each is joined before the body ends.
template <class Queue>
class MainQueueThreadContractTest : public ::testing::Test {
protected:
    SystemClock clock_;
    Queue queue_{clock_};
};
TYPED_TEST_SUITE_P(MainQueueThreadContractTest);

TYPED_TEST_P(MainQueueThreadContractTest, PostFromAnotherThreadWakesTheLoop)
{
    using namespace std::chrono_literals;
    std::thread::id ranOn;
    std::thread poster([&] {
        std::this_thread::sleep_for(50ms); // the loop is asleep by now
        this->queue_.post([&] {
            // Written by the task and read after run() returns, both on the test's thread if the
            // queue keeps its promise.
            ranOn = std::this_thread::get_id();
            this->queue_.stop();
        });
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(this->queue_.run(RunLoopMode::Default), RunResult::Stopped);
    poster.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Nothing is posted or watched, so the stop alone has to wake the loop.
TYPED_TEST_P(MainQueueThreadContractTest, StopFromAnotherThreadEndsTheRun)
{
    using namespace std::chrono_literals;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        this->queue_.stop();
    });
    EXPECT_EQ(this->queue_.run(), RunResult::Stopped);
    stopper.join();
}

TYPED_TEST_P(MainQueueThreadContractTest, ManyThreadsPostingAllRunOnTheMainThread)
{
    using namespace std::chrono_literals;
    constexpr int kThreads = 8;
    constexpr int kPostsEach = 500;
    int ran = 0; // touched on the main thread only
    // Atomic, unlike ran, because it is incremented exactly when a task runs on a wrong thread,
    // possibly on several at once.
    std::atomic<int> offMain{0};
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kPostsEach; ++i) {
                this->queue_.post([&] {
                    if (std::this_thread::get_id() != mainThread) {
                        ++offMain;
                    }
                    // The 4000th task (8 threads times 500 posts) stops the run, so run() returns
                    // only after that many tasks have run; one lost post would keep the count
                    // short.
                    if (++ran == kThreads * kPostsEach) {
                        this->queue_.stop();
                    }
                });
            }
        });
    }
    EXPECT_EQ(this->queue_.run(RunLoopMode::Default), RunResult::Stopped);
    // The last task can run before its poster has come back from post(), so the threads may still
    // be finishing here.
    for (std::thread& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(ran, kThreads * kPostsEach);
    EXPECT_EQ(offMain.load(), 0);
    EXPECT_TRUE(this->queue_.isMainThread());
}

TYPED_TEST_P(MainQueueThreadContractTest, ADescriptorWrittenFromAnotherThreadWakesTheLoopForItsWatch)
{
    using namespace std::chrono_literals;
    int ends[2] = {-1, -1};
    // Left blocking, unlike the pipes of the single-threaded suite: the callback reads one byte
    // and only after the watch has reported it.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << errno;
    const UniqueFd readEnd(ends[0]);
    const UniqueFd writeEnd(ends[1]);
    std::thread::id ranOn;
    char got = 0;
    this->queue_.watchReadable(readEnd.get(), kCommonModes, [&] {
        ranOn = std::this_thread::get_id();
        EXPECT_EQ(::read(readEnd.get(), &got, 1), 1);
        this->queue_.stop();
    });
    std::thread writer([&] {
        std::this_thread::sleep_for(50ms); // the loop is asleep by now
        EXPECT_EQ(::write(writeEnd.get(), "w", 1), 1);
    });
    EXPECT_EQ(this->queue_.run(RunLoopMode::Default), RunResult::Stopped);
    // Joined before the checks, so that the writer is finished with writeEnd before it closes.
    writer.join();
    EXPECT_EQ(got, 'w');
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// A new test has to be named here as well to be part of the suite.
REGISTER_TYPED_TEST_SUITE_P(
    MainQueueThreadContractTest,
    PostFromAnotherThreadWakesTheLoop,
    StopFromAnotherThreadEndsTheRun,
    ManyThreadsPostingAllRunOnTheMainThread,
    ADescriptorWrittenFromAnotherThreadWakesTheLoopForItsWatch);

} // namespace cvii::platform
