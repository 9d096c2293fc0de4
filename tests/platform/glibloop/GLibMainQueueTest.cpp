// The main queue on GLib's default main context: what every main queue promises, and that the context's other
// sources run while the queue runs, nested runs included.
#include "platform/glibloop/GLibMainQueue.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/core/SystemClock.h"
#include "tests/support/MainQueueContract.h"

namespace cvii::platform {

INSTANTIATE_TYPED_TEST_SUITE_P(GLib, MainQueueContractTest, GLibMainQueue);
INSTANTIATE_TYPED_TEST_SUITE_P(GLib, MainQueueWatchContractTest, GLibMainQueue);

namespace {

// A callback of someone else's on the default main context: a std::function run once, then removed.
gboolean runOnce(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

class GLibMainQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ends a run that the code under test fails to end; every test cancels it when it was not needed.
        safety_ = queue_.addTimer(10s, TimerRepeat::Once, kCommonModes, [this] {
            ADD_FAILURE() << "the run did not end by itself";
            queue_.stop();
        });
    }
    void TearDown() override
    {
        EXPECT_TRUE(queue_.cancelTimer(safety_));
        // Nothing of a test's own sources is left for the next test.
        for (guint id : sources_) {
            if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) {
                g_source_destroy(source);
            }
        }
    }

    guint idle(std::function<void()>& callback) { return remember(g_idle_add(runOnce, &callback)); }
    guint timeout(guint milliseconds, std::function<void()>& callback)
    {
        return remember(g_timeout_add(milliseconds, runOnce, &callback));
    }

    SystemClock clock_;
    GLibMainQueue queue_{clock_};
    TimerId safety_ = 0;

private:
    guint remember(guint id)
    {
        sources_.push_back(id);
        return id;
    }
    std::vector<guint> sources_;
};

TEST_F(GLibMainQueueTest, SomeoneElsesIdleAndTimeoutSourcesRunWhileTheQueueRuns)
{
    std::vector<std::string> ran;
    std::function<void()> idleCallback = [&] {
        EXPECT_TRUE(queue_.isMainThread());
        ran.emplace_back("idle");
    };
    std::function<void()> timeoutCallback = [&] {
        ran.emplace_back("timeout");
        queue_.stop();
    };
    idle(idleCallback);
    timeout(20, timeoutCallback);
    queue_.post([&] { ran.emplace_back("task"); });
    EXPECT_EQ(queue_.run(), RunResult::Stopped);
    EXPECT_EQ(ran, (std::vector<std::string>{"task", "idle", "timeout"}));
}

TEST_F(GLibMainQueueTest, ASourceOfTheDefaultPriorityTakesTurnsWithABusyQueue)
{
    // A task that posts itself again for ever: the queue is never without work.
    int turns = 0;
    std::function<void()> forever = [&] {
        ++turns;
        queue_.post(forever);
    };
    queue_.post(forever);
    bool fired = false;
    std::function<void()> timeoutCallback = [&] {
        fired = true;
        queue_.stop();
    };
    timeout(10, timeoutCallback);
    EXPECT_EQ(queue_.run(), RunResult::Stopped);
    EXPECT_TRUE(fired);
    EXPECT_GT(turns, 0);
}

TEST_F(GLibMainQueueTest, SomeoneElsesSourcesRunInsideANestedRunThatStartedFromTheirPost)
{
    // As a toolkit's signal handler does: it posts to the queue, and the posted task runs a modal run.
    std::vector<std::string> ran;
    std::function<void()> insideModal = [&] {
        ran.emplace_back("idle inside the modal run");
        queue_.post([&] { queue_.stop(); }, RunLoopMode::ModalPanel);
    };
    std::function<void()> handler = [&] {
        ran.emplace_back("handler");
        queue_.post([&] {
            ran.emplace_back("modal run starts");
            idle(insideModal);
            EXPECT_EQ(queue_.run(RunLoopMode::ModalPanel), RunResult::Stopped);
            ran.emplace_back("modal run over");
            queue_.stop();
        });
    };
    idle(handler);
    EXPECT_EQ(queue_.run(), RunResult::Stopped);
    EXPECT_EQ(
        ran, (std::vector<std::string>{"handler", "modal run starts", "idle inside the modal run", "modal run over"}));
}

TEST_F(GLibMainQueueTest, IteratingTheContextOutsideARunRunsNoneOfTheQueuesWork)
{
    int ran = 0;
    queue_.post([&] { ++ran; });
    bool idleRan = false;
    std::function<void()> idleCallback = [&] {
        idleRan = true;
    };
    idle(idleCallback);
    for (int i = 0; i < 5; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_TRUE(idleRan);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(queue_.runFor(10ms), RunResult::TimedOut);
    EXPECT_EQ(ran, 1);
}

TEST_F(GLibMainQueueTest, TheWorkObserverHearsOfEachPieceOfWorkAfterItRanNestedRunsIncluded)
{
    std::vector<std::string> seen;
    queue_.setWorkObserver([&] { seen.push_back("observed"); });
    queue_.post([&] {
        seen.push_back("outer");
        queue_.post([&] {
            seen.push_back("inner");
            queue_.stop();
        });
        queue_.run(RunLoopMode::ModalPanel);
    });
    queue_.post(
        [&] {
            seen.push_back("last");
            queue_.stop();
        },
        kDefaultModes);
    queue_.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner", "observed", "observed", "last", "observed"}));

    queue_.setWorkObserver({});
    queue_.post([&] { queue_.stop(); });
    queue_.run();
    EXPECT_EQ(seen.size(), 6U);
}

} // namespace
} // namespace cvii::platform
