#include "main/entry/TerminationSignals.h"

#include <chrono>
#include <csignal>
#include <memory>

#include <gtest/gtest.h>

#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"

namespace cvii::entry {
namespace {

using namespace std::chrono_literals;
using Handler = void (*)(int);

Handler currentHandler(int signal)
{
    struct sigaction now{};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

// The application's real loop on this thread: the handler writes to the watch's pipe, and the loop's look at its
// descriptors finds it, with no other thread involved.
class TerminationSignalWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        safety_ = queue_.addTimer(10s, TimerRepeat::Once, platform::kCommonModes, [this] {
            ADD_FAILURE() << "the signal was not answered";
            queue_.stop();
        });
    }
    void TearDown() override { queue_.cancelTimer(safety_); }

    using TimerRepeat = platform::TimerRepeat;
    platform::SystemClock clock_;
    platform::RunLoopMainQueue queue_{clock_};
    platform::TimerId safety_ = 0;
};

TEST_F(TerminationSignalWatchTest, TurnsEachSignalIntoACallOnTheMainThreadUntilItGoes)
{
    const Handler termBefore = currentHandler(SIGTERM);
    const Handler intBefore = currentHandler(SIGINT);
    int ends = 0;
    {
        auto watch = TerminationSignalWatch::start(queue_, [&] {
            ++ends;
            queue_.stop();
        });
        ASSERT_TRUE(watch) << watch.error().message;

        const auto second = TerminationSignalWatch::start(queue_, [] {});
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().code, EBUSY);

        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(signal);
            const int before = ends;
            ASSERT_EQ(::raise(signal), 0); // the process goes on: only a byte in the watch's pipe
            EXPECT_EQ(queue_.run(platform::RunLoopMode::ModalPanel), platform::RunResult::Stopped); // a modal run too
            EXPECT_EQ(ends, before + 1);
        }

        // Signals that arrive before the loop looks are answered once, and the pipe is left empty.
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_EQ(queue_.run(), platform::RunResult::Stopped);
        EXPECT_EQ(queue_.runFor(30ms), platform::RunResult::TimedOut);
        EXPECT_EQ(ends, 3);
    }
    EXPECT_EQ(currentHandler(SIGTERM), termBefore);
    EXPECT_EQ(currentHandler(SIGINT), intBefore);

    // The watch is gone, so another can start.
    auto again = TerminationSignalWatch::start(queue_, [] {});
    EXPECT_TRUE(again);
}

TEST_F(TerminationSignalWatchTest, TheCallMayEndTheWatch)
{
    const Handler termBefore = currentHandler(SIGTERM);
    std::unique_ptr<TerminationSignalWatch> watch;
    auto started = TerminationSignalWatch::start(queue_, [&] {
        watch.reset(); // as an application tearing down on its way out does
        queue_.stop();
    });
    ASSERT_TRUE(started) << started.error().message;
    watch = std::move(*started);

    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(queue_.run(), platform::RunResult::Stopped);
    EXPECT_EQ(watch, nullptr);
    EXPECT_EQ(currentHandler(SIGTERM), termBefore);
}

TEST(TerminationSignalWatch, GoingCancelsItsWatchOnTheQueue)
{
    platform::ManualClock clock;
    platform::ManualMainQueue queue(clock);
    {
        auto watch = TerminationSignalWatch::start(queue, [] {});
        ASSERT_TRUE(watch) << watch.error().message;
        EXPECT_EQ(queue.watchCount(), 1U);
    }
    EXPECT_EQ(queue.watchCount(), 0U);
}

} // namespace
} // namespace cvii::entry
