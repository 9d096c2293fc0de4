// Following a bitmap subtitle track: the index every 0.3 s, the new cue lines, retries, the end of the track and
// the limits that stop it, with the reads on the worker pool against a loopback server and time on a manual clock.
#include "main/player/BitmapSubtitlePoller.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ManualWorkerPool.h"
#include "tests/main/player/SubtitleTrackStandIn.h"
#include "tests/support/LoopbackHttpServer.h"

namespace cvii::player {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;

std::string cueLine(std::int64_t start, std::int64_t end)
{
    return R"({"start":)" + std::to_string(start) + R"(,"end":)" + std::to_string(end) +
        R"(,"width":1920,"height":1080,"rectangles":[]})" + "\n";
}

class BitmapSubtitlePollerTest : public ::testing::Test {
protected:
    BitmapSubtitlePollerTest() { EXPECT_TRUE(track.start()); }

    void serve(std::string indexText, std::string cueFile, int status = 200)
    {
        track.serve(std::move(indexText), std::move(cueFile), status);
    }
    // Runs the reads and their replies until nothing is left to do now.
    void settle()
    {
        while (workers.runAll() > 0 || queue.runUntilIdle() > 0) {
        }
    }
    void start()
    {
        poller.start(LibrarySubtitleReader(track.stream()), 4, 0, [this] { ++changes; }, [this] { ++ends; });
    }
    std::size_t indexReads() const { return track.requestsFor("/s/pgs-4/index.json"); }

    test::SubtitleTrackStandIn track;
    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    platform::ManualWorkerPool workers;
    BitmapSubtitlePoller poller{queue, workers};
    int changes = 0;
    int ends = 0;
};

TEST_F(BitmapSubtitlePollerTest, TakesNewLinesEveryPollUntilTheTrackIsComplete)
{
    const std::string first = cueLine(0, 900);
    const std::string second = cueLine(900, 1800);
    serve(
        R"({"state":"running","closedBytes":)" + std::to_string(first.size()) +
            R"(,"pending":{"start":1800,"width":1,"height":1,"rectangles":[]}})",
        first + second);
    start();
    settle();
    ASSERT_EQ(poller.cues().closed.size(), 1u);
    ASSERT_TRUE(poller.cues().pending);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(poller.isPolling());

    // Nothing before the interval has passed.
    clock.advance(299ms);
    settle();
    EXPECT_EQ(indexReads(), 1u);

    serve(R"({"state":"eof","closedBytes":)" + std::to_string(first.size() + second.size()) + "}", first + second);
    clock.advance(1ms);
    settle();
    EXPECT_EQ(indexReads(), 2u);
    ASSERT_EQ(poller.cues().closed.size(), 2u);
    EXPECT_EQ(poller.cues().closed[1].start, 900);
    EXPECT_FALSE(poller.cues().pending);
    EXPECT_EQ(poller.cues().received, static_cast<std::int64_t>(first.size() + second.size()));
    // Complete: no more polls, and the cues stay.
    EXPECT_FALSE(poller.isPolling());
    clock.advance(5s);
    settle();
    EXPECT_EQ(indexReads(), 2u);
    EXPECT_EQ(ends, 0);
}

TEST_F(BitmapSubtitlePollerTest, AFailedReadDropsThePendingCueAndIsRetriedFromTheSamePlace)
{
    const std::string first = cueLine(0, 900);
    serve(
        R"({"state":"running","closedBytes":)" + std::to_string(first.size()) +
            R"(,"pending":{"start":900,"width":1,"height":1,"rectangles":[]}})",
        first);
    start();
    settle();
    ASSERT_TRUE(poller.cues().pending);

    // A damaged line: the whole range fails, the pending cue goes, the position stays.
    const std::string damaged = "{\"start\":\n";
    serve(
        R"({"state":"running","closedBytes":)" + std::to_string(first.size() + damaged.size()) + "}", first + damaged);
    clock.advance(300ms);
    settle();
    EXPECT_FALSE(poller.cues().pending);
    EXPECT_EQ(poller.cues().closed.size(), 1u);
    EXPECT_EQ(poller.cues().received, static_cast<std::int64_t>(first.size()));

    // Mended: the same range is read again.
    const std::string second = cueLine(900, 1800);
    serve(R"({"state":"running","closedBytes":)" + std::to_string(first.size() + second.size()) + "}", first + second);
    clock.advance(300ms);
    settle();
    EXPECT_EQ(poller.cues().closed.size(), 2u);
    // An index that cannot be read is retried too.
    serve("{}", first + second, 500);
    clock.advance(300ms);
    settle();
    EXPECT_TRUE(poller.isPolling());
    EXPECT_EQ(ends, 0);
}

TEST_F(BitmapSubtitlePollerTest, RefusedAnswersAreRetriedLessAndLessOftenUntilOneIsGood)
{
    const std::string first = cueLine(0, 900);
    serve(R"({"state":"running","closedBytes":)" + std::to_string(first.size()) + "}", first);
    track.setIgnoresRange(true); // every cue range comes back 200 with the whole file: refused
    start();
    settle();
    ASSERT_EQ(indexReads(), 1u);
    EXPECT_TRUE(poller.cues().closed.empty());

    // Each retry waits twice as long as the one before, up to 5 s.
    const std::vector<std::chrono::milliseconds> waits = {300ms, 600ms, 1200ms, 2400ms, 4800ms, 5s, 5s};
    std::size_t reads = 1;
    for (const auto wait : waits) {
        SCOPED_TRACE(wait.count());
        clock.advance(wait - 1ms);
        settle();
        EXPECT_EQ(indexReads(), reads);
        clock.advance(1ms);
        settle();
        EXPECT_EQ(indexReads(), ++reads);
    }
    EXPECT_TRUE(poller.cues().closed.empty());
    EXPECT_TRUE(poller.isPolling());

    // A good answer brings back the ordinary interval, and the next refusal starts again from 0.3 s.
    track.setIgnoresRange(false);
    clock.advance(5s);
    settle();
    ASSERT_EQ(indexReads(), ++reads);
    EXPECT_EQ(poller.cues().closed.size(), 1u);
    const std::string second = cueLine(900, 1800);
    serve(R"({"state":"running","closedBytes":)" + std::to_string(first.size() + second.size()) + "}", first + second);
    track.setIgnoresRange(true);
    clock.advance(300ms);
    settle();
    EXPECT_EQ(indexReads(), ++reads);
    clock.advance(300ms);
    settle();
    EXPECT_EQ(indexReads(), ++reads);
    EXPECT_EQ(poller.cues().closed.size(), 1u);
    EXPECT_EQ(ends, 0);
}

TEST_F(BitmapSubtitlePollerTest, StopsATrackThatCannotGoOn)
{
    struct Case {
        std::string index;
        int ends;
    };
    const std::vector<Case> cases = {
        {R"({"state":"unavailable","closedBytes":0})", 1},
        {R"({"state":"running","closedBytes":16777217})", 1},
        {R"({"state":"running","closedBytes":0})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ends = 0;
        serve(c.index, "");
        start();
        settle();
        EXPECT_EQ(ends, c.ends);
        EXPECT_EQ(poller.isPolling(), c.ends == 0);
    }
    // A cue file that shrinks below what was taken in.
    const std::string first = cueLine(0, 900);
    serve(R"({"state":"running","closedBytes":)" + std::to_string(first.size()) + "}", first);
    ends = 0;
    start();
    settle();
    serve(R"({"state":"running","closedBytes":10})", first);
    clock.advance(300ms);
    settle();
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(poller.isPolling());
}

TEST_F(BitmapSubtitlePollerTest, ResultsOfAStoppedTrackAreDropped)
{
    serve(R"({"state":"running","closedBytes":0,"pending":{"start":1,"width":1,"height":1,"rectangles":[]}})", "");
    start();
    ASSERT_EQ(workers.pendingCount(), 1u);
    poller.stop();
    settle();
    EXPECT_FALSE(poller.cues().pending);
    EXPECT_EQ(changes, 0);
    // A new start while an old read is still on its way: only the new one counts.
    start();
    start();
    settle();
    EXPECT_EQ(changes, 1);
    clock.advance(300ms);
    settle();
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace cvii::player
