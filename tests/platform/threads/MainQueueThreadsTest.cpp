// The real main queues with other threads posting, stopping and writing descriptors.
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
#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/glibloop/GLibMainQueue.h"
#include "tests/support/MainQueueThreadContract.h"

namespace cvii::platform {
namespace {

using namespace std::chrono_literals;

// Made while the process has no descriptor left, the queue has no wakeup descriptor; posts from other threads
// must still be served.
void runWithoutAWakeupDescriptor()
{
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0 || ::close(lowestFree) != 0) {
        std::exit(2);
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit lowered{static_cast<rlim_t>(lowestFree), limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
        std::exit(3);
    }
    if (const int probe = ::eventfd(0, EFD_CLOEXEC); probe >= 0 || errno != EMFILE) {
        std::exit(4);
    }
    SystemClock clock;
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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runWithoutAWakeupDescriptor(), ::testing::ExitedWithCode(0), "");
}

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(RunLoop, MainQueueThreadContractTest, RunLoopMainQueue);
INSTANTIATE_TYPED_TEST_SUITE_P(GLib, MainQueueThreadContractTest, GLibMainQueue);

} // namespace cvii::platform
