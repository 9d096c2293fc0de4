/*
 * Carries a movie from its selection to its end, playing the file itself or a stream of it.
 * beginPlayback() probes the file: a playable one passes through use(), itemStatusChanged(),
 * land() and completeStart(), while others go to prepareStream(), as does a direct file that fails
 * before landing. The steps of a start are joined by callbacks holding a Start and a watch, which
 * drop out once a newer start has come. startingItem_ marks the landed item; saving and failure
 * handling compare it with the player's current one. Movie time is the player's time plus the
 * stream's origin.
 */
#include "main/player/LibraryMovieSession.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/Json.h"
#include "main/player/LibraryMovieChapters.h"
#include "main/player/LibraryStreamRequests.h"
#include "main/player/internal/SessionSteps.h"
#include "platform/core/TimeMarks.h"
#include "platform/player/DirectPlayback.h"
#include "platform/ui/UiKit.h"

namespace cvii::player {

using platform::MediaItem;
using platform::MediaItemStatus;
using platform::MediaTime;
using platform::SeekTolerance;
using platform::TimeControlStatus;
using session_steps::endLimit;
using session_steps::finiteOr;

// The members are built in the order of their declaration: playheadSession_ comes before
// playhead_, which is handed it, and is destroyed after it. playhead_ also receives this session
// while later members such as stream_ do not exist yet.
LibraryMovieSession::LibraryMovieSession(
    LibraryMovieSessionServices services,
    Host& host,
    std::unique_ptr<platform::MediaPlayer> player,
    std::filesystem::path runtime,
    std::string python,
    std::unique_ptr<LibraryMoviePositionStore> positionStore)
    : kit_(services.kit)
    , workers_(services.workers)
    , host_(host)
    , stopLimits_(services.stopLimits)
    , stallLimit_(services.stallLimit)
    , player_(std::move(player))
    , positionStore_(std::move(positionStore))
    , playheadSession_(services.workers, services.kit.mainQueue(), kPlayheadSessionLimit)
    , playhead_(*this, playheadSession_, services.kit.mainQueue(), services.kit.clock())
    , exitRelay_(std::make_shared<ExitRelay>(services.kit.mainQueue()))
    , runtime_(std::move(runtime))
    , python_(std::move(python))
{
}

LibraryMovieSession::~LibraryMovieSession()
{
    exitRelay_->cut();
    // From here generation_ is null and all watches report the session as gone. Nothing below may
    // call nextStart(), watchNow() or revision(), which dereference it; reset() is therefore no
    // substitute for these steps.
    generation_.reset();
    cancelStartupTimer();
    cancelSeekDelay();
    // The paint limit's timer captures the bare session and writes to it before it checks a watch,
    // so it must be cancelled here.
    cancelLandingWait();
    stopStallWatch();
    itemStatus_.reset();
    itemNotifications_.clear();
    timeObserver_.reset();
    playerStatus_.reset();
}

void LibraryMovieSession::recordPlayer(std::string_view action, const OrderedJson& fields) const
{
    OrderedJson line = OrderedJson::object();
    line["action"] = action;
    for (const auto& [key, value] : fields.items()) {
        line[key] = value;
    }
    kit_.journal().record(kPlayerEvent, line);
}

// The derived values.

double LibraryMovieSession::moviePosition() const
{
    // A paused position is in movie seconds already, so the origin is not added. Otherwise a
    // stream with origin 600 whose player stands at 12.5 gives 612.5, and a player time that is
    // not finite gives the origin alone.
    if (pausedPosition_) {
        return pausedPosition_->seconds;
    }
    return finiteOr(player_->currentTime().seconds(), 0) + (stream_ ? stream_->origin : 0);
}

std::optional<double> LibraryMovieSession::movieDuration() const
{
    if (stream_ && stream_->duration) {
        return stream_->duration;
    }
    return directDuration_;
}

bool LibraryMovieSession::isCurrent(const std::shared_ptr<platform::MediaItem>& item) const
{
    // Without the null test a missing item would count as current whenever the player is empty, as
    // it is after reset().
    return item != nullptr && player_->currentItem() == item;
}

std::shared_ptr<platform::MediaItem> LibraryMovieSession::currentItem(const Start& start) const
{
    // A Start holds its item weakly, so the copies kept in handlers do not keep a replaced item
    // alive.
    auto item = start.item.lock();
    return isCurrent(item) ? item : nullptr;
}

void LibraryMovieSession::cancelStartupTimer()
{
    // 0 stands for no timer. isStartingUp() reads this field, so the id has to be cleared along
    // with the timer.
    if (startupTimer_ != 0) {
        kit_.mainQueue().cancelTimer(startupTimer_);
        startupTimer_ = 0;
    }
}

void LibraryMovieSession::cancelSeekDelay()
{
    if (seekDelay_ != 0) {
        kit_.mainQueue().cancelTimer(seekDelay_);
        seekDelay_ = 0;
    }
}

// The session's movie, its start and its end.

std::int64_t LibraryMovieSession::select(const std::filesystem::path& movie)
{
    // Must come before the assignment: reset() saves the old movie's position under selected_ and
    // then clears it.
    reset();
    selected_ = movie;
    return generation_->start;
}

void LibraryMovieSession::reset()
{
    // Has to be first: saving needs the selected movie, the landed item, the shown video and the
    // paused position, all of which are cleared below. Raising the generation next makes the old
    // start's replies stale before anything is taken apart.
    savePlaybackPosition(true);
    nextStart();
    host_.clearViews();
    hasPlayedMovie_ = false;
    previousSaveTime_.reset();
    previousSavedPosition_.reset();
    chapters_.clear();
    seekDestination_.reset();
    pendingSeek_.reset();
    cancelStartupTimer();
    cancelSeekDelay();
    cancelLandingWait();
    // The observers go before the player is paused and emptied below, so that those calls are not
    // taken for a change made to the running movie.
    clearItemObservers();
    wantsPlayback_ = false;
    retriedPlayback_ = false;
    startingItem_.reset();
    stream_.reset();
    streamURL_.reset();
    directDuration_.reset();
    lastStreamTransportChange_.reset();
    timeObserver_.reset();
    playerStatus_.reset();
    player_->pause();
    player_->replaceCurrentItem(nullptr);
    retireWorker();
    selected_.reset();
}

// Drops what belongs to the installed item, not just its subscriptions: an end flag or position
// left behind would be read as the next item's. A caller that still needs one of them must take it
// first.
void LibraryMovieSession::clearItemObservers()
{
    stopStallWatch();
    itemStatus_.reset();
    itemNotifications_.clear();
    reachedEnd_ = false;
    pausedPosition_.reset();
    playhead_.stopPlayheadClock();
    playhead_.forgetLastReport();
    lastPlaybackPosition_.reset();
    lastSeenPosition_.reset();
}

void LibraryMovieSession::showMessage(std::optional<std::string> text, bool loading)
{
    const std::string shown = text.value_or("");
    host_.showNotice(shown, loading);
    recordPlayer("notice", OrderedJson{{"text", shown}, {"loading", loading}});
}

void LibraryMovieSession::savePlaybackPosition(bool force)
{
    // While a notice is shown or a new item has not landed, the player's time says nothing about
    // where the user was, and saving it would overwrite a good resume point.
    if (!selected_ || !host_.isVideoShown() || startingItem_ == nullptr || !isCurrent(startingItem_)) {
        return;
    }
    if (player_->timeControlStatus() == TimeControlStatus::Playing) {
        hasPlayedMovie_ = true;
        // Playing on from an earlier point takes back the end of a direct file: with a length of
        // 100 s, any position below 99.85 does. A forced save leaves the flag alone, so the save
        // in reset() after endOfMovie() still stores 0.
        if (reachedEnd_ && !force && !stream_ && moviePosition() < startingItem_->duration().seconds() - kEndMargin) {
            reachedEnd_ = false;
        }
    }
    // A movie that was opened but never seen playing keeps the resume point it had.
    if (!hasPlayedMovie_) {
        return;
    }
    const auto now = kit_.clock().steadyNow();
    // `force` lifts only this five-second spacing; the other conditions still hold.
    if (!force && previousSaveTime_ && now - *previousSaveTime_ < std::chrono::seconds(5)) {
        return;
    }
    // Stays 0 when the end was reached, which the store reads as no resume point.
    double position = 0;
    if (!reachedEnd_) {
        // moviePosition() turns a time that is not finite into the stream's origin, or 0, which
        // would pass the check below and be stored as a real position.
        if (!pausedPosition_ && !std::isfinite(player_->currentTime().seconds())) {
            return;
        }
        position = moviePosition();
    }
    if (!std::isfinite(position) || position < 0 || previousSavedPosition_ == position) {
        return;
    }
    positionStore_->record(position, *selected_);
    previousSaveTime_ = now;
    previousSavedPosition_ = position;
}

void LibraryMovieSession::beginPlayback(
    const std::filesystem::path& file, std::int64_t opening, StartingPosition position)
{
    if (player_->unavailable()) {
        // No player could start (the shell logged why): neither the file nor a stream can play, so nothing is
        // tried and the start fails at once, as a start that gave up does.
        reset();
        // Shown after reset(), which empties the views.
        showMessage(std::string(notice::kCouldNotPlay), false);
        return;
    }
    showMessage(std::string(notice::kOpening), true);
    // The caller's revision goes in, not the current one: if another movie was selected in the
    // meantime, the watch is stale from the outset and the probe's answer is dropped.
    Start start(file, opening, position);
    platform::checkDirectlyPlayable(
        workers_, kit_.mainQueue(), file, [this, reply = watch(start), start](bool playable) mutable {
            if (!reply.current()) {
                return;
            }
            if (!playable) {
                prepareStream(start, false);
                return;
            }
            start.direct = true;
            const auto item = MediaItem::make(platform::MediaSource::file(start.file));
            use(item, std::move(start));
        });
}

// Installing an item and landing.

void LibraryMovieSession::use(const std::shared_ptr<platform::MediaItem>& item, Start start)
{
    // Set before `later` copies the start, since each handler finds its item through that copy.
    start.item = item;
    // Each handler runs later on the main queue, and only while this start and its item are the current ones.
    auto later = [this, reply = watch(start), start](std::function<void(const Start&)> work) {
        kit_.mainQueue().post([this, reply, start, work = std::move(work)] {
            if (reply.current() && currentItem(start) != nullptr) {
                work(start);
            }
        });
    };
    itemNotifications_.push_back(player_->observeRate([this, later](platform::RateChange change) {
        // A rate that changes for another reason is not a wish to play or pause, and must not
        // alter wantsPlayback_.
        if (change.reason != platform::RateChangeReason::SetRateCalled) {
            return;
        }
        const bool playing = change.rate != 0;
        later([this, playing](const Start& landed) {
            // The rate is read again because this runs later: after a quick pause and play, the
            // queued pause finds the player running and does nothing.
            if (currentItem(landed) == startingItem_ && host_.isVideoShown() && (player_->rate() != 0) == playing) {
                setPlaybackRequested(playing);
            }
        });
    }));
    // A direct file gets no such observer; its failure is handled when its status becomes Failed.
    if (!start.direct) {
        itemNotifications_.push_back(item->observeFailedToPlayToEnd([this, later](const Error&) {
            later([this](const Start& failed) {
                if (selected_) {
                    streamFailed(*selected_, failed.position);
                }
            });
        }));
    }
    itemNotifications_.push_back(
        item->observeDidPlayToEnd([this, later] { later([this](const Start& ended) { itemEnded(ended); }); }));
    player_->replaceCurrentItem(item);
    host_.itemInstalled();
    itemStatus_ = item->observeStatus(
        [this, later](MediaItemStatus) { later([this](const Start& changed) { itemStatusChanged(changed); }); });
}

void LibraryMovieSession::itemStatusChanged(const Start& start)
{
    // Not null: `later` in use() has checked currentItem() immediately before this call.
    const auto item = currentItem(start);
    switch (item->status()) {
    case MediaItemStatus::Failed:
        if (start.direct) {
            directFileFailed(start);
            return;
        }
        if (selected_) {
            streamFailed(*selected_, start.position);
        } else {
            reset();
            showMessage(std::string(notice::kCouldNotPlay), false);
        }
        return;
    case MediaItemStatus::ReadyToPlay:
        // An item that reports ready again after it has landed must not be sent back to its
        // starting position.
        if (item != startingItem_) {
            land(start);
        }
        return;
    case MediaItemStatus::Unknown:
        return;
    }
}

void LibraryMovieSession::directFileFailed(const Start& start)
{
    // The file never landed, so the same start, with its generation and target, is tried as a
    // stream. The copy lets go of the failed item.
    if (currentItem(start) != startingItem_) {
        Start stream = start;
        stream.item.reset();
        stream.direct = false;
        prepareStream(stream, false);
        return;
    }
    // The file broke off while it played: the stream takes over where it was, and falls back to where this start
    // began. A failed item may have lost its time: the position last seen playing stands in for it.
    const bool timed = pausedPosition_ || std::isfinite(player_->currentTime().seconds());
    const double seen = timed ? moviePosition() : lastSeenPosition_.value_or(start.position.target);
    // Without a known duration the position itself is the limit: 1200 stays 1200, and -0.3 becomes
    // 0.
    const double limit = movieDuration() ? endLimit(*movieDuration()) : std::max(seen, 0.0);
    const double target = std::clamp(finiteOr(seen, 0), 0.0, limit);
    restartStream(start.file, StartingPosition{target, wantsPlayback_, start.position.target}, false);
}

void LibraryMovieSession::land(const Start& start)
{
    const auto item = currentItem(start);
    // Marks the item as landed even before the seek below has finished. A direct file that fails
    // from here on is restarted as a stream by restartStream().
    startingItem_ = item;
    const double length = start.direct ? item->duration().seconds() : std::nan("");
    const double target = start.position.target;
    // The negated comparison also catches a target that is not a number. A target at or past a
    // direct file's length, such as 5400 in a file of 5000 s, starts at the beginning.
    const bool stays = !(target > 0) || (start.direct && std::isfinite(length) && target >= length);
    if (stays) {
        completeStart(start, length);
        return;
    }
    // The seek is in item time: target 605 with origin 600 gives 5, while origin 607 gives -2,
    // which becomes 0. A start that is not direct needs stream_ to be set here.
    double local = target - (start.direct ? 0 : stream_->origin);
    if (!(local >= 0)) {
        local = 0;
    }
    // A stream mostly begins exactly where it was asked to, and its item then stands at the target already. A seek
    // there would only wait for the stream's reader, which may not come back to it: on a live stream whose next
    // segments no longer come it waits for them, and the start would end at its limit as a movie that cannot play.
    if (!start.direct &&
        std::fabs(finiteOr(player_->currentTime().seconds(), 0) + stream_->origin - target) < kExactSeek) {
        completeStart(start, length);
        return;
    }
    const MediaTime time = MediaTime::fromSeconds(local, platform::kMediaSeekTimescale);
    player_->seek(time, SeekTolerance::Zero, [this, reply = watch(start), start, length, time](bool finished) {
        if (!reply.current() || currentItem(start) == nullptr) {
            return;
        }
        // A seek reported as finished may still be off target: for 600, landing at 599.9 is
        // accepted and 599.8 is not.
        if (finished && std::fabs(moviePosition() - start.position.target) < kExactSeek) {
            completeStart(start, length);
            return;
        }
        if (!start.direct) {
            fallBack(selected_.value_or(std::filesystem::path()), start.position);
            return;
        }
        // A direct file gets a second, looser seek whose outcome is ignored: the start completes
        // wherever the item then stands.
        player_->seek(time, SeekTolerance::Default, [this, reply, start, length](bool) {
            if (reply.current() && currentItem(start) != nullptr) {
                completeStart(start, length);
            }
        });
    });
}

void LibraryMovieSession::completeStart(const Start& start, double directLength)
{
    // Read before it is cleared: a play or pause asked for during the start overrides what the
    // start was given.
    const bool plays = pendingSeek_ ? pendingSeek_->plays : start.position.plays;
    pendingSeek_.reset();
    cancelStartupTimer();
    if (start.direct) {
        directDuration_ =
            std::isfinite(directLength) && directLength > 0 ? std::optional<double>(directLength) : std::nullopt;
        // The item has landed and is the player's: its chapters are known now. A stream's came with its offer.
        chapters_ = LibraryMovieChapters::normalized(player_->chapterStarts(), directDuration_);
    }
    // Made once and kept across restarts; only reset() and the destructor drop it.
    if (!timeObserver_) {
        observePlayer();
    }
    host_.showControls(currentItem(start), start.direct ? std::nullopt : streamURL_);
    // Set before playWhenDrawn(), whose callback may run at once and plays only if this is true.
    wantsPlayback_ = plays;
    host_.showVideo();
    if (plays) {
        playWhenDrawn(start);
    } else {
        rememberPausedPosition();
    }
    playhead_.startPlayheadClock();
    if (!start.direct) {
        startStallWatch(start.position);
    }
    refreshControls();
    recordPlayer("landed", OrderedJson{{"stream", !start.direct}, {"plays", plays}});
}

// Playing starts once the landing's picture is on screen: frames played while the window paints for the first time
// would be replaced before anyone saw them.
void LibraryMovieSession::playWhenDrawn(const Start& start)
{
    cancelLandingWait();
    // `mark` says which came first: the picture ("landing-plays", after the first frame's "video-frame-drawn" on a
    // desktop) or the limit ("landing-plays-undrawn": no picture, or a machine too busy to paint it in time).
    auto play = [this, reply = watch(start), start](const char* mark) {
        if (!reply.current() || currentItem(start) == nullptr) {
            return;
        }
        // Whichever of picture and limit comes first cancels the other.
        cancelLandingWait();
        // A pause and play while it waited has had its way already.
        if (wantsPlayback_ && player_->rate() == 0) {
            platform::markTime(mark);
            player_->play();
        }
    };
    // The timer is added before the host is asked, because whenVideoDrawn() may call back at once.
    // In the other order that call would find no timer to cancel, and the limit would still run
    // afterwards.
    landingPaintLimit_ = kit_.mainQueue().addTimer(
        kLandingPaintLimit, platform::TimerRepeat::Once, platform::kDefaultModes, [this, play] {
            // The timer has fired, so its id is cleared before cancelLandingWait() could cancel it
            // again.
            landingPaintLimit_ = 0;
            play("landing-plays-undrawn");
        });
    landingDrawn_ = host_.whenVideoDrawn([play] { play("landing-plays"); });
}

void LibraryMovieSession::cancelLandingWait()
{
    landingDrawn_.reset();
    if (landingPaintLimit_ != 0) {
        kit_.mainQueue().cancelTimer(landingPaintLimit_);
        landingPaintLimit_ = 0;
    }
}

void LibraryMovieSession::observePlayer()
{
    auto refreshLater = [this, reply = watchNow()] {
        kit_.mainQueue().post([this, reply] {
            // Asks only whether the session exists, not whether the start is current, because
            // these observers serve later starts too.
            if (reply.alive()) {
                refreshControls();
            }
        });
    };
    timeObserver_ =
        player_->addPeriodicTimeObserver(MediaTime::make(1, 5), [refreshLater](MediaTime) { refreshLater(); });
    playerStatus_ = player_->observeTimeControlStatus([refreshLater](TimeControlStatus) { refreshLater(); });
}

void LibraryMovieSession::itemEnded(const Start& start)
{
    if (start.direct || !stream_ || !streamURL_ || !stream_->duration || !selected_) {
        endOfMovie();
        return;
    }
    // The reporter's last position stands in when the player's time has dropped back. With a
    // duration of 5400, 5398.5 counts as the end, while at 5000 the playlist is asked whether it
    // is finished; if not, the stream broke off and is handled as failed.
    const double seen = std::max(moviePosition(), lastPlaybackPosition_.value_or(0));
    if (*stream_->duration - seen <= 2) {
        endOfMovie();
        return;
    }
    streamPlaylistFinished(playheadSession_, *streamURL_, [this, reply = watch(start), start](bool finished) {
        if (!reply.current() || currentItem(start) == nullptr) {
            return;
        }
        if (finished) {
            endOfMovie();
        } else if (selected_) {
            streamFailed(*selected_, start.position);
        }
    });
}

void LibraryMovieSession::endOfMovie()
{
    // Set before the window closes, so that a save made on the way out stores 0 and not the last
    // position.
    reachedEnd_ = true;
    if (selected_) {
        positionStore_->record(0, *selected_);
    }
    // Comes last, since closing ends the session.
    host_.close();
}

// The playhead reporter's view.

PlayheadSnapshot LibraryMovieSession::playheadSnapshot() const
{
    PlayheadSnapshot snapshot;
    snapshot.reachedEnd = reachedEnd_;
    snapshot.awaitingReload = pausedPosition_ && pausedPosition_->needsReload;
    snapshot.streamURL = stream_ ? streamURL_ : std::nullopt;
    snapshot.origin = stream_ ? stream_->origin : 0;
    snapshot.itemIsCurrent = startingItem_ != nullptr && isCurrent(startingItem_);
    if (pausedPosition_) {
        snapshot.pausedSeconds = pausedPosition_->seconds;
    }
    // The raw item time, without the origin and possibly not finite; pausedSeconds, in contrast,
    // is in movie seconds.
    snapshot.playerSeconds = player_->currentTime().seconds();
    snapshot.wantsPlayback = wantsPlayback_;
    snapshot.playing = player_->timeControlStatus() == TimeControlStatus::Playing;
    snapshot.screenShown = host_.isVideoShown();
    return snapshot;
}

void LibraryMovieSession::setLastPlaybackPosition(double movieSeconds)
{
    // itemEnded() relies on this being in movie seconds, origin included, since it compares the
    // value with moviePosition().
    lastPlaybackPosition_ = movieSeconds;
}

} // namespace cvii::player
