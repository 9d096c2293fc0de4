// The headless player's control side: what tests of the player window script and inspect.
#include "platform/player/HeadlessPlayer.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"

namespace cvii::platform {
namespace {

using namespace std::chrono_literals;

// Serves both as the key a script is registered under and as the source of the items, so a player
// finds the script for the item it loads.
const MediaSource kStream = MediaSource::url("http://127.0.0.1:8123/stream/index.m3u8");

class HeadlessPlayerTest : public ::testing::Test {
protected:
    // Sets the defaults, a 60-second medium that takes 500 ms to load. Tests adjust the script
    // before they load an item.
    HeadlessPlayerTest()
    {
        script.duration = MediaTime::make(60, 1);
        script.loadTime = 500ms;
    }

    // Registers the script, makes a new item current and runs the clock for exactly the load time,
    // so the item is ready on return. Changes to the script have to be made before this call,
    // because this is where the player receives it. A second call replaces the current item.
    std::shared_ptr<MediaItem> loadReady()
    {
        player.scriptMedia(kStream, script);
        auto item = MediaItem::make(kStream);
        player.replaceCurrentItem(item);
        queue.runFor(script.loadTime);
        EXPECT_EQ(item->status(), MediaItemStatus::ReadyToPlay);
        return item;
    }

    double position() const { return player.currentTime().seconds(); }

    // The player uses the queue and the queue uses the clock, so this order has to stay:
    // construction runs down the list and destruction back up.
    ManualClock clock;
    ManualMainQueue queue{clock};
    HeadlessPlayer player{clock, queue};
    HeadlessMediaScript script;
};

TEST_F(HeadlessPlayerTest, AnItemTakesItsLoadTimeOnTheClock)
{
    player.scriptMedia(kStream, script);
    auto item = MediaItem::make(kStream);
    player.replaceCurrentItem(item);
    // One millisecond short of the 500 ms load time, so the next step shows that the item becomes
    // ready at that moment and not earlier.
    queue.runFor(499ms);
    EXPECT_EQ(item->status(), MediaItemStatus::Unknown);
    queue.runFor(1ms);
    EXPECT_EQ(item->status(), MediaItemStatus::ReadyToPlay);
    EXPECT_EQ(item->duration(), MediaTime::make(60, 1));
    // One entry shows that the item was loaded once, from the expected source.
    EXPECT_EQ(player.loads(), std::vector{kStream});
}

TEST_F(HeadlessPlayerTest, PlaybackFollowsTheClockExactly)
{
    auto item = loadReady();
    player.play();
    queue.runFor(2500ms);
    // 2500 ms is 5/2 of a second. Comparing MediaTime values keeps the check free of
    // floating-point rounding.
    EXPECT_EQ(player.currentTime(), MediaTime::make(5, 2));
    player.pause();
    queue.runFor(10s);
    EXPECT_EQ(player.currentTime(), MediaTime::make(5, 2));
}

TEST_F(HeadlessPlayerTest, SeeksAreRecordedAndLandOnKeyFramesWhenTolerant)
{
    script.keyframeInterval = 2.0;
    auto item = loadReady();
    // A tolerant seek lands on the key frame at or before its target: with frames 2 seconds apart,
    // 3.9 goes back to 2.0 while 4.0 stays. Zero tolerance lands on 3.9 itself, and a target
    // before the start is moved to 0.
    const struct {
        double target;
        SeekTolerance tolerance;
        double landing;
    } cases[] = {
        {0.5, SeekTolerance::Default, 0.0},
        {3.9, SeekTolerance::Default, 2.0},
        {4.0, SeekTolerance::Default, 4.0},
        {3.9, SeekTolerance::Zero, 3.9},
        {-5.0, SeekTolerance::Zero, 0.0},
    };
    std::vector<HeadlessSeek> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target);
        const MediaTime target = MediaTime::fromSeconds(c.target, kMediaSeekTimescale);
        std::optional<bool> finished;
        player.seek(target, c.tolerance, [&](bool done) { finished = done; });
        // The request is recorded as it was made, not where it landed: the last row stays at -5
        // seconds although playback goes to 0.
        expected.push_back({target, c.tolerance});
        // The script sets no seek time, so draining the queue is enough for the seek to land and
        // its completion to run.
        queue.runUntilIdle();
        EXPECT_EQ(finished, std::optional<bool>(true));
        EXPECT_DOUBLE_EQ(position(), c.landing);
    }
    EXPECT_EQ(player.seeks(), expected);
}

TEST_F(HeadlessPlayerTest, ASeekTakesItsTimeAndPlaybackWaitsMeanwhile)
{
    // Set before loadReady(), which hands the script to the player.
    script.seekTime = 300ms;
    auto item = loadReady();
    player.play();
    std::optional<bool> finished;
    player.seek(MediaTime::make(30, 1), SeekTolerance::Zero, [&](bool done) { finished = done; });
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::WaitingToPlay);
    queue.runFor(299ms);
    EXPECT_FALSE(finished.has_value());
    // While the seek is still under way the player already reports the target as its time, and
    // that time does not advance.
    EXPECT_EQ(player.currentTime(), MediaTime::make(30, 1));
    queue.runFor(1ms);
    queue.runUntilIdle(); // the completion, queued as the seek landed
    EXPECT_EQ(finished, std::optional<bool>(true));
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::Playing);
    // Playback resumes from the target without another play(), so one more second gives 31.
    queue.runFor(1s);
    EXPECT_EQ(player.currentTime(), MediaTime::make(31, 1));
}

TEST_F(HeadlessPlayerTest, ASeekToTheEndReachesIt)
{
    auto item = loadReady();
    int ends = 0;
    auto subscription = item->observeDidPlayToEnd([&] { ++ends; });
    player.play();
    // The target lies past the 60-second end and is cut back to it. Landing there counts as
    // playing to the end: the observer is told once and the rate drops to 0.
    player.seek(MediaTime::make(90, 1), SeekTolerance::Zero, [](bool) {});
    queue.runUntilIdle();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(player.currentTime(), MediaTime::make(60, 1));
    EXPECT_EQ(player.rate(), 0);
}

TEST_F(HeadlessPlayerTest, StallingHoldsTimeAndWaits)
{
    auto item = loadReady();
    player.play();
    queue.runFor(1s);
    // A stall differs from a pause: the position stays at 1 second through the next 5, but the
    // status is waiting. Lifting the stall resumes playback without a new play().
    player.setStalled(true);
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::WaitingToPlay);
    queue.runFor(5s);
    EXPECT_EQ(player.currentTime(), MediaTime::make(1, 1));
    player.setStalled(false);
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::Playing);
    queue.runFor(1s);
    EXPECT_EQ(player.currentTime(), MediaTime::make(2, 1));
}

TEST_F(HeadlessPlayerTest, AScriptedBreakOffFailsThePlayingItem)
{
    script.failAt = MediaTime::make(20, 1);
    auto item = loadReady();
    std::vector<std::string> events;
    auto failure =
        item->observeFailedToPlayToEnd([&](const Error& error) { events.push_back("failed: " + error.message); });
    // The item is ready before this observer is added, yet "status 1" is expected, so an observer
    // also hears the status that already holds. The number is 1 for a ready item and 2 for a
    // failed one.
    auto status = item->observeStatus(
        [&](MediaItemStatus s) { events.push_back("status " + std::to_string(static_cast<int>(s))); });
    player.play();
    // One millisecond before the scripted break at 20 seconds; nothing may have failed yet.
    queue.runFor(19999ms);
    EXPECT_EQ(events, std::vector<std::string>{"status 1"});
    queue.runFor(1ms);
    // The order is part of the check: the failure is announced before the status changes to
    // failed.
    EXPECT_EQ(events, (std::vector<std::string>{"status 1", "failed: The stream broke off.", "status 2"}));
    EXPECT_EQ(item->error(), script.failure);
    // A failed item leaves no valid position, and since play() was called the player counts as
    // waiting, not as paused.
    EXPECT_FALSE(player.currentTime().isValid());
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::WaitingToPlay);
}

TEST_F(HeadlessPlayerTest, FailingTheItemWhileItLoadsOrPlays)
{
    const Error error = mediaError(MediaErrorCode::PlaybackFailed, "gone");
    player.scriptMedia(kStream, script);
    auto loading = MediaItem::make(kStream);
    player.replaceCurrentItem(loading);
    int failures = 0;
    auto subscription = loading->observeFailedToPlayToEnd([&](const Error&) { ++failures; });
    // Fails the item before its 500 ms load is over. Its status changes, but the observer for
    // playback that broke off stays silent.
    player.failCurrentItem(error);
    EXPECT_EQ(loading->status(), MediaItemStatus::Failed);
    EXPECT_EQ(failures, 0) << "it never played";
    // Runs past the moment at which the load would have finished, to show that it cannot turn the
    // failed item ready again.
    queue.runFor(1s);
    EXPECT_EQ(loading->status(), MediaItemStatus::Failed) << "the load does not come back";

    auto playing = loadReady();
    auto playingSubscription = playing->observeFailedToPlayToEnd([&](const Error&) { ++failures; });
    // The item is ready but play() was never called; that is enough for the observer to be told,
    // unlike the failure during loading.
    player.failCurrentItem(error);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(playing->error(), error);
}

TEST_F(HeadlessPlayerTest, RateChangesFromOutsideCarryTheirReason)
{
    auto item = loadReady();
    std::vector<RateChange> changes;
    auto subscription = player.observeRate([&](RateChange change) { changes.push_back(change); });
    // Stands for a rate change that does not come from the test's own play() or pause(). It takes
    // effect like one, and observers receive the given reason with it.
    player.changeRateFromOutside(1, RateChangeReason::SetRateCalled);
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::Playing);
    player.changeRateFromOutside(0, RateChangeReason::Other);
    // Asserted first, because the lines below index into the list.
    ASSERT_EQ(changes.size(), 2U);
    EXPECT_EQ(changes[0].reason, RateChangeReason::SetRateCalled);
    EXPECT_EQ(changes[1].reason, RateChangeReason::Other);
    EXPECT_EQ(changes[1].rate, 0);
}

TEST_F(HeadlessPlayerTest, AGrowingStreamWidensItsSeekableRange)
{
    script.duration = MediaTime::indefinite();
    // With no fixed duration, the range tells how far the stream can be sought: 15 seconds is
    // outside it at first and inside once it reaches 20.
    script.seekableRanges = std::vector<MediaTimeRange>{{MediaTime::zero(), MediaTime::make(10, 1)}};
    auto item = loadReady();
    EXPECT_FALSE(item->seekableTimeRanges().front().contains(MediaTime::make(15, 1)));
    // Acts on the item already loaded, without a new script or a reload.
    player.setSeekableRanges({{MediaTime::zero(), MediaTime::make(20, 1)}});
    EXPECT_TRUE(item->seekableTimeRanges().front().contains(MediaTime::make(15, 1)));
}

TEST_F(HeadlessPlayerTest, UnsubscribingDuringANotificationStopsTheOthersCall)
{
    auto item = loadReady();
    // Declared ahead of the first subscription, whose callback captures it by reference and resets
    // it.
    MediaSubscription second;
    int firstCalls = 0;
    int secondCalls = 0;
    auto first = item->observeDidPlayToEnd([&] {
        ++firstCalls;
        second.reset();
    });
    // Added second, so its turn comes after the first callback. By then it has been reset, and the
    // notification in progress has to skip it.
    second = item->observeDidPlayToEnd([&] { ++secondCalls; });
    // Seeking to the end is enough to raise the notification; play() is not needed.
    player.seek(MediaTime::make(60, 1), SeekTolerance::Zero, [](bool) {});
    queue.runUntilIdle();
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
}

TEST_F(HeadlessPlayerTest, SubscriptionsMayOutliveThePlayerAndTheItem)
{
    // Declared outside the block so that the subscriptions are still held when the player and the
    // item are gone.
    MediaSubscription rate;
    MediaSubscription status;
    MediaSubscription periodic;
    std::optional<bool> finished;
    {
        // Shares the fixture's queue and clock, which live on, so a timer or completion it left
        // behind would still be found there.
        HeadlessPlayer shortLived(clock, queue);
        shortLived.scriptMedia(kStream, script);
        auto item = MediaItem::make(kStream);
        shortLived.replaceCurrentItem(item);
        rate = shortLived.observeRate([](RateChange) {});
        status = item->observeStatus([](MediaItemStatus) {});
        periodic = shortLived.addPeriodicTimeObserver(MediaTime::make(1, 5), [](MediaTime) {});
        queue.runFor(script.loadTime);
        shortLived.play();
        // The block ends before the queue runs again, so this completion is still outstanding when
        // the player is destroyed.
        shortLived.seek(MediaTime::make(1, 1), SeekTolerance::Zero, [&](bool done) { finished = done; });
    }
    queue.runFor(1s);
    EXPECT_FALSE(finished.has_value()) << "completions of a player that went are dropped";
    // The player has to take its timers off the shared queue, the periodic observer's among them.
    EXPECT_EQ(queue.timerCount(), 0U);
    // Resetting must do no harm now that the player and the item are gone.
    rate.reset();
    status.reset();
    periodic.reset();
}

TEST_F(HeadlessPlayerTest, ScriptedSubtitleTextReachesLegibleOutputsWhileATrackIsChosen)
{
    script.tracks = {{1, MediaCharacteristic::Legible, "eng", "", "subrip"}};
    auto item = loadReady();
    std::vector<std::string> cues;
    // The first argument asks the player not to draw subtitles itself while this output exists;
    // the callback receives the text instead.
    auto output = player.addLegibleOutput(true, [&](const std::string& cue) { cues.push_back(cue); });
    // No track is selected yet, so this text must not reach the output.
    player.showSubtitleText("ignored: subtitles are off");
    const auto group = player.mediaSelectionGroup(MediaCharacteristic::Legible);
    ASSERT_TRUE(group.has_value());
    player.selectMediaOption(MediaCharacteristic::Legible, &group->options[0]);
    EXPECT_FALSE(player.drawsSubtitles()) << "the output suppresses them";
    player.showSubtitleText("One");
    player.showSubtitleText("One"); // the same cue still shown
    player.showSubtitleText("Two\nlines");
    player.showSubtitleText("");
    player.showSubtitleText("Three");
    player.selectMediaOption(MediaCharacteristic::Legible, nullptr); // turning subtitles off flushes
    // The repeated "One" arrives once. An empty text is passed on, since it tells the output to
    // clear the cue. The last empty entry comes from turning subtitles off while "Three" was still
    // showing.
    EXPECT_EQ(cues, (std::vector<std::string>{"One", "Two\nlines", "", "Three", ""}));
    // Removing the output lifts the suppression as well: once a track is selected again, the
    // player draws the subtitles itself.
    output.reset();
    player.selectMediaOption(MediaCharacteristic::Legible, &group->options[0]);
    EXPECT_TRUE(player.drawsSubtitles());
    player.showSubtitleText("Four");
    EXPECT_EQ(cues.size(), 5U) << "a removed output hears nothing";
}

} // namespace
} // namespace cvii::platform
