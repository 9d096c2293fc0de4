// Playhead reports on the manual clock, sent to a real loopback server: what is sent, when, and when nothing is.
#include "main/player/LibraryPlayheadReporter.h"

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/ThreadWorkerPool.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "tests/main/player/StreamAddresses.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/QueuePump.h"

namespace cvii::player {
namespace {

using test_fixture::kTokenPath;

using namespace std::chrono_literals;

// Drives LibraryPlayheadReporter through a fake host and compares what reaches a real loopback
// server. A test edits host.snapshot, then calls sendPlayhead or moves the manual clock; the
// reporter reads the snapshot and posts a text of position and state. Reports complete through the
// queue, so a test must run it, by settle or pumpUntil, before a further report can follow. The
// reporter also writes the last position back into the host.
class ReporterHost final : public LibraryPlayheadReporter::Host {
public:
    PlayheadSnapshot playheadSnapshot() const override { return snapshot; }
    std::optional<double> lastPlaybackPosition() const override { return last; }
    void setLastPlaybackPosition(double movieSeconds) override { last = movieSeconds; }

    PlayheadSnapshot snapshot;
    std::optional<double> last;
};

class LibraryPlayheadReporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.handle("POST", kTokenPath + "/playhead", [](const test::HttpRequest&) {
            return test::HttpResponse::text(200, "");
        });
        const auto started = server.start();
        ASSERT_TRUE(started) << started.error().message;
        // The reporter gets just the movie's address, yet its reports must arrive at /playhead
        // under the same token path.
        host.snapshot.streamURL = server.url(kTokenPath + "/movie.m3u8");
        host.snapshot.itemIsCurrent = true;
        host.snapshot.screenShown = true;
        host.snapshot.wantsPlayback = true;
    }

    // Lets the reports under way arrive and their completions run.
    void settle()
    {
        ASSERT_TRUE(test::pumpUntil(queue, [&] { return !reporter.isReportInFlight(); }));
    }

    // Moves the manual clock (firing the reporter's clock) and lets each report complete.
    void advance(std::chrono::milliseconds duration)
    {
        // The server answers in real time while the clock is manual. Small steps with a settle
        // after each keep a slow answer from being still in flight at the next tick, which would
        // hold back a report.
        for (auto step = 0ms; step < duration; step += 250ms) {
            queue.runFor(250ms);
            settle();
        }
    }

    std::vector<std::string> bodies() const
    {
        std::vector<std::string> sent;
        for (const auto& request : server.requests()) {
            sent.push_back(request.body);
        }
        return sent;
    }

    // The reporter refers to the host, session, queue and clock, so it stands last: it is built
    // after them and destroyed before them.
    test::LoopbackHttpServer server;
    ReporterHost host;
    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    platform::ThreadWorkerPool workers{2};
    platform::UrlSession session{workers, queue, kPlayheadSessionLimit};
    LibraryPlayheadReporter reporter{host, session, queue, clock};
};

TEST_F(LibraryPlayheadReporterTest, AStartReportsAtOnceThenAboutOnceASecond)
{
    reporter.sendPlayhead();
    reporter.startPlayheadClock();
    settle();
    EXPECT_EQ(bodies(), std::vector<std::string>{"0.000 waiting"});

    // The position changes before each advance, so a body tells which one sent it; the absent
    // 1.500 is the report held back.
    host.snapshot.playing = true;
    host.snapshot.playerSeconds = 0.75;
    advance(750ms); // the clock: a changed state goes at once
    host.snapshot.playerSeconds = 1.5;
    advance(750ms); // 0.75 s after the last report: nothing
    host.snapshot.playerSeconds = 2.25;
    advance(750ms); // 1.5 s after it: the same state again
    EXPECT_EQ(bodies(), (std::vector<std::string>{"0.000 waiting", "0.750 playing", "2.250 playing"}));
}

TEST_F(LibraryPlayheadReporterTest, APauseIsReportedOnceAtThePausedPosition)
{
    host.snapshot.playing = true;
    host.snapshot.playerSeconds = 10;
    reporter.sendPlayhead();
    reporter.startPlayheadClock();
    settle();
    host.snapshot.wantsPlayback = false;
    host.snapshot.playing = false;
    // While paused, the report takes this 12.5 over the player's 13. The 5 s that follow bring no
    // repeat, although a playing state would be sent again after about a second.
    host.snapshot.pausedSeconds = 12.5;
    host.snapshot.playerSeconds = 13; // the player's own time may move on
    reporter.sendPlayhead();
    advance(5000ms);
    EXPECT_EQ(bodies(), (std::vector<std::string>{"10.000 playing", "12.500 paused"}));
    EXPECT_TRUE(reporter.isClockRunning());
}

TEST_F(LibraryPlayheadReporterTest, PositionsAreStreamLocalAndTheLastPositionIsMovieTime)
{
    host.snapshot.origin = 3600;
    host.snapshot.playerSeconds = 30.2;
    reporter.sendPlayhead();
    settle();
    EXPECT_EQ(bodies(), std::vector<std::string>{"30.200 waiting"});
    // The server is told 30.2 s into the stream, the host 3600 + 30.2 s into the movie. Taking the
    // later 0 would put the host back to 3600.
    EXPECT_EQ(host.last, 3630.2);
    host.snapshot.playerSeconds = 0; // 0 leaves a known position alone
    reporter.sendPlayhead();
    EXPECT_EQ(host.last, 3630.2);
}

TEST_F(LibraryPlayheadReporterTest, AStateChangeDuringAReportIsSentWhenItCompletes)
{
    reporter.sendPlayhead();
    host.snapshot.playing = true;
    reporter.sendPlayhead(); // in flight: waits
    EXPECT_TRUE(reporter.isReportInFlight());
    ASSERT_TRUE(server.waitForRequests(1, 10s));
    // The reporter's clock is not started here, so it is the completion of the first report that
    // sends the second.
    ASSERT_TRUE(test::pumpUntil(queue, [&] { return server.requests().size() == 2 && !reporter.isReportInFlight(); }));
    EXPECT_EQ(bodies(), (std::vector<std::string>{"0.000 waiting", "0.000 playing"}));
}

TEST_F(LibraryPlayheadReporterTest, NothingIsSentWhenTheRulesSayNo)
{
    const struct {
        const char* what;
        void (*change)(PlayheadSnapshot&);
    } cases[] = {
        {"the end of the movie",
         [](PlayheadSnapshot& s) {
             s.reachedEnd = true;
         }},
        {"a paused stream awaiting its reload",
         [](PlayheadSnapshot& s) {
             s.awaitingReload = true;
         }},
        {"a file played directly",
         [](PlayheadSnapshot& s) {
             s.streamURL.reset();
         }},
        {"an address that is not a stream's",
         [](PlayheadSnapshot& s) {
             s.streamURL = "http://127.0.0.1:8778/x";
         }},
        {"another item",
         [](PlayheadSnapshot& s) {
             s.itemIsCurrent = false;
         }},
        {"no time yet",
         [](PlayheadSnapshot& s) {
             s.playerSeconds = std::numeric_limits<double>::quiet_NaN();
         }},
        {"a paused position before the origin",
         [](PlayheadSnapshot& s) {
             // The paused position is movie time, so 599 against an origin of 600 would be -1 s in
             // the stream.
             s.origin = 600;
             s.pausedSeconds = 599;
         }},
    };
    const PlayheadSnapshot base = host.snapshot;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.snapshot = base;
        c.change(host.snapshot);
        reporter.sendPlayhead();
        reporter.startPlayheadClock();
        advance(1500ms);
        reporter.stopPlayheadClock();
        // Requests pile up over the cases, so a report sent in one also fails those after it; the
        // first failing trace names the case to look at.
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST_F(LibraryPlayheadReporterTest, StoppingDropsTheReportInFlightAndANewItemReportsAtOnce)
{
    reporter.sendPlayhead();
    reporter.startPlayheadClock();
    reporter.stopPlayheadClock();
    // Stopping gives up the report at once, though its request may already be on the way and still
    // reaches the server, as the wait below shows.
    EXPECT_FALSE(reporter.isReportInFlight());
    EXPECT_FALSE(reporter.isClockRunning());
    ASSERT_TRUE(server.waitForRequests(1, 10s));
    reporter.sendPlayhead(); // the same state, within a second: not sent
    // Stopping the clock does not clear the memory of the last report. Without this call the same
    // state, at an unmoved manual time, would be held back again.
    reporter.forgetLastReport();
    reporter.sendPlayhead();
    settle();
    EXPECT_EQ(bodies(), (std::vector<std::string>{"0.000 waiting", "0.000 waiting"}));
}

} // namespace
} // namespace cvii::player
