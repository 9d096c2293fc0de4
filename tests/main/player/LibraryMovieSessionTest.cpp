// The playback session on the headless player, the manual clock and queue, and real streaming processes, driven
// without a window through a Host that records what it is asked: starts, fall-backs, seeks, restarts, recovery,
// pause expiry, direct files and the streaming processes' retirement.
#include "main/player/LibraryMovieSession.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/main/player/LibraryPlaybackFixture.h"
#include "tests/platform/player/MediaFixtures.h"

namespace cvii::player {
namespace {

using namespace std::chrono_literals;
using namespace test_fixture;
using platform::HeadlessMediaScript;
using platform::MediaSource;

constexpr auto kLandingLimit =
    std::chrono::duration_cast<std::chrono::milliseconds>(LibraryMovieSession::kLandingPaintLimit);

// Stands in for the window: notes what the session asks, and shows the video from a landing to the next notice.
class RecordingHost final : public LibraryMovieSession::Host {
public:
    void showNotice(const std::string& text, bool /*loading*/) override
    {
        shown = false;
        calls.push_back("notice " + text);
    }
    void showControls(
        const std::shared_ptr<platform::MediaItem>& /*item*/, const std::optional<std::string>& streamURL) override
    {
        calls.push_back(streamURL ? "controls " + *streamURL : std::string("controls"));
    }
    void showVideo() override
    {
        shown = true;
        calls.emplace_back("video");
    }
    bool isVideoShown() const override { return shown; }
    // Drawn at once, as where nothing is drawn; with `holdsDrawn` the notice waits for the test to give it.
    platform::Subscription whenVideoDrawn(std::function<void()> drawn) override
    {
        if (!holdsDrawn) {
            drawn();
            return {};
        }
        heldDrawn = std::move(drawn);
        return platform::Subscription([this] { heldDrawn = nullptr; });
    }
    void refresh() override { ++refreshes; }
    void itemInstalled() override { calls.emplace_back("item"); }
    void clearTracks() override { calls.emplace_back("clear tracks"); }
    void clearViews() override
    {
        shown = false;
        calls.emplace_back("clear views");
    }
    void streamSeekLanded() override { calls.emplace_back("stream seek"); }
    void close() override
    {
        calls.emplace_back("close");
        if (onClose) {
            onClose();
        }
    }

    std::vector<std::string> calls;
    bool shown = false;
    bool holdsDrawn = false;
    std::function<void()> heldDrawn;
    int refreshes = 0;
    std::function<void()> onClose;
};

class LibraryMovieSessionTest : public LibraryPlaybackFixture {
protected:
    LibraryMovieSession& session() override
    {
        if (!session_) {
            session_ = std::make_unique<LibraryMovieSession>(
                LibraryMovieSessionServices{kit, workers, stopLimits},
                host,
                takePlayer(),
                runtime,
                python.string(),
                std::make_unique<LibraryMoviePositionStore>(defaults));
            // As the window does: the end of the movie ends the session.
            host.onClose = [this] {
                session_->reset();
            };
        }
        return *session_;
    }
    bool hasSession() const override { return session_ != nullptr; }

    // Plays `file` (the movie when empty) from its beginning, as the window does without a resume point.
    void open(const std::filesystem::path& file = {})
    {
        const auto chosen = file.empty() ? movie : file;
        const auto opening = session().select(chosen);
        session().beginPlayback(chosen, opening, {0, true, std::nullopt});
    }

    RecordingHost host;

private:
    std::unique_ptr<LibraryMovieSession> session_;
};

TEST_F(LibraryMovieSessionTest, AStartAsksForTheNoticesThenTheControlsThenTheVideoAndAResetClearsTheViews)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    EXPECT_EQ(
        host.calls,
        (std::vector<std::string>{
            "clear views",
            "notice Opening movie\u2026",
            "notice Preparing movie for playback\u2026",
            "item",
            "controls " + kStream,
            "video"}));
    EXPECT_TRUE(host.isVideoShown());
    EXPECT_GT(host.refreshes, 0);
    EXPECT_EQ(session().selected(), movie);
    const auto revision = session().revision();
    host.calls.clear();
    session().reset();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"clear views"}));
    EXPECT_FALSE(host.isVideoShown());
    EXPECT_EQ(session().revision(), revision + 1);
    EXPECT_FALSE(session().selected().has_value());
    EXPECT_FALSE(session().hasWorker());
}

TEST_F(LibraryMovieSessionTest, AStreamThatDoesNotLandWithinSixtySecondsFallsBack)
{
    writeStreamingScript(kNeverOffers);
    open();
    ASSERT_TRUE(startingUp());
    play(59s);
    EXPECT_TRUE(session().hasWorker());
    play(1s);
    EXPECT_EQ(notices().back(), "This movie could not be played in Corvane II.");
    EXPECT_FALSE(session().hasWorker());
}

TEST_F(LibraryMovieSessionTest, SeeksAreClampedAndServedInPlace)
{
    struct Case {
        double to;
        double lands;
    };
    open();
    ASSERT_TRUE(landedAgain(0));
    for (const auto& c : std::vector<Case>{{9000, 7199.85}, {-5, 0}, {1234.5, 1234.5}}) {
        session().seek(c.to);
        queue.runUntilIdle();
        EXPECT_NEAR(session().moviePosition(), c.lands, 1e-6) << c.to;
        EXPECT_FALSE(session().seekDestination().has_value());
    }
    session().seek(std::nan(""));
    queue.runUntilIdle();
    EXPECT_EQ(seeksAsked().size(), 1U); // never a restart
    EXPECT_EQ(player->seeks().size(), 3U);
}

TEST_F(LibraryMovieSessionTest, ASeekOutsideTheServedPartRestartsTheStreamThere)
{
    scriptMedia(MediaSource::url(kStream), 7200, [&](HeadlessMediaScript& script) {
        script.seekableRanges = std::vector<platform::MediaTimeRange>{{seconds(0), seconds(60)}};
    });
    open();
    ASSERT_TRUE(landedAgain(0));
    play(10s);
    const auto revision = session().revision();
    session().seek(600);
    EXPECT_EQ(session().revision(), revision + 1);
    ASSERT_TRUE(session().pendingSeek().has_value());
    EXPECT_EQ(session().pendingSeek()->target, 600);
    EXPECT_NEAR(session().pendingSeek()->restore.value_or(-1), 10, 1e-6);
    EXPECT_EQ(notices().back(), "Preparing scene\u2026");
    ASSERT_TRUE(landedAgain(1));
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"0.0", "600.0"}));
    EXPECT_NEAR(session().moviePosition(), 600, 1e-6);
    EXPECT_EQ(session().stream()->origin, 600);
}

TEST_F(LibraryMovieSessionTest, ASeekDuringARestartRetargetsOrRestartsAgain)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    // The next streams take their time to offer (less than the 300 ms a stopped one is given).
    writeStreamingScript(
        "echo \"$4\" >> \"$PWD/seeks.txt\"\nsleep 0.2\n" + kServingScript.substr(kServingScript.find('\n') + 1));
    session().restartStream(movie, {300, true, std::nullopt}, false);
    // The new process has not started yet (the old one is still exiting): only the target moves.
    EXPECT_FALSE(session().hasWorker());
    session().seek(400);
    EXPECT_EQ(session().pendingSeek()->target, 400);
    const auto revision = session().revision();
    session().seek(400); // the same target: nothing
    EXPECT_EQ(session().revision(), revision);
    ASSERT_TRUE(pump([&] { return session().hasWorker(); }));
    session().seek(500); // a process runs: restart again
    EXPECT_EQ(session().revision(), revision + 1);
    ASSERT_TRUE(landedAgain(1));
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"0.0", "400.0", "500.0"}));
    EXPECT_NEAR(session().moviePosition(), 500, 1e-6);
}

TEST_F(LibraryMovieSessionTest, PlayOrPauseDuringARestartDecidesWhetherItPlaysWhenItLands)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    session().restartStream(movie, {300, true, std::nullopt}, false);
    session().playPause();
    ASSERT_TRUE(landedAgain(1));
    EXPECT_EQ(playerLines("landed").back()["plays"], false);
    EXPECT_FALSE(session().wantsPlayback());
    ASSERT_TRUE(session().pausedPosition().has_value());
    EXPECT_NEAR(session().pausedPosition()->seconds, 300, 1e-6);
}

TEST_F(LibraryMovieSessionTest, APauseExpiresAfterTenSecondsOnAStream)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    play(20s);
    session().setPlaybackRequested(false);
    play(9s);
    session().setPlaybackRequested(true); // 9 s: the same stream resumes
    EXPECT_EQ(landings(), 1U);
    EXPECT_TRUE(session().wantsPlayback());
    play(5s);
    session().setPlaybackRequested(false);
    play(10s);
    EXPECT_NEAR(session().expiredPausePosition().value_or(-1), 25, 1e-6);
    session().setPlaybackRequested(true); // 10 s: restarted at the paused position
    EXPECT_TRUE(session().pendingSeek().has_value());
    ASSERT_TRUE(landedAgain(1));
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"0.0", "25.0"}));
    EXPECT_TRUE(session().wantsPlayback());
}

TEST_F(LibraryMovieSessionTest, ASeekOnAnExpiredPauseRestartsThereAndStaysPaused)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    play(20s);
    session().setPlaybackRequested(false);
    play(12s);
    session().seek(100);
    ASSERT_TRUE(landedAgain(1));
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"0.0", "100.0"}));
    EXPECT_FALSE(session().wantsPlayback());
    EXPECT_NEAR(session().moviePosition(), 100, 1e-6);
}

TEST_F(LibraryMovieSessionTest, AStreamFailureWhilePausedWaitsForPlay)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    play(8s);
    session().setPlaybackRequested(false);
    player->failCurrentItem(platform::mediaError(platform::MediaErrorCode::PlaybackFailed, "broke off"));
    queue.runUntilIdle();
    ASSERT_TRUE(session().pausedPosition().has_value());
    EXPECT_TRUE(session().pausedPosition()->needsReload);
    EXPECT_FALSE(session().retriedPlayback());
    EXPECT_EQ(seeksAsked().size(), 1U);
    session().setPlaybackRequested(true);
    ASSERT_TRUE(landedAgain(1));
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"0.0", "8.0"}));
}

TEST_F(LibraryMovieSessionTest, TheStreamingProcessEndingWhilePlayingIsAStreamFailure)
{
    // The process serves until it is told to stop, except one started while "quit" exists: it quits once the
    // test has seen its stream land and writes "go". It looks for "quit" before it offers its stream, since the
    // test removes it as soon as the stream has landed.
    writeStreamingScript(
        "quits=no; [ -f \"$PWD/quit\" ] && quits=yes\n"
        "echo \"$4\" >> \"$PWD/seeks.txt\"\n"
        "printf '{\"url\":\"" +
        kStream +
        "\",\"origin\":%s,\"duration\":7200}\\n' \"$4\"\n"
        "[ $quits = yes ] && { while [ ! -f \"$PWD/go\" ]; do sleep 0.05; done; exit 0; }\n"
        "exec cat > /dev/null\n");
    open();
    ASSERT_TRUE(landedAgain(0));
    play(4s);
    sandbox().writeFile("Runtime/quit", "");
    session().restartStream(movie, {10, true, std::nullopt}, false);
    ASSERT_TRUE(landedAgain(1));
    std::filesystem::remove(runtime / "quit");
    sandbox().writeFile("Runtime/go", "");
    // The process of the landed stream exits: one reload.
    ASSERT_TRUE(pump([&] { return session().retriedPlayback(); }));
    ASSERT_TRUE(landedAgain(2));
    EXPECT_EQ(seeksAsked().size(), 3U);
}

TEST_F(LibraryMovieSessionTest, ResultsOfAnEarlierStartAreDropped)
{
    writeStreamingScript("sleep 0.3\n" + kServingScript);
    open();
    ASSERT_TRUE(pump([&] { return session().hasWorker(); }));
    const auto second = sandbox().writeFile("Movies/Second.mkv", "x");
    open(second);
    ASSERT_TRUE(landedAgain(0));
    std::this_thread::sleep_for(500ms);
    queue.runUntilIdle();
    EXPECT_EQ(landings(), 1U);
    EXPECT_EQ(session().selected(), second);
}

TEST_F(LibraryMovieSessionTest, AStreamingProcessThatWillNotStopDelaysTheNextStartOnlyUntilItIsKilled)
{
    // This script ignores the end of its input and the terminate request; only SIGKILL to its group ends it.
    writeStreamingScript(
        "trap '' TERM\n" + kServingScript.substr(0, kServingScript.find("exec cat")) +
        "while :; do sleep 0.05; done\n");
    open();
    ASSERT_TRUE(landedAgain(0));
    const pid_t hung = session().workerPid();
    session().restartStream(movie, {100, true, std::nullopt}, false);
    queue.runUntilIdle();
    EXPECT_FALSE(session().hasWorker()); // waiting for the old process to end
    ASSERT_TRUE(landedAgain(1));
    EXPECT_EQ(::kill(hung, 0), -1); // killed, group and all
    EXPECT_EQ(seeksAsked().back(), "100.0");
    // The second one will not stop either: ending the session retires it, and it is killed the same way.
    const pid_t second = session().workerPid();
    ASSERT_GT(second, 0);
    session().reset();
    EXPECT_TRUE(session().hasProcesses());
    ASSERT_TRUE(pump([&] { return !session().hasProcesses(); }));
    EXPECT_EQ(::kill(second, 0), -1); // killed, group and all
}

TEST_F(LibraryMovieSessionTest, AStreamThatWaitsWithoutMovingForTheStallLimitFailsReloadsOnceThenStops)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    play(5s);
    player->setStalled(true); // its segments stop coming; nothing reports a failure
    play(58s);
    EXPECT_FALSE(session().retriedPlayback());
    play(4s); // the limit is counted from the first check that saw it waiting, at most a second late
    ASSERT_TRUE(session().retriedPlayback());
    EXPECT_EQ(notices().back(), notice::kReloading);
    ASSERT_TRUE(landedAgain(1));
    EXPECT_EQ(seeksAsked().back(), "5.0"); // where it stalled
    play(2s);
    player->setStalled(true);
    play(62s);
    ASSERT_TRUE(pump([&] { return !notices().empty() && notices().back() == notice::kStopped; }));
    EXPECT_FALSE(session().hasWorker());
}

TEST_F(LibraryMovieSessionTest, AStallCountsOnlyWhileTheStreamIsMeantToPlayAndStandsStill)
{
    const struct {
        const char* name;
        std::function<void()> during;
    } cases[] = {
        {"paused",
         [&] {
             session().setPlaybackRequested(false);
         }},
        {"moving again for a moment",
         [&] {
             play(40s);
             player->setStalled(false);
             play(2s);
             player->setStalled(true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = landings();
        open();
        ASSERT_TRUE(landedAgain(before));
        play(2s);
        player->setStalled(true);
        c.during();
        play(40s);
        EXPECT_FALSE(session().retriedPlayback());
        EXPECT_NE(notices().back(), notice::kReloading);
        session().reset();
        ASSERT_TRUE(pump([&] { return !session().hasProcesses(); }));
    }
}

TEST_F(LibraryMovieSessionTest, ARateSetFromOutsideBecomesThePlayRequest)
{
    open();
    ASSERT_TRUE(landedAgain(0));
    play(2s);
    player->changeRateFromOutside(0, platform::RateChangeReason::Other); // the player's own pause: ignored
    queue.runUntilIdle();
    EXPECT_TRUE(session().wantsPlayback());
    player->play();
    player->changeRateFromOutside(0, platform::RateChangeReason::SetRateCalled);
    queue.runUntilIdle();
    EXPECT_FALSE(session().wantsPlayback());
    ASSERT_TRUE(session().pausedPosition().has_value());
    EXPECT_NEAR(session().pausedPosition()->seconds, 2, 1e-6);
}

TEST_F(LibraryMovieSessionTest, ALandingThatPlaysStartsPlayingOnlyOnceItsPictureIsDrawn)
{
    host.holdsDrawn = true;
    open();
    ASSERT_TRUE(landedAgain(0));
    queue.runUntilIdle();
    ASSERT_TRUE(host.heldDrawn) << "the landing asks to hear when its picture is drawn";
    EXPECT_TRUE(session().wantsPlayback());
    EXPECT_EQ(player->rate(), 0) << "no play before the picture is drawn";
    EXPECT_EQ(playerLines("landed").back()["plays"], true);

    std::function<void()> drawn = std::move(host.heldDrawn);
    drawn();
    EXPECT_EQ(player->rate(), 1);
    EXPECT_TRUE(session().wantsPlayback());
}

TEST_F(LibraryMovieSessionTest, ALandingWhosePictureIsNeverDrawnPlaysAfterTheLimit)
{
    host.holdsDrawn = true;
    open();
    ASSERT_TRUE(landedAgain(0));
    play(kLandingLimit - 1ms);
    EXPECT_EQ(player->rate(), 0);
    play(1ms);
    EXPECT_EQ(player->rate(), 1);
    EXPECT_FALSE(host.heldDrawn) << "the wait for the picture ends with the play";
}

TEST_F(LibraryMovieSessionTest, APauseOrAResetWhileTheLandingWaitsForItsPictureKeepsItStill)
{
    struct Case {
        const char* what;
        std::function<void(LibraryMovieSession&)> act;
        bool ended; // the wait itself ends
    };
    const std::vector<Case> cases{
        {"a pause", [](LibraryMovieSession& playback) { playback.playPause(); }, false},
        {"a reset", [](LibraryMovieSession& playback) { playback.reset(); }, true},
    };
    std::size_t landed = 0;
    for (const Case& at : cases) {
        SCOPED_TRACE(at.what);
        host.holdsDrawn = true;
        open();
        ASSERT_TRUE(landedAgain(landed));
        landed = landings();
        queue.runUntilIdle();
        ASSERT_TRUE(host.heldDrawn);
        at.act(session());
        EXPECT_EQ(!host.heldDrawn, at.ended);
        if (host.heldDrawn) {
            std::function<void()> drawn = std::move(host.heldDrawn);
            drawn();
        }
        play(kLandingLimit);
        EXPECT_EQ(player->rate(), 0);
        EXPECT_FALSE(session().wantsPlayback());
    }
}

class LibraryMovieSessionDirectTest : public LibraryMovieSessionTest {
protected:
    void SetUp() override
    {
        const auto& media = test::mediaFiles();
        ASSERT_TRUE(media.made) << media.failure;
        mp4 = media.movie;
        scriptMedia(MediaSource::file(mp4), 3, [&](HeadlessMediaScript& script) { script.keyframeInterval = 1; });
    }
    std::filesystem::path mp4;
};

TEST_F(LibraryMovieSessionDirectTest, AnMp4PlaysDirectlyWithoutAStreamingProcess)
{
    open(mp4);
    ASSERT_TRUE(landedAgain(0));
    EXPECT_EQ(playerLines("landed").front()["stream"], false);
    EXPECT_FALSE(session().hasWorker());
    EXPECT_EQ(session().directDuration(), 3);
    EXPECT_EQ(notices(), (std::vector<std::string>{"Opening movie\u2026"}));
    // A direct file's pause never expires.
    session().setPlaybackRequested(false);
    play(30s);
    EXPECT_FALSE(session().expiredPausePosition().has_value());
}

TEST_F(LibraryMovieSessionDirectTest, ADirectFileThatBreaksOffContinuesThroughTheStreamWhereItWas)
{
    // The stream offers only once the test has looked at the start under way.
    writeStreamingScript("while [ ! -f \"$PWD/go\" ]; do sleep 0.05; done\n" + kServingScript);
    open(mp4);
    ASSERT_TRUE(landedAgain(0));
    play(1700ms); // the last position seen is 1.6 s
    const auto revision = session().revision();
    player->failCurrentItem(platform::mediaError(platform::MediaErrorCode::PlaybackFailed, "broke off"));
    queue.runUntilIdle();
    EXPECT_GT(session().revision(), revision);
    ASSERT_TRUE(session().pendingSeek().has_value());
    EXPECT_EQ(session().pendingSeek()->restore, 0);
    sandbox().writeFile("Runtime/go", "");
    ASSERT_TRUE(landedAgain(1));
    EXPECT_EQ(seeksAsked(), (std::vector<std::string>{"1.6"}));
    EXPECT_NEAR(session().moviePosition(), 1.6, 1e-6);
}

} // namespace
} // namespace cvii::player
