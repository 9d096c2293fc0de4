// The MediaPlayer contract, as typed tests that every player backend instantiates with a backend fixture:
//
//     struct Backend {
//         MediaPlayer& player();
//         // Swaps in a player that plays faster than real time where the backend can (the end comes at once).
//         void useFastPlayback();
//         // The media: a 3-second movie (MP4 and Matroska), a 6-second stream with an end and the same without one
//         // (a playlist still growing), and sources that cannot play.
//         MediaSource movie(), matroskaMovie(), stream(), liveStream(), corruptFile(), missingFile(), deadServer();
//         // Movies with tracks and chapters (MediaFixtures.h: tracks.mkv and timed-text.mp4).
//         MediaSource tracksMovie(), timedTextMovie();
//         // Runs the main queue until `done` holds or `limit` of the player's time has passed; returns done().
//         bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
//         // Runs the main queue for `duration` of the player's time.
//         void runFor(std::chrono::milliseconds duration);
//         // The player's clock: real time for a real player, the manual clock for a scripted one.
//         std::chrono::steady_clock::time_point now();
//     };
//
// Positions are checked to within what a real decoder does: an exact seek lands on the first frame at or after its
// target (25 frames a second here), and a real player's clock moves while the test looks. A test waits for the
// position it needs and never counts on how far a real player gets in a given time: on a loaded machine it may get
// almost nowhere. What holds whatever the load is that a player never runs ahead of its clock.
#pragma once

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/player/MediaPlayer.h"

namespace cvii::test {

using namespace std::chrono_literals;
using platform::MediaCharacteristic;
using platform::MediaItem;
using platform::MediaItemStatus;
using platform::MediaOptionPropertyList;
using platform::MediaPlayer;
using platform::MediaSelectionOption;
using platform::MediaSource;
using platform::MediaTime;
using platform::RateChange;
using platform::RateChangeReason;
using platform::SeekTolerance;
using platform::TimeControlStatus;

// Targets and expected positions are both built here with the same timescale, so a target can be
// compared with currentTime() by plain equality.
inline MediaTime seekTime(double seconds)
{
    return MediaTime::fromSeconds(seconds, platform::kMediaSeekTimescale);
}

// GoogleTest builds a new fixture for each test, so a test starts with its own backend and player.
// The base class depends on the template parameter, which is why the tests reach its members
// through "this->".
template <class Backend>
class PlayerContractTest : public ::testing::Test {
protected:
    MediaPlayer& player() { return backend.player(); }

    // Makes `source` current and waits until it is ready or failed.
    std::shared_ptr<MediaItem> load(const MediaSource& source)
    {
        // A new item is made at each call, so loading the same source twice gives two items. The
        // check is an EXPECT because ASSERT needs a function returning void; after a timeout the
        // caller gets an item whose status is still Unknown.
        auto item = MediaItem::make(source);
        player().replaceCurrentItem(item);
        EXPECT_TRUE(backend.runUntil([&] { return item->status() != MediaItemStatus::Unknown; }, 10s));
        return item;
    }

    // The item is returned even when it failed, with the failure recorded along with the player's
    // message.
    std::shared_ptr<MediaItem> loadReady(const MediaSource& source)
    {
        auto item = load(source);
        EXPECT_EQ(item->status(), MediaItemStatus::ReadyToPlay) << (item->error() ? item->error()->message : "");
        return item;
    }

    // Seeks and waits for the completion; nullopt when it did not come.
    std::optional<bool> seekAndWait(double seconds, SeekTolerance tolerance = SeekTolerance::Zero)
    {
        // Three outcomes: true when the seek landed, false when it was given up (superseded,
        // cancelled or impossible), and empty when nothing came within the limit. Tests therefore
        // compare with std::optional<bool>(true) or (false), not with a bare bool.
        std::optional<bool> finished;
        player().seek(seekTime(seconds), tolerance, [&](bool done) { finished = done; });
        backend.runUntil([&] { return finished.has_value(); }, 15s);
        return finished;
    }

    // Without a playable item the time is invalid and this is NaN. A wait such as "position() >=
    // 1.0" then stays false and does not pass by accident.
    double position() { return player().currentTime().seconds(); }

    // A playing player's position moves no faster than its clock (a little slack for a real player's position, which
    // it reads a frame or two behind the picture it shows).
    void expectNotAheadOfTheClock(double from, std::chrono::steady_clock::time_point since)
    {
        // The position is read before the clock. Whatever time passes between the two reads adds
        // to the elapsed side, so a slow machine cannot make the player look ahead.
        const double moved = position() - from;
        const double elapsed = std::chrono::duration<double>(backend.now() - since).count();
        // The slack of 0.25 s is about six frames at 25 a second.
        EXPECT_LE(moved, elapsed + 0.25) << "moved " << moved << " s in " << elapsed << " s of the clock";
    }

    Backend backend;
};

// A type-parameterized suite: the tests are templates until a backend instantiates them, and the
// list at the end of this header has to name them.
TYPED_TEST_SUITE_P(PlayerContractTest);

TYPED_TEST_P(PlayerContractTest, StartsEmptyAndPaused)
{
    MediaPlayer& player = this->player();
    EXPECT_EQ(player.currentItem(), nullptr);
    EXPECT_EQ(player.rate(), 0);
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::Paused);
    // With no item the time is invalid, not zero, so "nothing loaded" differs from "at the start".
    EXPECT_FALSE(player.currentTime().isValid());
    EXPECT_FALSE(player.isMuted());
    EXPECT_EQ(player.volume(), 1);
}

TYPED_TEST_P(PlayerContractTest, ItemsTurnReadyWithTheirLengthAndSeekableRange)
{
    const struct {
        const char* name;
        MediaSource source;
        double length;
    } cases[] = {
        {"mp4", this->backend.movie(), 3.0},
        {"matroska", this->backend.matroskaMovie(), 3.0},
        {"stream", this->backend.stream(), 6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The item is observed before it becomes current, so the record covers the whole way from
        // Unknown to ready.
        auto item = MediaItem::make(c.source);
        std::vector<MediaItemStatus> statuses;
        auto subscription = item->observeStatus([&](MediaItemStatus status) { statuses.push_back(status); });
        ASSERT_EQ(statuses, std::vector{MediaItemStatus::Unknown}) << "the present status comes at once";
        this->player().replaceCurrentItem(item);
        EXPECT_EQ(this->player().currentItem(), item);
        ASSERT_TRUE(this->backend.runUntil([&] { return item->status() != MediaItemStatus::Unknown; }, 10s));
        // The exact sequence matters: a repeated Unknown or a second ready would fail here.
        EXPECT_EQ(statuses, (std::vector{MediaItemStatus::Unknown, MediaItemStatus::ReadyToPlay}));
        EXPECT_FALSE(item->error().has_value());
        // Sound frames and container ticks need not end exactly on the whole second, hence the
        // tolerance.
        EXPECT_NEAR(item->duration().seconds(), c.length, 0.1);
        ASSERT_FALSE(item->seekableTimeRanges().empty());
        EXPECT_TRUE(item->seekableTimeRanges().front().contains(MediaTime::zero()));
        // Slightly before the end, 2.8 s or 5.8 s, because the range does not contain its own end
        // and the real length may be a little shorter.
        EXPECT_TRUE(item->seekableTimeRanges().back().contains(seekTime(c.length - 0.2)));
        EXPECT_NEAR(this->position(), 0.0, 0.05);

        // An observer that comes late gets the present status alone, not the history.
        std::vector<MediaItemStatus> late;
        auto lateSubscription = item->observeStatus([&](MediaItemStatus status) { late.push_back(status); });
        EXPECT_EQ(late, std::vector{MediaItemStatus::ReadyToPlay});
    }
}

TYPED_TEST_P(PlayerContractTest, SourcesThatCannotPlayFail)
{
    // The last two are addresses that cannot be used: one with another scheme, one with none. They
    // must fail through the item like the others, not when the source is made.
    const struct {
        const char* name;
        MediaSource source;
    } cases[] = {
        {"corrupt file", this->backend.corruptFile()},
        {"missing file", this->backend.missingFile()},
        {"dead server", this->backend.deadServer()},
        {"not http", MediaSource::url("ftp://127.0.0.1/movie.mp4")},
        {"not an address", MediaSource::url("movie.mp4")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = this->load(c.source);
        EXPECT_EQ(item->status(), MediaItemStatus::Failed);
        // ASSERT, because the next lines read through the optional.
        ASSERT_TRUE(item->error().has_value());
        EXPECT_EQ(item->error()->domain, platform::kMediaErrorDomain);
        EXPECT_FALSE(item->error()->message.empty());
        EXPECT_FALSE(this->player().currentTime().isValid());
        // A seek on a failed item still completes, with false, so a caller waiting for the
        // completion is not left hanging.
        EXPECT_EQ(this->seekAndWait(1.0), std::optional<bool>(false));
    }
}

TYPED_TEST_P(PlayerContractTest, PlayWaitsForTheItemThenTimeMovesUntilPause)
{
    MediaPlayer& player = this->player();
    std::vector<RateChange> rates;
    std::vector<TimeControlStatus> statuses;
    // These observers report changes and not the present value, unlike the item's status: the
    // first entries below come from play(), and exactly two rates are expected at the end.
    auto rateSubscription = player.observeRate([&](RateChange change) { rates.push_back(change); });
    auto statusSubscription = player.observeTimeControlStatus([&](TimeControlStatus s) { statuses.push_back(s); });

    player.play();
    // The rate says what was asked for and the status what is happening, so a player without an
    // item can have rate 1 and still be waiting.
    EXPECT_EQ(player.rate(), 1);
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::WaitingToPlay) << "nothing to play yet";
    auto item = this->loadReady(this->backend.movie());
    ASSERT_TRUE(this->backend.runUntil([&] { return player.timeControlStatus() == TimeControlStatus::Playing; }, 5s));
    // The clock is read before the position, so the elapsed time is counted from slightly too
    // early and the check stays on the lenient side.
    const auto playingSince = this->backend.now();
    const double from = this->position();
    ASSERT_TRUE(this->backend.runUntil([&] { return this->position() >= from + 0.4; }, 20s)) << "time moves";
    this->expectNotAheadOfTheClock(from, playingSince);

    player.pause();
    EXPECT_EQ(player.rate(), 0);
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::Paused);
    const double paused = this->position();
    this->backend.runFor(400ms);
    // 0.05 s is a little over one frame, so a position that kept moving for the 400 ms would be
    // caught.
    EXPECT_NEAR(this->position(), paused, 0.05);

    ASSERT_EQ(rates.size(), 2U);
    EXPECT_EQ(rates[0].rate, 1);
    EXPECT_EQ(rates[0].reason, RateChangeReason::SetRateCalled);
    EXPECT_EQ(rates[1].rate, 0);
    EXPECT_EQ(rates[1].reason, RateChangeReason::SetRateCalled);
    // Waiting, playing and paused at the least. A real player may go back to waiting in between,
    // so only the first and the last entry are fixed.
    ASSERT_GE(statuses.size(), 3U);
    EXPECT_EQ(statuses.front(), TimeControlStatus::WaitingToPlay);
    EXPECT_EQ(statuses.back(), TimeControlStatus::Paused);
}

TYPED_TEST_P(PlayerContractTest, PeriodicObserverRunsWhilePlaying)
{
    MediaPlayer& player = this->player();
    // An interval of zero or an invalid one cannot be scheduled; the result is an empty handle and
    // no observer is added.
    EXPECT_FALSE(player.addPeriodicTimeObserver(MediaTime::zero(), [](MediaTime) {}));
    EXPECT_FALSE(player.addPeriodicTimeObserver(MediaTime::invalid(), [](MediaTime) {}));

    std::vector<double> times;
    auto observer =
        player.addPeriodicTimeObserver(MediaTime::make(1, 5), [&](MediaTime t) { times.push_back(t.seconds()); });
    ASSERT_TRUE(observer);
    auto item = this->loadReady(this->backend.movie());
    // Longer than the interval of 200 ms, so a timer running while paused would have fired.
    this->backend.runFor(300ms);
    EXPECT_TRUE(times.empty()) << "not while paused";

    player.play();
    ASSERT_TRUE(this->backend.runUntil([&] { return player.timeControlStatus() == TimeControlStatus::Playing; }, 5s));
    const auto playingSince = this->backend.now();
    ASSERT_TRUE(this->backend.runUntil([&] { return this->position() >= 1.0; }, 20s)) << "time moves";
    player.pause();
    // One call when playing starts, one every fifth of a second of the clock while playing (at least one: playing a
    // second of the movie takes at least a second), one when it stops; one more for the timer that may have started
    // a moment before the test saw the player playing.
    const auto playedFor = std::chrono::duration<double>(this->backend.now() - playingSince).count();
    EXPECT_GE(times.size(), 3U);
    // For example, 1.1 s of playing holds 5 whole intervals, so up to 8 calls are allowed.
    EXPECT_LE(times.size(), static_cast<std::size_t>(playedFor / 0.2) + 3U) << "played for " << playedFor << " s";
    // Equal neighbours are fine, since the call at a stop may repeat the last position; going back
    // is not.
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i], times[i - 1]) << "at call " << i;
    }
    const std::size_t whilePaused = times.size();
    // Three intervals long, to catch a timer left running after the pause.
    this->backend.runFor(600ms);
    EXPECT_EQ(times.size(), whilePaused);

    EXPECT_EQ(this->seekAndWait(1.0), std::optional<bool>(true));
    EXPECT_EQ(times.size(), whilePaused + 1) << "a landed seek is a jump in time";
    // Letting go of the handle ends the calls, so neither the start of playback nor the timer adds
    // one below.
    observer.reset();
    player.play();
    this->backend.runFor(500ms);
    EXPECT_EQ(times.size(), whilePaused + 1);
}

TYPED_TEST_P(PlayerContractTest, PlayingToTheEndPausesAndTellsTheItem)
{
    // Has to come before the reference is taken: it swaps the player, and a reference from before
    // would name the old one.
    this->backend.useFastPlayback();
    MediaPlayer& player = this->player();
    for (const auto& source : {this->backend.movie(), this->backend.stream()}) {
        SCOPED_TRACE(source.location);
        auto item = this->loadReady(source);
        // The counter and the list are declared before the subscriptions that write to them, so
        // they are destroyed after them at the end of each round.
        int ends = 0;
        std::vector<RateChange> rates;
        auto endSubscription = item->observeDidPlayToEnd([&] { ++ends; });
        auto rateSubscription = player.observeRate([&](RateChange change) { rates.push_back(change); });
        player.play();
        ASSERT_TRUE(this->backend.runUntil([&] { return ends > 0; }, 15s));
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(player.rate(), 0);
        EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::Paused);
        // The last frame starts before the end of the movie, so the position may stop a little
        // short of the length.
        EXPECT_GE(this->position(), item->duration().seconds() - 0.2);
        ASSERT_EQ(rates.size(), 2U);
        EXPECT_EQ(rates[1].rate, 0);
        // The reason separates a stop made by the player itself from one made by a call, which
        // gives SetRateCalled.
        EXPECT_EQ(rates[1].reason, RateChangeReason::Other);
        EXPECT_EQ(item->status(), MediaItemStatus::ReadyToPlay);

        // Playing at the end reaches it again.
        player.play();
        // No seek is needed first: the player, still at the end, reports the end a second time and
        // drops its rate to 0 again.
        ASSERT_TRUE(this->backend.runUntil([&] { return ends > 1; }, 5s));
        EXPECT_EQ(player.rate(), 0);

        // The item stays sought and playable after its end.
        EXPECT_EQ(this->seekAndWait(1.0), std::optional<bool>(true));
        EXPECT_NEAR(this->position(), 1.0, 0.12);
        player.pause();
    }
}

TYPED_TEST_P(PlayerContractTest, ExactSeeksLandOnTheirTarget)
{
    const struct {
        const char* name;
        MediaSource source;
        double target;
    } cases[] = {
        {"mp4", this->backend.movie(), 1.5},
        {"mp4 near the start", this->backend.movie(), 0.25},
        {"stream", this->backend.stream(), 4.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = this->loadReady(c.source);
        std::optional<bool> finished;
        // Started directly and not through seekAndWait, because the state between the call and its
        // completion is checked too.
        this->player().seek(seekTime(c.target), SeekTolerance::Zero, [&](bool done) { finished = done; });
        EXPECT_FALSE(finished.has_value()) << "completions come later";
        EXPECT_EQ(this->player().currentTime(), seekTime(c.target)) << "the target while under way";
        ASSERT_TRUE(this->backend.runUntil([&] { return finished.has_value(); }, 10s));
        EXPECT_TRUE(*finished);
        // The target 1.5 s falls between frames 37 (1.48 s) and 38 (1.52 s), so an exact seek
        // shows 1.52. The small allowance below is for rounding; the one above is three frames.
        EXPECT_GE(this->position(), c.target - 0.001);
        EXPECT_LT(this->position(), c.target + 0.12);
    }
}

TYPED_TEST_P(PlayerContractTest, TolerantSeeksLandNearTheirTarget)
{
    auto item = this->loadReady(this->backend.movie());
    EXPECT_EQ(this->seekAndWait(2.5, SeekTolerance::Default), std::optional<bool>(true));
    // Key frames are a second apart.
    EXPECT_GE(this->position(), 1.45);
    // The lower bound is one key frame distance before the target with 0.05 s to spare, 2.5 - 1 -
    // 0.05 = 1.45. The upper bound allows a little over two frames past it.
    EXPECT_LE(this->position(), 2.6);
}

TYPED_TEST_P(PlayerContractTest, ALaterSeekSupersedesAPendingOne)
{
    auto item = this->loadReady(this->backend.movie());
    // Holds which seek completed, how, and in what order. The main queue does not run between the
    // two calls, so the first seek is still pending when the second arrives.
    std::vector<std::pair<int, bool>> completions;
    this->player().seek(seekTime(1.0), SeekTolerance::Zero, [&](bool done) { completions.emplace_back(1, done); });
    this->player().seek(seekTime(2.0), SeekTolerance::Zero, [&](bool done) { completions.emplace_back(2, done); });
    ASSERT_TRUE(this->backend.runUntil([&] { return completions.size() == 2; }, 10s));
    // Both seeks complete once, the superseded one first and with false. A caller can thus clean
    // up after the old seek before the new one reports.
    EXPECT_EQ(completions, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}}));
    EXPECT_NEAR(this->position(), 2.0, 0.12);
}

TYPED_TEST_P(PlayerContractTest, CancelledAndImpossibleSeeksCompleteUnfinished)
{
    std::vector<bool> completions;
    // One recorder for the whole test, so a completion that came twice or went missing would show
    // in the count.
    const auto record = [&](bool done) {
        completions.push_back(done);
    };
    this->player().seek(seekTime(1.0), SeekTolerance::Zero, record); // no item
    EXPECT_TRUE(completions.empty()) << "never inside the call";
    ASSERT_TRUE(this->backend.runUntil([&] { return completions.size() == 1; }, 5s));

    auto item = this->loadReady(this->backend.movie());
    // Three ways to end without landing: a target with no value, one that is indefinite, and a
    // valid one cancelled before it could finish.
    this->player().seek(MediaTime::invalid(), SeekTolerance::Zero, record);
    this->player().seek(MediaTime::indefinite(), SeekTolerance::Zero, record);
    this->player().seek(seekTime(2.0), SeekTolerance::Zero, record);
    this->player().cancelPendingSeeks();
    EXPECT_EQ(completions.size(), 1U) << "never inside the call";
    // One completion from the seek without an item plus three from here.
    ASSERT_TRUE(this->backend.runUntil([&] { return completions.size() == 4; }, 5s));
    EXPECT_EQ(completions, std::vector<bool>(4, false));
    this->player().cancelPendingSeeks(); // nothing pending: nothing happens
    // Time for a stray second completion to arrive, if a finished seek were still on record.
    this->backend.runFor(300ms);
    EXPECT_EQ(completions.size(), 4U);
}

TYPED_TEST_P(PlayerContractTest, ReplacingTheItemEndsItsSeekAndKeepsTheRate)
{
    MediaPlayer& player = this->player();
    auto first = this->loadReady(this->backend.movie());
    int firstEnds = 0;
    auto endSubscription = first->observeDidPlayToEnd([&] { ++firstEnds; });
    std::optional<bool> finished;
    // The target is 0.1 s before the end. If this seek or the playback of the first item survived
    // the replacement, its end would come soon and firstEnds would show it.
    player.seek(seekTime(2.9), SeekTolerance::Zero, [&](bool done) { finished = done; });
    player.play();

    auto second = MediaItem::make(this->backend.matroskaMovie());
    player.replaceCurrentItem(second);
    EXPECT_EQ(player.currentItem(), second);
    // Loading happens later on the main queue, so straight after the call the new item is still
    // Unknown.
    EXPECT_EQ(second->status(), MediaItemStatus::Unknown);
    EXPECT_EQ(first->status(), MediaItemStatus::ReadyToPlay) << "a replaced item keeps its state";
    // The rate belongs to the player: the new item starts playing without another play().
    EXPECT_EQ(player.rate(), 1);
    ASSERT_TRUE(this->backend.runUntil([&] { return finished.has_value(); }, 5s));
    // The seek belonged to the item that left, so it completes as unfinished and is not carried
    // over.
    EXPECT_FALSE(*finished);
    ASSERT_TRUE(this->backend.runUntil([&] { return player.timeControlStatus() == TimeControlStatus::Playing; }, 10s));
    EXPECT_LT(this->position(), 2.0) << "the new item plays from its start, not from the first one's seek";
    ASSERT_TRUE(this->backend.runUntil([&] { return this->position() > 0.3; }, 20s)) << "the new item plays";
    EXPECT_EQ(firstEnds, 0);

    // Taking the item away does not pause: the rate stays 1, so the status is waiting and not
    // paused.
    player.replaceCurrentItem(nullptr);
    EXPECT_EQ(player.currentItem(), nullptr);
    EXPECT_FALSE(player.currentTime().isValid());
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::WaitingToPlay);
    player.pause();

    // An item made current again loads again.
    std::vector<MediaItemStatus> statuses;
    auto statusSubscription = first->observeStatus([&](MediaItemStatus s) { statuses.push_back(s); });
    // The first item was ready all along, so it must drop to Unknown before loading again.
    // Otherwise the wait below could take the old status for the new one.
    player.replaceCurrentItem(first);
    ASSERT_TRUE(this->backend.runUntil([&] { return first->status() == MediaItemStatus::ReadyToPlay; }, 10s));
    // The first entry is the present status reported on subscribing; the other two come from
    // loading again.
    EXPECT_EQ(
        statuses, (std::vector{MediaItemStatus::ReadyToPlay, MediaItemStatus::Unknown, MediaItemStatus::ReadyToPlay}));
}

TYPED_TEST_P(PlayerContractTest, MuteAndVolumeAreKept)
{
    MediaPlayer& player = this->player();
    auto item = this->loadReady(this->backend.movie());
    player.setMuted(true);
    EXPECT_TRUE(player.isMuted());
    // Volumes are clamped to 0 to 1, and NaN, which no clamp orders, becomes 0. The values kept
    // have exact binary forms, so plain equality works.
    const struct {
        float given;
        float kept;
    } cases[] = {{0.5F, 0.5F}, {2.0F, 1.0F}, {-1.0F, 0.0F}, {std::nanf(""), 0.0F}, {0.25F, 0.25F}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // Set while muted, to show that muting and volume are separate and that neither resets the
        // other.
        player.setVolume(c.given);
        EXPECT_EQ(player.volume(), c.kept);
    }
    player.setMuted(false);
    EXPECT_FALSE(player.isMuted());
}

TYPED_TEST_P(PlayerContractTest, AStreamWithoutAnEndHasNoLength)
{
    auto item = this->loadReady(this->backend.liveStream());
    // Indefinite and not invalid: the item is ready, but its length is not known.
    EXPECT_EQ(item->duration(), MediaTime::indefinite());
    this->player().play();
    // A stream without an end may be ready before it has a range to seek in, so the range is
    // waited for.
    ASSERT_TRUE(this->backend.runUntil([&] { return !item->seekableTimeRanges().empty(); }, 10s));
    EXPECT_TRUE(item->seekableTimeRanges().front().contains(seekTime(0.5)));
    this->player().pause();
}

TYPED_TEST_P(PlayerContractTest, TracksFormGroupsAndTheChoiceIsPlayed)
{
    MediaPlayer& player = this->player();
    EXPECT_FALSE(player.mediaSelectionGroup(MediaCharacteristic::Audible).has_value()) << "no item";
    EXPECT_TRUE(player.chapterStarts().empty());

    auto item = this->loadReady(this->backend.tracksMovie());
    const auto audio = player.mediaSelectionGroup(MediaCharacteristic::Audible);
    ASSERT_TRUE(audio.has_value());
    // The names follow the title first and the language second: the track marked "fre" is shown as
    // "Commentary", not "French".
    const struct {
        const char* displayName;
        MediaOptionPropertyList propertyList;
    } expectedAudio[] = {
        {"English", {MediaCharacteristic::Audible, 0, "eng", ""}},
        {"Commentary", {MediaCharacteristic::Audible, 1, "fre", "Commentary"}},
        {"", {MediaCharacteristic::Audible, 2, "", ""}}, // "und" in the file: no language
    };
    // ASSERT, because the loop indexes both lists by the same counter.
    ASSERT_EQ(audio->options.size(), std::size(expectedAudio));
    for (std::size_t i = 0; i < audio->options.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(audio->options[i].displayName, expectedAudio[i].displayName);
        EXPECT_EQ(audio->options[i].propertyList, expectedAudio[i].propertyList);
        EXPECT_EQ(audio->options[i].subtype, 0U);
        // A property list leads back to the same option of the group, so it is enough to identify
        // a choice.
        EXPECT_EQ(audio->option(expectedAudio[i].propertyList), &audio->options[i]);
    }
    const auto legible = player.mediaSelectionGroup(MediaCharacteristic::Legible);
    ASSERT_TRUE(legible.has_value());
    ASSERT_EQ(legible->options.size(), 1U);
    // A copy, because it is used again further down, after other items have replaced this one.
    const MediaSelectionOption spanish = legible->options[0];
    EXPECT_EQ(spanish.displayName, "Spanish");
    EXPECT_EQ(spanish.propertyList, (MediaOptionPropertyList{MediaCharacteristic::Legible, 0, "spa", ""}));
    EXPECT_EQ(spanish.subtype, platform::kSubtypeText);
    EXPECT_TRUE(spanish.isPlainText());
    const std::vector<double> chapters = player.chapterStarts();
    ASSERT_EQ(chapters.size(), 3U);
    EXPECT_NEAR(chapters[0], 0.0, 0.01);
    EXPECT_NEAR(chapters[1], 1.0, 0.01);
    EXPECT_NEAR(chapters[2], 2.5, 0.01);

    // The first sound track plays by default, while subtitles need a choice.
    EXPECT_EQ(player.selectedMediaOption(MediaCharacteristic::Audible), audio->options[0]);
    EXPECT_FALSE(player.selectedMediaOption(MediaCharacteristic::Legible).has_value()) << "subtitles start off";
    // The address is that of the local copy, so the player has to match the option by its content
    // and not by its place in a group.
    player.selectMediaOption(MediaCharacteristic::Legible, &spanish);
    player.selectMediaOption(MediaCharacteristic::Audible, &audio->options[1]);
    EXPECT_EQ(player.selectedMediaOption(MediaCharacteristic::Legible), spanish);
    EXPECT_EQ(player.selectedMediaOption(MediaCharacteristic::Audible), audio->options[1]);
    player.play();
    this->backend.runFor(300ms);
    EXPECT_EQ(player.selectedMediaOption(MediaCharacteristic::Audible), audio->options[1]) << "kept while playing";
    player.pause();
    // A null option switches the kind off; the subtitles are then chosen again so that the next
    // item has something to reset.
    player.selectMediaOption(MediaCharacteristic::Legible, nullptr);
    EXPECT_FALSE(player.selectedMediaOption(MediaCharacteristic::Legible).has_value());
    player.selectMediaOption(MediaCharacteristic::Legible, &spanish);

    // The next item starts over: its default sound, no subtitles.
    auto timed = this->loadReady(this->backend.timedTextMovie());
    const auto timedLegible = player.mediaSelectionGroup(MediaCharacteristic::Legible);
    ASSERT_TRUE(timedLegible.has_value());
    ASSERT_EQ(timedLegible->options.size(), 1U);
    EXPECT_EQ(timedLegible->options[0].displayName, "German") << "a bibliographic three-letter code";
    EXPECT_EQ(timedLegible->options[0].subtype, platform::kSubtypeTx3g);
    EXPECT_FALSE(player.selectedMediaOption(MediaCharacteristic::Legible).has_value());
    const auto timedAudio = player.mediaSelectionGroup(MediaCharacteristic::Audible);
    ASSERT_TRUE(timedAudio.has_value());
    // The second sound track was chosen for the previous item; a choice carried over would show up
    // here.
    EXPECT_EQ(player.selectedMediaOption(MediaCharacteristic::Audible), timedAudio->options.front());
    ASSERT_EQ(player.chapterStarts().size(), 2U);
    EXPECT_NEAR(player.chapterStarts()[1], 1.5, 0.01);

    // A movie without subtitles or chapters.
    auto plain = this->loadReady(this->backend.movie());
    EXPECT_FALSE(player.mediaSelectionGroup(MediaCharacteristic::Legible).has_value());
    player.selectMediaOption(MediaCharacteristic::Legible, &spanish); // not this item's: nothing changes
    EXPECT_FALSE(player.selectedMediaOption(MediaCharacteristic::Legible).has_value());
    const auto plainAudio = player.mediaSelectionGroup(MediaCharacteristic::Audible);
    ASSERT_TRUE(plainAudio.has_value());
    ASSERT_EQ(plainAudio->options.size(), 1U);
    // The movie was made without a language or a title for its sound, so the name is empty
    // although the track exists.
    EXPECT_EQ(plainAudio->options[0].displayName, "");
    EXPECT_TRUE(player.chapterStarts().empty());
}

TYPED_TEST_P(PlayerContractTest, TheSurfaceIsReadyWithThePicturesSize)
{
    MediaPlayer& player = this->player();
    EXPECT_FALSE(player.isReadyForDisplay());
    // Counts announcements of the surface. At least one is required after loading and no exact
    // number, since backends may announce size and readiness separately.
    int changes = 0;
    auto subscription = player.observeVideoSurface([&] { ++changes; });
    auto item = this->loadReady(this->backend.movie());
    ASSERT_TRUE(this->backend.runUntil([&] { return player.isReadyForDisplay(); }, 5s));
    EXPECT_EQ(player.presentationSize(), (platform::VideoSize{320, 240}));
    EXPECT_GE(changes, 1);
    // The 4:3 picture fills the height of 560: its width is 560 * 320 / 240 = 746.667, and the
    // rest is split evenly, (960 - 746.667) / 2 = 106.667 on the left.
    const auto fitted = platform::fittedVideoRect(player.presentationSize(), {0, 0, 960, 560});
    EXPECT_NEAR(fitted.x, 106.667, 0.001);
    EXPECT_EQ(fitted.y, 0);
    EXPECT_NEAR(fitted.width, 746.667, 0.001);
    EXPECT_EQ(fitted.height, 560);

    const int before = changes;
    player.replaceCurrentItem(nullptr);
    EXPECT_FALSE(player.isReadyForDisplay());
    EXPECT_TRUE(player.presentationSize().isEmpty());
    // Exactly one announcement, made within the call, as the main queue has not run since.
    EXPECT_EQ(changes, before + 1);
}

TYPED_TEST_P(PlayerContractTest, TextStyleRulesBelongToTheCurrentItem)
{
    MediaPlayer& player = this->player();
    EXPECT_FALSE(player.textStyleRules());
    this->loadReady(this->backend.movie());
    // The values matter only in that they differ from an empty setting and must come back
    // unchanged.
    const platform::TextStyleRules rules{
        140, std::array<double, 4>{1, 1, 0.89, 0.28}, platform::TextStyleRules::EdgeStyle::DropShadow};
    player.setTextStyleRules(rules);
    EXPECT_EQ(player.textStyleRules(), rules);
    player.setTextStyleRules(std::nullopt);
    EXPECT_FALSE(player.textStyleRules());
    // Set once more so that the new item has something to drop. It comes from the same source,
    // which shows that the rules go with the item and not with the address.
    player.setTextStyleRules(rules);
    this->loadReady(this->backend.movie());
    EXPECT_FALSE(player.textStyleRules()) << "a new item starts without";
}

// GoogleTest checks this list against the tests defined above: a test missing here, or a name
// without a test, stops the program at its start. Add new tests in both places.
REGISTER_TYPED_TEST_SUITE_P(
    PlayerContractTest,
    StartsEmptyAndPaused,
    ItemsTurnReadyWithTheirLengthAndSeekableRange,
    SourcesThatCannotPlayFail,
    PlayWaitsForTheItemThenTimeMovesUntilPause,
    PeriodicObserverRunsWhilePlaying,
    PlayingToTheEndPausesAndTellsTheItem,
    ExactSeeksLandOnTheirTarget,
    TolerantSeeksLandNearTheirTarget,
    ALaterSeekSupersedesAPendingOne,
    CancelledAndImpossibleSeeksCompleteUnfinished,
    ReplacingTheItemEndsItsSeekAndKeepsTheRate,
    MuteAndVolumeAreKept,
    AStreamWithoutAnEndHasNoLength,
    TracksFormGroupsAndTheChoiceIsPlayed,
    TheSurfaceIsReadyWithThePicturesSize,
    TextStyleRulesBelongToTheCurrentItem);

} // namespace cvii::test
