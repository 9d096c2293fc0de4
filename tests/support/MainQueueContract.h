// What every main queue promises, run on the test's own thread against the system clock: its clock, its modes, and
// its descriptor watches on real pipes and eventfds. A queue's tests instantiate both suites for it, inside
// namespace cvii::platform:
//     INSTANTIATE_TYPED_TEST_SUITE_P(Name, MainQueueContractTest, QueueType);
//     INSTANTIATE_TYPED_TEST_SUITE_P(Name, MainQueueWatchContractTest, QueueType);
// A queue type is made from a `const Clock&`.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/UniqueFd.h"
#include "platform/core/MainQueue.h"
#include "platform/core/SystemClock.h"
#include "tests/support/WaitScale.h"

namespace cvii::platform {

using namespace std::chrono_literals;

// Fixture for the single-threaded promises; the test body runs the queue itself. It is a template,
// so the bodies reach its members through this->. Callbacks capture the body's locals by
// reference, while the queue belongs to the fixture and outlives them, so nothing may run the
// queue once a body has returned.
template <class Queue>
class MainQueueContractTest : public ::testing::Test {
protected:
    // Declared ahead of queue_, which is built from a reference to it: members are made in this
    // order and destroyed in reverse, so the clock outlives its user.
    SystemClock clock_;
    Queue queue_{clock_};
};
TYPED_TEST_SUITE_P(MainQueueContractTest);

// The posted task checks that work in the queue neither ends the timed run early nor is skipped by
// it.
TYPED_TEST_P(MainQueueContractTest, RunForReturnsAfterItsDuration)
{
    int ran = 0;
    this->queue_.post([&] { ++ran; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(this->queue_.runFor(20ms), RunResult::TimedOut); // "run the loop for 0.02 s"
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ran, 1);
    EXPECT_GE(took, 20ms);
    // The lower bound is exact, but this one is loose: it only catches a run that overstays
    // grossly, not a slow machine.
    EXPECT_LT(took, cvii::test::patience(5s));
}

// The one-shot timer and the third repeat may finish in either order, so both callbacks test the
// same condition and the later one stops the run. If 30 ms passes with repeats at 2, the one-shot
// leaves the run going and the third repeat ends it.
TYPED_TEST_P(MainQueueContractTest, TimersFireOnTheRealClock)
{
    bool onceFired = false;
    int repeats = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto stopWhenDone = [&] {
        if (onceFired && repeats == 3) {
            this->queue_.stop();
        }
    };
    this->queue_.addTimer(30ms, TimerRepeat::Once, kCommonModes, [&] {
        onceFired = true;
        stopWhenDone();
    });
    // Declared before the assignment because the callback captures it by reference; it is read
    // only during the run, when the real id is already in it.
    TimerId repeating = 0;
    repeating = this->queue_.addTimer(10ms, TimerRepeat::Repeating, kCommonModes, [&] {
        // Cancelling from inside the third firing keeps repeats from passing 3, even if the
        // one-shot is still to come. The cancel must report true: a repeating timer is still
        // registered while its callback runs.
        if (++repeats == 3) {
            EXPECT_TRUE(this->queue_.cancelTimer(repeating));
        }
        stopWhenDone();
    });
    // Ends the run if either timer never completes, so that a broken queue fails the checks below
    // instead of hanging.
    const TimerId safety = this->queue_.addTimer(20s, TimerRepeat::Once, kCommonModes, [&] { this->queue_.stop(); });

    EXPECT_EQ(this->queue_.run(RunLoopMode::Default), RunResult::Stopped);
    EXPECT_TRUE(this->queue_.cancelTimer(safety)); // the safety stop never had to fire
    // The start was read before the 30 ms timer was added, so an elapsed time below 30 ms can only
    // mean that the timer fired early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_TRUE(onceFired);
    EXPECT_EQ(repeats, 3);
}

// The default-only task is posted first, so the modal run has to pass over it to reach the common
// one, and has to keep it for later instead of dropping it.
TYPED_TEST_P(MainQueueContractTest, ModalRunServesOnlyItsModes)
{
    std::vector<std::string> ran;
    this->queue_.post([&] { ran.emplace_back("default only"); }, kDefaultModes);
    this->queue_.post([&] { ran.emplace_back("common"); });
    EXPECT_EQ(this->queue_.runFor(20ms, RunLoopMode::ModalPanel), RunResult::TimedOut);
    EXPECT_EQ(ran, (std::vector<std::string>{"common"}));
    // The second run adds just the task left over; "common" appearing twice would mean that a
    // finished task had stayed in the queue.
    EXPECT_EQ(this->queue_.runFor(20ms, RunLoopMode::Default), RunResult::TimedOut);
    EXPECT_EQ(ran, (std::vector<std::string>{"common", "default only"}));
}

// A stop is remembered until a run consumes it, and it goes before work already queued: the task
// was posted before the stop, yet ran is still 0 after the first run. The second run then serves
// it.
TYPED_TEST_P(MainQueueContractTest, AStopWithNoRunActiveEndsTheNextRunAtOnce)
{
    int ran = 0;
    this->queue_.post([&] { ++ran; });
    this->queue_.stop();
    EXPECT_EQ(this->queue_.run(), RunResult::Stopped);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(this->queue_.runFor(20ms), RunResult::TimedOut); // the request was used up
    EXPECT_EQ(ran, 1);
}

// Two runs are active at once here, and each stop must end the innermost one only. The modal task
// stops the nested run, the outer run carries on and reaches the default-only task, and that
// task's stop ends the outer run.
TYPED_TEST_P(MainQueueContractTest, ANestedRunServesItsOwnModeAndStopEndsOnlyIt)
{
    std::vector<std::string> ran;
    this->queue_.post([&] {
        ran.emplace_back("outer task");
        // Queued ahead of the modal task on purpose: a nested run that ignored modes would take
        // this one first and the recorded order would change.
        this->queue_.post(
            [&] {
                ran.emplace_back("default only");
                this->queue_.stop();
            },
            kDefaultModes);
        this->queue_.post([&] {
            ran.emplace_back("modal task");
            this->queue_.stop();
        });
        EXPECT_EQ(this->queue_.run(RunLoopMode::ModalPanel), RunResult::Stopped);
        ran.emplace_back("modal run over");
    });
    EXPECT_EQ(this->queue_.run(), RunResult::Stopped);
    EXPECT_EQ(ran, (std::vector<std::string>{"outer task", "modal task", "modal run over", "default only"}));
}

// The first firing holds its callback open for 30 ms in a nested run whose mode the timer also
// belongs to. Many 1 ms periods pass meanwhile, and none may re-enter the callback. The second
// firing comes after the callback has returned, in the outer run, and stops it, hence exactly 2
// firings.
TYPED_TEST_P(MainQueueContractTest, ARepeatingTimerNeverFiresInsideItsOwnCallback)
{
    int firings = 0;
    int firingsInsideNestedRun = 0;
    bool nested = false;
    const TimerId id = this->queue_.addTimer(1ms, TimerRepeat::Repeating, kCommonModes, [&] {
        ++firings;
        // Reached only by a re-entrant firing; it counts and returns, so a faulty queue yields a
        // number to check instead of ever deeper nesting.
        if (nested) {
            ++firingsInsideNestedRun;
            return;
        }
        if (firings == 1) {
            nested = true;
            EXPECT_EQ(this->queue_.runFor(30ms, RunLoopMode::ModalPanel), RunResult::TimedOut);
            nested = false;
        } else {
            this->queue_.stop();
        }
    });
    EXPECT_EQ(this->queue_.run(), RunResult::Stopped);
    EXPECT_TRUE(this->queue_.cancelTimer(id));
    EXPECT_EQ(firingsInsideNestedRun, 0);
    EXPECT_EQ(firings, 2);
}

// Owns both ends. Watches are given the raw number of readEnd, so the Pipe has to outlive every
// run that serves them.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

// Non-blocking, so that reading a drained pipe returns at once instead of stalling the loop. The
// check is an EXPECT because ASSERT needs a function returning void.
inline Pipe makePipe()
{
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0) << errno;
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

inline void writeBytes(const UniqueFd& fd, std::string_view bytes)
{
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << errno;
}

// Reads at most `limit` bytes: "" at end of file or when nothing is there.
inline std::string readSome(const UniqueFd& fd, std::size_t limit)
{
    std::string bytes(limit, '\0');
    const ssize_t got = ::read(fd.get(), bytes.data(), limit);
    // An empty non-blocking pipe gives -1 and end of file gives 0; both become "", so a caller has
    // to know from its own set-up which one it met.
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// Adds a safety timer to the base fixture, since a watch that is never called would otherwise
// leave run() waiting for ever. Tests derived from this fixture have to finish their runs within
// its 10 seconds.
template <class Queue>
class MainQueueWatchContractTest : public MainQueueContractTest<Queue> {
protected:
    void SetUp() override
    {
        // Ends a run that the code under test fails to end; every test cancels it when it was not needed.
        safety_ = this->queue_.addTimer(10s, TimerRepeat::Once, kCommonModes, [this] {
            ADD_FAILURE() << "the run did not end by itself";
            this->queue_.stop();
        });
    }
    // Expecting true here also asserts that the timer was still pending when the test ended.
    void TearDown() override { EXPECT_TRUE(this->queue_.cancelTimer(safety_)); }

    TimerId safety_ = 0;
};
TYPED_TEST_SUITE_P(MainQueueWatchContractTest);

// Readiness is a level, not an edge: one write of three bytes must lead to three calls when each
// call takes one byte.
TYPED_TEST_P(MainQueueWatchContractTest, ATaskThatLeavesDataUnreadIsCalledAgainUntilItIsDrained)
{
    const Pipe pipe = makePipe();
    std::string read;
    this->queue_.watchReadable(pipe.readEnd.get(), kCommonModes, [&] {
        read += readSome(pipe.readEnd, 1) + "|";
        // Each call appends a byte and a bar, so the length is 6 after the third call.
        if (read.size() == 6) {
            this->queue_.stop();
        }
    });
    writeBytes(pipe.writeEnd, "abc");
    EXPECT_EQ(this->queue_.run(), RunResult::Stopped);
    EXPECT_EQ(read, "a|b|c|");

    // Drained: nothing calls it until more arrives.
    EXPECT_EQ(this->queue_.runFor(30ms), RunResult::TimedOut);
    EXPECT_EQ(read, "a|b|c|");
}

TYPED_TEST_P(MainQueueWatchContractTest, EndOfFileIsReadableAndAWatchCancelsItselfThere)
{
    Pipe pipe = makePipe();
    std::vector<std::string> reads;
    WatchId id = 0;
    id = this->queue_.watchReadable(pipe.readEnd.get(), kCommonModes, [&] {
        const std::string bytes = readSome(pipe.readEnd, 64);
        reads.push_back(bytes);
        if (bytes.empty()) {
            // End of file never goes away, so without this cancel the watch would be called again
            // and again.
            EXPECT_TRUE(this->queue_.cancelWatch(id));
            this->queue_.stop();
        }
    });
    writeBytes(pipe.writeEnd, "last words");
    // This closes the only write end, which is what makes end of file appear once the ten buffered
    // bytes are read.
    pipe.writeEnd.reset();
    EXPECT_EQ(this->queue_.run(), RunResult::Stopped);
    EXPECT_EQ(reads, (std::vector<std::string>{"last words", ""}));
    // The watch is already gone, so a second cancel with the same id reports false.
    EXPECT_FALSE(this->queue_.cancelWatch(id));
    EXPECT_EQ(this->queue_.runFor(20ms), RunResult::TimedOut); // the descriptor is still at its end: nothing runs
    EXPECT_EQ(reads.size(), 2U);
}

TYPED_TEST_P(MainQueueWatchContractTest, AWatchRunsOnlyInRunsOfItsModes)
{
    const Pipe defaultOnly = makePipe();
    const Pipe common = makePipe();
    std::vector<std::string> ran;
    this->queue_.watchReadable(defaultOnly.readEnd.get(), kDefaultModes, [&] {
        // Taking the byte makes the descriptor unreadable again; otherwise the watch would run
        // repeatedly and fill the list with duplicates.
        readSome(defaultOnly.readEnd, 64);
        ran.emplace_back("default only");
    });
    this->queue_.watchReadable(common.readEnd.get(), kCommonModes, [&] {
        readSome(common.readEnd, 64);
        ran.emplace_back("common");
    });
    writeBytes(defaultOnly.writeEnd, "x");
    writeBytes(common.writeEnd, "x");

    EXPECT_EQ(this->queue_.runFor(20ms, RunLoopMode::ModalPanel), RunResult::TimedOut);
    EXPECT_EQ(ran, (std::vector<std::string>{"common"}));
    EXPECT_EQ(this->queue_.runFor(20ms, RunLoopMode::Default), RunResult::TimedOut);
    EXPECT_EQ(ran, (std::vector<std::string>{"common", "default only"}));
}

// The first call leaves its byte unread and starts a nested run, in which only the other watch may
// be served. Back in the outer run the unread byte causes the second call, which drains it and
// stops.
TYPED_TEST_P(MainQueueWatchContractTest, AModalRunInsideAWatchServesOtherWatchesButNotItself)
{
    const Pipe self = makePipe();
    const Pipe other = makePipe();
    std::vector<std::string> ran;
    this->queue_.watchReadable(self.readEnd.get(), kCommonModes, [&] {
        ran.emplace_back("self");
        if (ran.size() == 1) {
            // Written only now, so the other watch cannot become ready before the nested run and
            // must be found by it.
            writeBytes(other.writeEnd, "x");
            // Its own descriptor stays readable all through this run: a level-triggered watch must not spin here.
            EXPECT_EQ(this->queue_.runFor(30ms, RunLoopMode::ModalPanel), RunResult::TimedOut);
            ran.emplace_back("modal run over");
        } else {
            readSome(self.readEnd, 64);
            this->queue_.stop();
        }
    });
    this->queue_.watchReadable(other.readEnd.get(), kCommonModes, [&] {
        readSome(other.readEnd, 64);
        ran.emplace_back("other");
    });
    writeBytes(self.writeEnd, "x");
    EXPECT_EQ(this->queue_.run(), RunResult::Stopped);
    EXPECT_EQ(ran, (std::vector<std::string>{"self", "other", "modal run over", "self"}));
}

TYPED_TEST_P(MainQueueWatchContractTest, AnEventfdIsWatchedLikeAnyDescriptor)
{
    const UniqueFd counter(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(counter.valid()) << errno;
    std::uint64_t total = 0;
    this->queue_.watchReadable(counter.get(), kCommonModes, [&] {
        std::uint64_t value = 0;
        // An eventfd read takes eight bytes, returns the counter and sets it back to 0, so a
        // single write of 3 arrives as the value 3.
        ASSERT_EQ(::read(counter.get(), &value, sizeof value), static_cast<ssize_t>(sizeof value));
        total += value;
        this->queue_.stop();
    });
    // The write happens while the run is already under way, so the queue has to notice a change
    // instead of finding the descriptor ready at the start.
    this->queue_.addTimer(10ms, TimerRepeat::Once, kCommonModes, [&] {
        const std::uint64_t three = 3;
        EXPECT_EQ(::write(counter.get(), &three, sizeof three), static_cast<ssize_t>(sizeof three));
    });
    EXPECT_EQ(this->queue_.run(), RunResult::Stopped);
    EXPECT_EQ(total, 3U);
}

TYPED_TEST_P(MainQueueWatchContractTest, ACancelledWatchNeverRunsEvenWhenAlreadyFoundReady)
{
    const Pipe first = makePipe();
    const Pipe second = makePipe();
    int ran = 0;
    WatchId firstId = 0;
    WatchId secondId = 0;
    // Both are found ready by the same look; whichever runs first cancels the other.
    firstId = this->queue_.watchReadable(first.readEnd.get(), kCommonModes, [&] {
        ++ran;
        // The other watch must still be registered although its descriptor is ready too. Neither
        // callback reads its byte, so only the cancels keep ran at 1.
        EXPECT_TRUE(this->queue_.cancelWatch(secondId));
        EXPECT_TRUE(this->queue_.cancelWatch(firstId));
    });
    secondId = this->queue_.watchReadable(second.readEnd.get(), kCommonModes, [&] {
        ++ran;
        EXPECT_TRUE(this->queue_.cancelWatch(firstId));
        EXPECT_TRUE(this->queue_.cancelWatch(secondId));
    });
    writeBytes(first.writeEnd, "x");
    writeBytes(second.writeEnd, "x");
    EXPECT_EQ(this->queue_.runFor(30ms), RunResult::TimedOut);
    EXPECT_EQ(ran, 1);
}

TYPED_TEST_P(MainQueueWatchContractTest, AWatchWhoseDescriptorIsClosedEndsWithoutRunning)
{
    Pipe pipe = makePipe();
    // The highest number the process may open, far above what this test opens, so nothing reuses it once closed.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // F_DUPFD_CLOEXEC picks the lowest free number from the given one upwards; with a soft limit
    // of 1024 that is 1023, the last one allowed. pipe.readEnd stays open, so closing the
    // duplicate does not close the pipe's read side.
    UniqueFd watched(::fcntl(pipe.readEnd.get(), F_DUPFD_CLOEXEC, static_cast<int>(limit.rlim_cur) - 1));
    ASSERT_TRUE(watched.valid()) << errno;
    int ran = 0;
    const WatchId id = this->queue_.watchReadable(watched.get(), kCommonModes, [&] { ++ran; });
    writeBytes(pipe.writeEnd, "x");
    watched.reset(); // closed while watched: a fault of the owner, which must not make the loop spin or crash

    EXPECT_EQ(this->queue_.runFor(30ms), RunResult::TimedOut);
    EXPECT_EQ(ran, 0);
    // False shows that the queue dropped the watch by itself after the close.
    EXPECT_FALSE(this->queue_.cancelWatch(id));
}

TYPED_TEST_P(MainQueueWatchContractTest, ADescriptorThatStaysReadableDoesNotStarvePostedTasks)
{
    const Pipe pipe = makePipe();
    writeBytes(pipe.writeEnd, "never read");
    int watchRuns = 0;
    this->queue_.watchReadable(pipe.readEnd.get(), kCommonModes, [&] { ++watchRuns; });
    int chain = 0;
    // A named std::function, because the task has to refer to itself to post its successor; it
    // lives until the run is over.
    std::function<void()> next = [&] {
        if (++chain == 100) {
            this->queue_.stop();
        } else {
            this->queue_.post(next);
        }
    };
    this->queue_.post(next);
    EXPECT_EQ(this->queue_.run(), RunResult::Stopped);
    EXPECT_EQ(chain, 100);
    // A chain of 100 tasks has 99 gaps, and the ready watch must get at least one turn in each.
    EXPECT_GE(watchRuns, 99); // they take turns
}

TYPED_TEST_P(MainQueueWatchContractTest, PostedTasksDoNotStarveAWatch)
{
    const Pipe pipe = makePipe();
    bool watchRan = false;
    this->queue_.watchReadable(pipe.readEnd.get(), kCommonModes, [&] {
        readSome(pipe.readEnd, 64);
        watchRan = true;
        this->queue_.stop();
    });
    // A task that posts itself again for ever: the loop never has a moment without work.
    std::function<void()> forever = [&] {
        this->queue_.post(forever);
    };
    this->queue_.post(forever);
    // The byte arrives in the middle of the flood, so the timer as well as the watch must get its
    // turn among the posted tasks.
    this->queue_.addTimer(10ms, TimerRepeat::Once, kCommonModes, [&] { writeBytes(pipe.writeEnd, "x"); });
    EXPECT_EQ(this->queue_.run(), RunResult::Stopped);
    EXPECT_TRUE(watchRan);
}

// A new TYPED_TEST_P must be added to this list too, as gtest instantiates the suite from the
// names given here.
REGISTER_TYPED_TEST_SUITE_P(
    MainQueueContractTest,
    RunForReturnsAfterItsDuration,
    TimersFireOnTheRealClock,
    ModalRunServesOnlyItsModes,
    AStopWithNoRunActiveEndsTheNextRunAtOnce,
    ANestedRunServesItsOwnModeAndStopEndsOnlyIt,
    ARepeatingTimerNeverFiresInsideItsOwnCallback);
// Deriving the fixture does not bring the base suite's tests along, so this suite lists just its
// own and a queue has to instantiate both.
REGISTER_TYPED_TEST_SUITE_P(
    MainQueueWatchContractTest,
    ATaskThatLeavesDataUnreadIsCalledAgainUntilItIsDrained,
    EndOfFileIsReadableAndAWatchCancelsItselfThere,
    AWatchRunsOnlyInRunsOfItsModes,
    AModalRunInsideAWatchServesOtherWatchesButNotItself,
    AnEventfdIsWatchedLikeAnyDescriptor,
    ACancelledWatchNeverRunsEvenWhenAlreadyFoundReady,
    AWatchWhoseDescriptorIsClosedEndsWithoutRunning,
    ADescriptorThatStaysReadableDoesNotStarvePostedTasks,
    PostedTasksDoNotStarveAWatch);

} // namespace cvii::platform
