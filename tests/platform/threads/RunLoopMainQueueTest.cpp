/*
 * Runs the real main queue against real threads and checks that a post, a stop or a written
 * descriptor from elsewhere ends its sleep, and that callbacks run on the thread that called
 * run(). In each test the main thread blocks in run() until something calls stop(), and the helper
 * threads are joined afterwards. The last test repeats the post in a child process where the queue
 * could get no wakeup descriptor.
 */
#include "platform/core/RunLoopMainQueue.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/UniqueFd.h"
#include "platform/core/SystemClock.h"
#include "tests/support/RealRunLoop.h"

namespace cvii::platform {
namespace {

using namespace std::chrono_literals;

using RunLoopMainQueueTest = test::RealRunLoopTest;

TEST_F(RunLoopMainQueueTest, PostFromAnotherThreadWakesTheLoop)
{
    std::thread::id ranOn;
    std::thread poster([&] {
        std::this_thread::sleep_for(50ms); // the loop is asleep by now
        queue_.post([&] {
            ranOn = std::this_thread::get_id();
            queue_.stop();
        });
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue_.run(RunLoopMode::Default), RunResult::Stopped);
    poster.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // A generous bound that still fails if the loop noticed the post only after a long sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(RunLoopMainQueueTest, StopFromAnotherThreadEndsTheRun)
{
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        // Nothing is posted here, so stop() itself has to wake the sleeping loop.
        queue_.stop();
    });
    EXPECT_EQ(queue_.run(), RunResult::Stopped);
    stopper.join();
}

TEST_F(RunLoopMainQueueTest, ManyThreadsPostingAllRunOnTheMainThread)
{
    constexpr int kThreads = 8;
    constexpr int kPostsEach = 500;
    int ran = 0; // touched on the main thread only
    std::atomic<int> offMain{0};
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // These threads may post before run() is entered, so posts made early must be kept and
        // served once the loop starts.
        posters.emplace_back([&] {
            for (int i = 0; i < kPostsEach; ++i) {
                queue_.post([&] {
                    if (std::this_thread::get_id() != mainThread) {
                        ++offMain;
                    }
                    // The callback that reaches 8 * 500 = 4000 ends the run, so one lost post
                    // would leave the loop running. The plain counter is sound only while
                    // callbacks stay on one thread, which offMain checks.
                    if (++ran == kThreads * kPostsEach) {
                        queue_.stop();
                    }
                });
            }
        });
    }
    EXPECT_EQ(queue_.run(RunLoopMode::Default), RunResult::Stopped);
    for (std::thread& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(ran, kThreads * kPostsEach);
    EXPECT_EQ(offMain.load(), 0);
    EXPECT_TRUE(queue_.isMainThread());
}

TEST_F(RunLoopMainQueueTest, ADescriptorWrittenFromAnotherThreadWakesTheLoopForItsWatch)
{
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << errno;
    const UniqueFd readEnd(ends[0]);
    const UniqueFd writeEnd(ends[1]);
    std::thread::id ranOn;
    char got = 0;
    // The watch is set before the writer starts. The run below uses the default mode, so the
    // common modes must include it for the callback to be called.
    queue_.watchReadable(readEnd.get(), kCommonModes, [&] {
        ranOn = std::this_thread::get_id();
        // Reading takes the byte out of the pipe; otherwise the descriptor would stay readable.
        EXPECT_EQ(::read(readEnd.get(), &got, 1), 1);
        queue_.stop();
    });
    std::thread writer([&] {
        std::this_thread::sleep_for(50ms); // the loop is asleep by now
        EXPECT_EQ(::write(writeEnd.get(), "w", 1), 1);
    });
    EXPECT_EQ(queue_.run(RunLoopMode::Default), RunResult::Stopped);
    writer.join();
    EXPECT_EQ(got, 'w');
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Made while the process has no descriptor left, the queue has no wakeup descriptor; posts from other threads
// must still be served.
void runWithoutAWakeupDescriptor()
{
    // open() returns the lowest free number. With 0 to 2 in use that is 3, and a limit of 3 then
    // refuses every new descriptor while those already open keep working.
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0 || ::close(lowestFree) != 0) {
        std::exit(2);
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The hard limit stays as it was, since an unprivileged process could not raise the soft limit
    // again beyond a lowered one.
    const rlimit lowered{static_cast<rlim_t>(lowestFree), limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
        std::exit(3);
    }
    // Proves that eventfd() fails for want of descriptors; without this the test could pass with
    // an ordinary queue. Codes 2 to 4 mean that the setup failed, 1 that the queue did.
    if (const int probe = ::eventfd(0, EFD_CLOEXEC); probe >= 0 || errno != EMFILE) {
        std::exit(4);
    }
    SystemClock clock;
    // Must be built between the two limit changes, while no descriptor can be had.
    RunLoopMainQueue queue(clock);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    std::atomic<bool> ranOnMain{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(50ms);
        queue.post([&] {
            ranOnMain = queue.isMainThread();
            queue.stop();
        });
    });
    const RunResult result = queue.run(RunLoopMode::Default);
    poster.join();
    std::exit(result == RunResult::Stopped && ranOnMain ? 0 : 1);
}

TEST(RunLoopMainQueueDeathTest, WithoutAWakeupDescriptorPostsAreStillServed)
{
#if defined(__SANITIZE_ADDRESS__)
    // The address and undefined-behaviour checks need descriptors of their own (they probe memory through a
    // pipe), so they fail first in a process that has none left.
    GTEST_SKIP() << "needs a process without descriptors, which the sanitizer runtime cannot work in";
#endif
    // The threadsafe style starts the test program afresh for the child instead of going on from a
    // bare fork. The lowered limit and the exit calls stay in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runWithoutAWakeupDescriptor(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace cvii::platform
