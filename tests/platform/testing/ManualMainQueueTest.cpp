/*
 * Pins the behaviour of a main queue whose time moves only by a hand-driven clock, so no test
 * waits for real time. `runUntilIdle` runs what is runnable at the current time, while `run` and
 * `runFor` move the clock on to the timers themselves. Tasks, timers and descriptor watches are
 * registered for a set of modes and run only while the loop runs in one of them. Callbacks may
 * call the queue again, so several tests start a run inside a callback and check what runs there
 * and what has to wait.
 */
#include "platform/testing/ManualMainQueue.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/ManualClock.h"

namespace cvii::platform {
namespace {

using namespace std::chrono_literals;

class ManualMainQueueTest : public ::testing::Test {
protected:
    // Declared before the queue that is built from it: members are initialised in this order and
    // destroyed in reverse, so the clock outlives the queue.
    ManualClock clock_;
    ManualMainQueue queue_{clock_};
};

TEST_F(ManualMainQueueTest, RepeatingTwoSecondTimerFiresOncePerTwoSecondsAdvanced)
{
    int fired = 0;
    queue_.addTimer(2s, TimerRepeat::Repeating, kCommonModes, [&] { ++fired; });

    // Adding a timer does not fire it; the first firing comes one full interval later, at 2 s.
    EXPECT_EQ(queue_.runUntilIdle(), 0U);
    clock_.advance(1999ms);
    queue_.runUntilIdle();
    EXPECT_EQ(fired, 0);
    clock_.advance(1ms);
    queue_.runUntilIdle();
    EXPECT_EQ(fired, 1);
    // Pumping again at the same time must not repeat the firing.
    queue_.runUntilIdle();
    EXPECT_EQ(fired, 1);
    clock_.advance(2s);
    queue_.runUntilIdle();
    EXPECT_EQ(fired, 2);
}

TEST_F(ManualMainQueueTest, BlockedLoopFiresALateTimerOnceAndKeepsItsSchedule)
{
    const auto start = clock_.steadyNow();
    int fired = 0;
    queue_.addTimer(2s, TimerRepeat::Repeating, kCommonModes, [&] { ++fired; });

    clock_.advance(7s); // due at 2, 4 and 6 s: missed firings are not made up
    queue_.runUntilIdle();
    EXPECT_EQ(fired, 1);
    // The next firing stays on the multiples of the interval counted from the start: after 7 s
    // that is 8 s, not 7 + 2 = 9 s.
    EXPECT_EQ(queue_.nextTimerDue(RunLoopMode::Default), start + 8s);
}

TEST_F(ManualMainQueueTest, RunForMovesTheClockThroughEveryFiring)
{
    const auto start = clock_.steadyNow();
    std::vector<Clock::SteadyTime> firings;
    queue_.addTimer(2s, TimerRepeat::Repeating, kCommonModes, [&] { firings.push_back(clock_.steadyNow()); });

    // The clock stops at each due time on the way, so the callback reads 2, 4 and 6 s and not 7 s.
    // The last second has no firing, but the clock still moves to the end of the span.
    EXPECT_EQ(queue_.runFor(7s, RunLoopMode::Default), RunResult::TimedOut);
    EXPECT_EQ(firings, (std::vector<Clock::SteadyTime>{start + 2s, start + 4s, start + 6s}));
    EXPECT_EQ(clock_.steadyNow(), start + 7s);
}

TEST_F(ManualMainQueueTest, OneShotTimerFiresOnceAndIsGone)
{
    int fired = 0;
    const TimerId id = queue_.addTimer(60s, TimerRepeat::Once, kDefaultModes, [&] { ++fired; });
    EXPECT_NE(id, 0U);
    clock_.advance(60s);
    queue_.runUntilIdle();
    clock_.advance(60s);
    queue_.runUntilIdle();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(queue_.timerCount(), 0U);
    // A one-shot timer is removed by firing, so its id is unknown afterwards and cancelling
    // reports false.
    EXPECT_FALSE(queue_.cancelTimer(id));
}

TEST_F(ManualMainQueueTest, CancelledTimerNeverFires)
{
    int fired = 0;
    const TimerId id = queue_.addTimer(2s, TimerRepeat::Repeating, kCommonModes, [&] { ++fired; });
    clock_.advance(2s);
    queue_.runUntilIdle();
    EXPECT_TRUE(queue_.cancelTimer(id));
    // Only the call that removes the timer reports true; a repeated cancel is harmless and reports
    // false.
    EXPECT_FALSE(queue_.cancelTimer(id));
    clock_.advance(10s);
    queue_.runUntilIdle();
    EXPECT_EQ(fired, 1);
}

TEST_F(ManualMainQueueTest, TimerCancelsItselfFromItsCallback)
{
    int fired = 0;
    TimerId id = 0;
    // `id` is captured by reference because its value is known only once addTimer returns, which
    // is before the loop first runs. The unique_ptr makes the callback move-only and shows whether
    // cancelling destroys it while it is still running.
    id = queue_.addTimer(1s, TimerRepeat::Repeating, kCommonModes, [&, owned = std::make_unique<int>(3)] {
        ++fired;
        EXPECT_TRUE(queue_.cancelTimer(id));
        EXPECT_EQ(*owned, 3); // the callback's captures live until it returns
    });
    // Five seconds leave room for four more firings, so a cancel that did not take hold would
    // show.
    queue_.runFor(5s, RunLoopMode::Default);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(queue_.timerCount(), 0U);
}

TEST_F(ManualMainQueueTest, RunsTasksInOrderIncludingTasksTheyPost)
{
    std::vector<std::string> ran;
    queue_.post([&] {
        ran.emplace_back("a");
        queue_.post([&] { ran.emplace_back("c"); });
    });
    queue_.post([&] { ran.emplace_back("b"); });
    EXPECT_EQ(queue_.pendingTaskCount(), 2U);
    // The count includes work added during the pump: two tasks were waiting and one of them posted
    // a third. That one joins the end of the line, so "c" runs after "b".
    EXPECT_EQ(queue_.runUntilIdle(), 3U);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ManualMainQueueTest, RunLoopModesDecideWhatRuns)
{
    struct Case {
        const char* name;
        RunLoopModes registered;
        RunLoopMode run;
        bool runs;
    };
    // The common modes cover all three run modes, while the default and modal modes cover only
    // themselves. An empty set is accepted but matches no run.
    const Case cases[] = {
        {"default task in the default run", kDefaultModes, RunLoopMode::Default, true},
        {"default task in a modal run", kDefaultModes, RunLoopMode::ModalPanel, false},
        {"default task while tracking", kDefaultModes, RunLoopMode::EventTracking, false},
        {"common task in the default run", kCommonModes, RunLoopMode::Default, true},
        {"common task in a modal run", kCommonModes, RunLoopMode::ModalPanel, true},
        {"common task while tracking", kCommonModes, RunLoopMode::EventTracking, true},
        {"modal task in the default run", RunLoopMode::ModalPanel, RunLoopMode::Default, false},
        {"no mode at all", RunLoopModes(), RunLoopMode::Default, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A queue of its own for each row, so work that did not run cannot spill over into the
        // next.
        ManualClock clock;
        ManualMainQueue queue(clock);
        bool taskRan = false;
        bool timerFired = false;
        queue.post([&] { taskRan = true; }, c.registered);
        queue.addTimer(1s, TimerRepeat::Once, c.registered, [&] { timerFired = true; });
        // Makes the timer due, so that its modes are the only thing that can hold it back.
        clock.advance(1s);
        queue.runUntilIdle(c.run);
        EXPECT_EQ(taskRan, c.runs);
        EXPECT_EQ(timerFired, c.runs);
    }
}

TEST_F(ManualMainQueueTest, CommonModeTimerFiresWhileAModalRunKeepsDefaultWorkWaiting)
{
    std::vector<std::string> ran;
    int polls = 0;
    queue_.addTimer(2s, TimerRepeat::Repeating, kCommonModes, [&] { ++polls; });
    queue_.post([&] {
        // A modal window: the loop runs in the modal mode until the window ends.
        queue_.post([&] { ran.emplace_back("default work"); }, kDefaultModes);
        // Once the modal run starts it has three things before it: polls at 2 and 4 s, and this
        // timer, whose stop ends the run at 5 s. The default task posted above matches no modal
        // run and stays queued.
        queue_.addTimer(5s, TimerRepeat::Once, kCommonModes, [&] {
            ran.emplace_back("modal ends");
            queue_.stop();
        });
        // This call returns only after the stop, and it moves the clock by itself. The outer
        // runUntilIdle therefore needs no advance from the test for the polls to fire.
        EXPECT_EQ(queue_.run(RunLoopMode::ModalPanel), RunResult::Stopped);
        ran.emplace_back("modal returned");
    });

    queue_.runUntilIdle();
    EXPECT_EQ(polls, 2); // at 2 s and 4 s of the modal run
    // "default work" was posted first but comes last, because only the outer run in the default
    // mode may take it, after the modal task has returned.
    EXPECT_EQ(ran, (std::vector<std::string>{"modal ends", "modal returned", "default work"}));
}

TEST_F(ManualMainQueueTest, StopEndsTheInnermostRunOnly)
{
    std::vector<std::string> ran;
    queue_.post([&] {
        // Taken up by the modal run started on the next line; the outer run goes on afterwards.
        queue_.post([&] { queue_.stop(); });
        EXPECT_EQ(queue_.run(RunLoopMode::ModalPanel), RunResult::Stopped);
        ran.emplace_back("inner stopped");
        // A second stop is needed for the outer run. Without it that run would use up its work and
        // return Finished.
        queue_.post([&] { queue_.stop(); });
    });
    EXPECT_EQ(queue_.run(RunLoopMode::Default), RunResult::Stopped);
    EXPECT_EQ(ran, (std::vector<std::string>{"inner stopped"}));
}

TEST_F(ManualMainQueueTest, StopBeforeARunEndsTheNextRunAtOnce)
{
    bool ran = false;
    // With no run active the request stays pending, and the next run uses it up before taking any
    // task.
    queue_.stop();
    EXPECT_TRUE(queue_.isStopRequested());
    queue_.post([&] { ran = true; });
    EXPECT_EQ(queue_.run(RunLoopMode::Default), RunResult::Stopped);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(queue_.isStopRequested());
    // The stopped run cleared the request but kept the task, so this run executes it and ends for
    // lack of work.
    EXPECT_EQ(queue_.run(RunLoopMode::Default), RunResult::Finished);
    EXPECT_TRUE(ran);
}

TEST_F(ManualMainQueueTest, RunFinishesWhenNothingIsLeftForItsMode)
{
    bool modalTaskRan = false;
    queue_.post([&] { modalTaskRan = true; }, RunLoopMode::ModalPanel);
    const auto start = clock_.steadyNow();
    int fired = 0;
    queue_.addTimer(3s, TimerRepeat::Once, kDefaultModes, [&] { ++fired; });
    // The run moves the clock to the timer at 3 s, since that still belongs to its mode, and then
    // ends. The modal task does not count as work left for a default run and stays queued.
    EXPECT_EQ(queue_.run(RunLoopMode::Default), RunResult::Finished);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clock_.steadyNow(), start + 3s);
    EXPECT_FALSE(modalTaskRan);
}

TEST_F(ManualMainQueueTest, RepeatingTimerDoesNotFireInsideItsOwnCallback)
{
    int fired = 0;
    int nestedPolls = 0;
    queue_.addTimer(1s, TimerRepeat::Repeating, kCommonModes, [&] {
        ++fired;
        if (fired == 1) {
            // The timer would be due at 2, 3, 4, 5 and 6 s during this run, but it is held back
            // while its callback is still on the stack.
            queue_.runFor(5s, RunLoopMode::ModalPanel); // a modal run started from the timer
            nestedPolls = fired;
        }
    });
    // The timer fires at 1 s and its callback moves the clock to 6 s, so this run is past its end
    // when the callback returns and does not fire the late timer again.
    queue_.runFor(1s, RunLoopMode::Default);
    EXPECT_EQ(nestedPolls, 1);
    EXPECT_EQ(fired, 1);
    queue_.runUntilIdle(); // six seconds in: it fires once more, late
    EXPECT_EQ(fired, 2);
}

TEST_F(ManualMainQueueTest, TasksCanOwnMoveOnlyValues)
{
    int seen = 0;
    auto value = std::make_unique<int>(42);
    // A closure that owns a unique_ptr cannot be copied, so the queue has to store its tasks by
    // moving them; std::function would not accept this one.
    queue_.post([&seen, value = std::move(value)] { seen = *value; });
    queue_.runUntilIdle();
    EXPECT_EQ(seen, 42);
}

TEST_F(ManualMainQueueTest, AMarkedWatchRunsOnceInTheNextPumpOfItsModesAndStaysArmed)
{
    int ran = 0;
    // The 7 is only a number here: no descriptor is opened, and readiness comes from the mark
    // calls alone.
    const WatchId id = queue_.watchReadable(7, kDefaultModes, [&] { ++ran; });
    EXPECT_NE(id, 0U);
    EXPECT_EQ(queue_.runUntilIdle(), 0U); // armed, not ready

    EXPECT_TRUE(queue_.markReadable(id));
    EXPECT_TRUE(queue_.markReadable(id)); // ready is ready: still one run
    // A pump in another mode leaves the mark in place, so the default pump on the next line still
    // finds it.
    EXPECT_EQ(queue_.runUntilIdle(RunLoopMode::ModalPanel), 0U);
    EXPECT_EQ(queue_.runUntilIdle(RunLoopMode::Default), 1U);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(queue_.runUntilIdle(), 0U);

    // Still readable on the next look: marked again, it runs again.
    EXPECT_TRUE(queue_.markReadable(id));
    // An armed watch is not work left to do: the run handles the mark and finishes instead of
    // waiting for the next one.
    EXPECT_EQ(queue_.run(RunLoopMode::Default), RunResult::Finished);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(queue_.watchCount(), 1U);
    // Only one watch was registered, so the neighbouring id is unknown and marking it reports
    // false.
    EXPECT_FALSE(queue_.markReadable(id + 1));
}

TEST_F(ManualMainQueueTest, MarkingADescriptorReadiesEveryWatchOnIt)
{
    std::vector<std::string> ran;
    queue_.watchReadable(3, kCommonModes, [&] { ran.emplace_back("first on 3"); });
    queue_.watchReadable(4, kCommonModes, [&] { ran.emplace_back("on 4"); });
    queue_.watchReadable(3, kCommonModes, [&] { ran.emplace_back("second on 3"); });

    // Returns how many watches became ready: two share descriptor 3. The one on 4 stays unready
    // and is absent from the result below.
    EXPECT_EQ(queue_.markDescriptorReadable(3), 2U);
    EXPECT_EQ(queue_.markDescriptorReadable(5), 0U);
    queue_.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"first on 3", "second on 3"}));
}

TEST_F(ManualMainQueueTest, ReadyWatchesAndPostedTasksRunInTheOrderTheyBecameRunnable)
{
    std::vector<std::string> ran;
    const WatchId first = queue_.watchReadable(3, kCommonModes, [&] { ran.emplace_back("watch 3"); });
    const WatchId second = queue_.watchReadable(4, kCommonModes, [&] { ran.emplace_back("watch 4"); });
    queue_.post([&] { ran.emplace_back("task a"); });
    // A watch takes its place in line when it is marked, not when it is registered. Watch 4 is
    // marked between the two posts and runs between the tasks, although watch 3 was registered
    // before it.
    queue_.markReadable(second);
    queue_.post([&] { ran.emplace_back("task b"); });
    queue_.markReadable(first);
    queue_.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"task a", "watch 4", "task b", "watch 3"}));
}

TEST_F(ManualMainQueueTest, CancelledWatchesNeverRunEvenWhenAlreadyReady)
{
    int ran = 0;
    const WatchId id = queue_.watchReadable(3, kCommonModes, [&] { ++ran; });
    queue_.markReadable(id);
    // Cancelling also takes back a run that is already due, so nothing is left for the pump below.
    EXPECT_TRUE(queue_.cancelWatch(id));
    EXPECT_EQ(queue_.runUntilIdle(), 0U);
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(queue_.cancelWatch(id));
    EXPECT_FALSE(queue_.markReadable(id));
    EXPECT_EQ(queue_.watchCount(), 0U);
}

TEST_F(ManualMainQueueTest, AWatchCancelsItselfFromItsOwnTask)
{
    int ran = 0;
    WatchId id = 0;
    auto owned = std::make_unique<std::string>("alive"); // freed with the task, after it returns
    id = queue_.watchReadable(3, kCommonModes, [&, owned = std::move(owned)] {
        ++ran;
        // The watch leaves the queue at once, but its task must stay alive until it returns, which
        // the check of `owned` on the next line relies on.
        EXPECT_TRUE(queue_.cancelWatch(id));
        EXPECT_EQ(*owned, "alive");
    });
    queue_.markReadable(id);
    queue_.runUntilIdle();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(queue_.watchCount(), 0U);
    EXPECT_EQ(queue_.markDescriptorReadable(3), 0U);
}

TEST_F(ManualMainQueueTest, AWatchDoesNotRunInsideItsOwnTask)
{
    std::vector<std::string> ran;
    WatchId self = 0;
    const WatchId other = queue_.watchReadable(4, kCommonModes, [&] { ran.emplace_back("other"); });
    // `self` is captured by reference, as the id exists only after this call returns; the task
    // runs later and reads the assigned value.
    self = queue_.watchReadable(3, kCommonModes, [&] {
        ran.emplace_back("self");
        // True only in the first run, when "self" is the sole entry. The second run adds a fourth
        // entry and skips the block, so the marking does not go on for ever.
        if (ran.size() == 1) {
            queue_.markReadable(self); // found readable again while its task runs a modal loop
            queue_.markReadable(other);
            // The modal run executes the other watch but holds this one back, because its task has
            // not returned. The mark is kept, and the outer pump runs the watch a second time.
            queue_.runFor(1s, RunLoopMode::ModalPanel);
            ran.emplace_back("modal run over");
        }
    });
    queue_.markReadable(self);
    queue_.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"self", "other", "modal run over", "self"}));
}

TEST(ManualMainQueue, DestroysPendingWorkWithoutRunningIt)
{
    auto alive = std::make_shared<int>(0);
    bool ran = false;
    {
        ManualClock clock;
        ManualMainQueue queue(clock);
        queue.post([&ran, alive] { ran = true; });
        queue.addTimer(1s, TimerRepeat::Repeating, kCommonModes, [&ran, alive] { ran = true; });
        // Marked as well as registered, so even work that is ready to run is dropped with the
        // queue.
        queue.markReadable(queue.watchReadable(0, kCommonModes, [&ran, alive] { ran = true; }));
        // One owner here and one in each of the three closures. The count of 1 after the scope
        // shows that the queue destroyed all of them.
        EXPECT_EQ(alive.use_count(), 4);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(alive.use_count(), 1);
}

TEST(RunLoopModes, NamesAndSets)
{
    EXPECT_EQ(runLoopModeName(RunLoopMode::Default), "default");
    EXPECT_EQ(runLoopModeName(RunLoopMode::ModalPanel), "modal-panel");
    EXPECT_EQ(runLoopModeName(RunLoopMode::EventTracking), "event-tracking");
    EXPECT_TRUE(RunLoopModes().empty());
    // The modes are listed in another order than usual on purpose of the comparison: sets are
    // equal by content, whatever the order.
    EXPECT_EQ(kCommonModes, (RunLoopModes{RunLoopMode::EventTracking, RunLoopMode::ModalPanel, RunLoopMode::Default}));
}

} // namespace
} // namespace cvii::platform
