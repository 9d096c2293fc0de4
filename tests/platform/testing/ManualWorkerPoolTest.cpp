/*
 * Runs a worker pool and a main queue by hand, so that a test decides when work runs and when its
 * reply is delivered. postWorkThenReply hands the work to the pool; once a run call has executed
 * it, the reply waits in the queue until runUntilIdle. Between those two steps the tests cancel,
 * destroy the owner or check that nothing has arrived yet. The closing tests take LifetimeToken
 * and LifetimeWatch, with which Lookup's replies notice that their owner is gone, on their own.
 */
#include "platform/testing/ManualWorkerPool.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Result.h"
#include "platform/core/Lifetime.h"
#include "platform/core/WorkerPool.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"

namespace cvii::platform {
namespace {

// A requester in the house pattern: each request bumps the generation, the reply drops itself when a newer
// request exists or the owner has gone.
class Lookup {
public:
    Lookup(WorkerPool& workers, MainQueue& mainQueue)
        : workers_(workers)
        , mainQueue_(mainQueue)
    {
    }

    void request(std::string name)
    {
        // The reply keeps its own copy of this number. After requests A and B the copies are 1 and
        // 2 while generation_ is 2, so B's reply alone still matches.
        const auto generation = ++generation_;
        postWorkThenReply(
            workers_,
            mainQueue_,
            [name = std::move(name)]() -> Result<std::string> { return "result of " + name; },
            [this, alive = lifetime_.watch(), generation](Result<std::string> answer) {
                // The watch must be tested first: generation_ is read through this, which dangles
                // once the owner is destroyed.
                if (!alive || generation != generation_) {
                    return;
                }
                answers_.push_back(std::move(*answer));
            });
    }

    // Stops no work; it makes the number held by a pending reply out of date, so that reply drops
    // itself.
    void cancel() { ++generation_; }

    const std::vector<std::string>& answers() const { return answers_; }

private:
    WorkerPool& workers_;
    MainQueue& mainQueue_;
    std::uint64_t generation_ = 0;
    std::vector<std::string> answers_;
    // Declared last and therefore destroyed first, so watches turn false before the other members
    // go.
    LifetimeToken lifetime_;
};

class ManualWorkerPoolTest : public ::testing::Test {
protected:
    ManualClock clock_;
    // Takes clock_ by name, so clock_ has to be declared above it.
    ManualMainQueue queue_{clock_};
    ManualWorkerPool workers_;
};

TEST_F(ManualWorkerPoolTest, LateResultOfAnEarlierRequestIsDropped)
{
    Lookup lookup(workers_, queue_);
    lookup.request("A");
    lookup.request("B");
    EXPECT_EQ(workers_.pendingCount(), 2U);

    EXPECT_EQ(workers_.runLastFirst(), 2U); // B's work finishes first, then A's
    EXPECT_EQ(queue_.pendingTaskCount(), 2U);
    EXPECT_TRUE(lookup.answers().empty()); // replies wait for the main queue

    // B's reply runs first and is stored. A's follows with generation 1 against 2 and is dropped;
    // without that check the stale answer would come last.
    queue_.runUntilIdle();
    EXPECT_EQ(lookup.answers(), (std::vector<std::string>{"result of B"}));
}

TEST_F(ManualWorkerPoolTest, CancelDropsTheReplyOfWorkAlreadyRunning)
{
    Lookup lookup(workers_, queue_);
    lookup.request("A");
    workers_.runAll();
    lookup.cancel();
    queue_.runUntilIdle();
    EXPECT_TRUE(lookup.answers().empty());
}

TEST_F(ManualWorkerPoolTest, ReplyForAnOwnerThatHasGoneDoesNothing)
{
    auto lookup = std::make_unique<Lookup>(workers_, queue_);
    lookup->request("A");
    workers_.runAll();
    lookup.reset();
    EXPECT_EQ(queue_.runUntilIdle(), 1U); // the reply ran and returned early (ASan would see a use after free)
}

TEST_F(ManualWorkerPoolTest, RepliesArriveInTheCommonModes)
{
    std::optional<int> reply;
    const auto work = [] {
        return 7;
    };
    const auto store = [&](int value) {
        reply = value;
    };
    postWorkThenReply(workers_, queue_, work, store);
    workers_.runNext();
    // Runs the queue in the modal panel mode; a reply tied to some other mode would stay queued
    // and leave reply empty.
    queue_.runUntilIdle(RunLoopMode::ModalPanel);
    EXPECT_EQ(reply, 7);
}

TEST_F(ManualWorkerPoolTest, WorkWithoutAValueRepliesWithoutArguments)
{
    std::vector<std::string> steps;
    const auto work = [&] {
        steps.emplace_back("work");
    };
    const auto reply = [&] {
        steps.emplace_back("reply");
    };
    postWorkThenReply(workers_, queue_, work, reply);
    workers_.runAll();
    queue_.runUntilIdle();
    EXPECT_EQ(steps, (std::vector<std::string>{"work", "reply"}));
}

TEST_F(ManualWorkerPoolTest, MoveOnlyResultsTravelToTheReply)
{
    int seen = 0;
    // A unique_ptr cannot be copied, so a copy of the result anywhere between work and reply would
    // not compile.
    postWorkThenReply(
        workers_, queue_, [] { return std::make_unique<int>(5); }, [&](std::unique_ptr<int> value) { seen = *value; });
    workers_.runAll();
    queue_.runUntilIdle();
    EXPECT_EQ(seen, 5);
}

TEST_F(ManualWorkerPoolTest, RunsInTheOrderTheTestChooses)
{
    std::vector<int> ran;
    for (int i = 1; i <= 4; ++i) {
        workers_.post([&ran, i] { ran.push_back(i); });
    }
    // Takes 1 from the front and 4 from the back, which leaves 2 and 3 for runAll in posting
    // order.
    EXPECT_TRUE(workers_.runNext());
    EXPECT_TRUE(workers_.runLast());
    EXPECT_EQ(workers_.runAll(), 2U);
    EXPECT_FALSE(workers_.runNext());
    EXPECT_FALSE(workers_.runLast());
    EXPECT_EQ(ran, (std::vector<int>{1, 4, 2, 3}));
}

TEST_F(ManualWorkerPoolTest, RunAllIncludesWorkPostedByWork)
{
    std::vector<std::string> ran;
    workers_.post([&] {
        ran.emplace_back("first");
        // Posted while runAll is under way, so it queues behind the second item and still counts
        // towards the 3.
        workers_.post([&] { ran.emplace_back("posted by first"); });
    });
    workers_.post([&] { ran.emplace_back("second"); });
    EXPECT_EQ(workers_.runAll(), 3U);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted by first"}));
}

TEST_F(ManualWorkerPoolTest, DroppedWorkNeverRunsAndItsReplyNeverArrives)
{
    bool replied = false;
    const auto work = [] {
        return 1;
    };
    const auto reply = [&](int) {
        replied = true;
    };
    postWorkThenReply(workers_, queue_, work, reply);
    EXPECT_EQ(workers_.dropAll(), 1U);
    EXPECT_EQ(queue_.runUntilIdle(), 0U);
    EXPECT_FALSE(replied);
}

TEST(LifetimeToken, WatchesSeeTheOwnerGo)
{
    // A watch that no token handed out reads as not alive.
    LifetimeWatch watch;
    EXPECT_FALSE(watch);
    {
        LifetimeToken token;
        watch = token.watch();
        EXPECT_TRUE(watch);
        EXPECT_TRUE(watch.isAlive());
    }
    EXPECT_FALSE(watch);
}

TEST(LifetimeToken, InvalidateEndsEarlierWatchesOnly)
{
    LifetimeToken token;
    const LifetimeWatch before = token.watch();
    token.invalidate();
    EXPECT_FALSE(before);
    EXPECT_TRUE(token.watch());
}

TEST(LifetimeToken, ACopyIsANewOwner)
{
    const LifetimeToken original;
    const LifetimeWatch watch = original.watch();
    {
        // If the copy shared its state with the original, its end at the closing brace would also
        // end watch.
        const LifetimeToken copy(original); // NOLINT(performance-unnecessary-copy-initialization)
        EXPECT_TRUE(copy.watch());
    }
    EXPECT_TRUE(watch);
}

} // namespace
} // namespace cvii::platform
