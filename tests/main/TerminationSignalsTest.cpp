/*
 * Raises real signals in the test process and checks that a running watch turns each into one task
 * on the main queue. The handlers are read before the watch starts and again after its scope
 * closes, to prove that it puts back what it found.
 */
#include "main/TerminationSignals.h"

#include <csignal>

#include <gtest/gtest.h>

#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "tests/support/Sandbox.h"

namespace cvii::shell {
namespace {

using Handler = void (*)(int);

Handler currentHandler(int signal)
{
    // A null new action makes sigaction report the current handler without changing it.
    struct sigaction now{};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

TEST(TerminationSignalWatch, TurnsEachSignalIntoATaskOnTheMainQueueUntilItGoes)
{
    platform::ManualClock clock;
    platform::ManualMainQueue queue(clock);
    const Handler termBefore = currentHandler(SIGTERM);
    const Handler intBefore = currentHandler(SIGINT);
    int ends = 0;
    {
        auto watch = TerminationSignalWatch::start(queue, [&ends] { ++ends; });
        ASSERT_TRUE(watch) << watch.error().message;

        // The first watch is still alive, so a second is refused instead of replacing its
        // handlers.
        const auto second = TerminationSignalWatch::start(queue, [] {});
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().code, EBUSY);

        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(signal);
            const int before = ends;
            ASSERT_EQ(::raise(signal), 0); // the process goes on: only a byte in the watch's pipe
            // The task arrives some time after raise() returns, so the test polls for it. The
            // callback has not run yet; ends goes up only when the queue is run below, from 0 to 1
            // for SIGTERM and from 1 to 2 for SIGINT.
            ASSERT_TRUE(test::waitFor([&] { return queue.pendingTaskCount() > 0; }));
            queue.runUntilIdle(platform::RunLoopMode::ModalPanel); // reaches a modal run too
            EXPECT_EQ(ends, before + 1);
        }
    }
    EXPECT_EQ(currentHandler(SIGTERM), termBefore);
    EXPECT_EQ(currentHandler(SIGINT), intBefore);

    // The watch is gone, so another can start.
    auto again = TerminationSignalWatch::start(queue, [] {});
    EXPECT_TRUE(again);
}

} // namespace
} // namespace cvii::shell
