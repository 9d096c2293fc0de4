// The movie session's transport: seeks (in place, or by restarting a stream elsewhere), play and pause, the expiry
// of a paused stream, and the refresh that notes where the movie is.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "main/player/LibraryMovieSession.h"
#include "main/player/internal/SessionSteps.h"
#include "platform/ui/UiKit.h"

namespace cvii::player {

using platform::MediaItemStatus;
using platform::MediaTime;
using platform::SeekTolerance;
using platform::TimeControlStatus;
using session_steps::endLimit;
using session_steps::finiteOr;

// Takes one of three courses: it changes a start that is still pending, restarts the stream at the
// target, or seeks inside the current item. An unknown duration or a non-finite time leaves
// everything as it was.
void LibraryMovieSession::seek(double seconds)
{
    const auto duration = movieDuration();
    if (!selected_ || !duration || !std::isfinite(seconds)) {
        return;
    }
    const double limit = endLimit(*duration);
    // Clamps to the playable range: -5 becomes 0, and a time past the end becomes the limit.
    const double target = std::min(limit, seconds > 0 ? seconds : 0.0);
    if (pendingSeek_) {
        if (target == pendingSeek_->target) {
            return;
        }
        // The running process was launched for the old target, so it has to be replaced. The
        // earlier restore point is kept, since the movie has not moved yet.
        if (worker_ != nullptr) {
            restartStream(*selected_, StartingPosition{target, pendingSeek_->plays, pendingSeek_->restore}, false);
        } else {
            // No process has been launched yet, so changing the target is enough: startStream
            // reads pendingSeek_ when it runs.
            pendingSeek_->target = target;
        }
        refreshControls();
        return;
    }
    // Where the movie goes back to if a stream started at the target fails; fallBack uses it.
    const double restore = std::min(limit, pausedPosition_ ? pausedPosition_->seconds : moviePosition());
    // An expired pause has no usable stream to seek in, so a new one is started at the target and
    // stays paused.
    if (expiredPausePosition()) {
        restartStream(*selected_, StartingPosition{target, false, restore}, false);
        return;
    }
    const auto item = player_->currentItem();
    if (item == nullptr || item->status() != MediaItemStatus::ReadyToPlay || item != startingItem_) {
        return;
    }
    // Item time counts from the stream's origin: with an origin of 60, a target of 100 is item
    // time 40. A file played directly has no offset.
    const MediaTime itemTime =
        MediaTime::fromSeconds(target - (stream_ ? stream_->origin : 0), platform::kMediaSeekTimescale);
    if (stream_) {
        const auto& ranges = item->seekableTimeRanges();
        // An empty list of ranges also ends here, because none_of is true for it.
        if (std::none_of(ranges.begin(), ranges.end(), [&](const auto& range) { return range.contains(itemTime); })) {
            restartStream(*selected_, StartingPosition{target, wantsPlayback_, restore}, false);
            return;
        }
    }
    // The new generation is taken before the old seek is cancelled, so a late completion of that
    // seek fails its currentSeek() check and cannot run seekFinished.
    const GenerationWatch latest = nextSeek();
    cancelSeekDelay();
    player_->cancelPendingSeeks();
    // Stays set until seekFinished or a restart clears it; meanwhile the stall watch does not
    // count the wait as a stall.
    seekDestination_ = target;
    refreshControls();
    scheduleSeek(latest, itemTime, StartingPosition{target, wantsPlayback_, restore});
}

// A seek on a stream right after an audio switch waits until 250 ms after the switch.
void LibraryMovieSession::scheduleSeek(
    const GenerationWatch& seek, platform::MediaTime itemTime, StartingPosition position)
{
    if (stream_ && lastStreamTransportChange_ &&
        lastStreamTransportChange_->kind == StreamTransportChange::Kind::Audio) {
        const auto due = lastStreamTransportChange_->at + std::chrono::milliseconds(250);
        const auto now = kit_.clock().continuousNow();
        if (due > now) {
            // Waits only for what is left: 100 ms after the switch, the timer runs for 150 ms.
            seekDelay_ = kit_.mainQueue().addTimer(
                std::chrono::duration_cast<platform::Clock::Duration>(due - now),
                platform::TimerRepeat::Once,
                platform::kDefaultModes,
                [this, seek, itemTime, position] {
                    // Checked before any member is touched, since the session may be gone when the
                    // timer fires.
                    if (!seek.alive()) {
                        return;
                    }
                    // Cleared even if the seek is no longer current, because isPlayingStream takes
                    // a nonzero id for a seek under way.
                    seekDelay_ = 0;
                    if (seek.currentSeek()) {
                        issueSeek(seek, itemTime, position);
                    }
                });
            return;
        }
    }
    issueSeek(seek, itemTime, position);
}

void LibraryMovieSession::issueSeek(
    const GenerationWatch& seek, platform::MediaTime itemTime, StartingPosition position)
{
    player_->seek(itemTime, SeekTolerance::Zero, [this, seek, position](bool finished) {
        if (seek.currentSeek()) {
            seekFinished(finished, position);
        }
    });
}

// Accepts the seek only if the player really landed within kExactSeek of the target. A stream that
// missed is restarted there; a file played directly just refreshes its controls.
void LibraryMovieSession::seekFinished(bool finished, const StartingPosition& position)
{
    seekDestination_.reset();
    const double landed = finiteOr(player_->currentTime().seconds(), 0) + (stream_ ? stream_->origin : 0);
    if (finished && std::fabs(landed - position.target) < kExactSeek) {
        if (stream_) {
            // Replaces a recorded audio switch, so the next seek is not delayed by it.
            lastStreamTransportChange_ =
                StreamTransportChange{StreamTransportChange::Kind::Seek, kit_.clock().continuousNow()};
            host_.streamSeekLanded();
        }
        // The movie may have been at its end; left set, this would make streamFailed ignore later
        // failures.
        reachedEnd_ = false;
        lastPlaybackPosition_ = position.target;
        // Only the position moves. The start of the pause stays, so seeking while paused does not
        // postpone its expiry.
        if (pausedPosition_) {
            pausedPosition_->seconds = position.target;
        }
        playhead_.startPlayheadClock();
        refreshControls();
        return;
    }
    if (stream_ && selected_) {
        restartStream(*selected_, position, false);
        return;
    }
    refreshControls();
}

void LibraryMovieSession::noteAudioSwitch()
{
    lastStreamTransportChange_ =
        StreamTransportChange{StreamTransportChange::Kind::Audio, kit_.clock().continuousNow()};
}

// Play and pause, and pause expiry.

void LibraryMovieSession::playPause()
{
    if (pendingSeek_) {
        // Only the pending start is changed, which carries its own play flag until it is launched.
        pendingSeek_->plays = !pendingSeek_->plays;
        refreshControls();
        return;
    }
    if (host_.isVideoShown() && (player_->currentItem() != nullptr || pausedPosition_)) {
        setPlaybackRequested(!wantsPlayback_);
    }
}

void LibraryMovieSession::setPlaybackRequested(bool playing)
{
    // A repeated pause must not get past here, or it would record a new start time and put off the
    // expiry.
    if (playing == wantsPlayback_) {
        return;
    }
    wantsPlayback_ = playing;
    if (!playing) {
        if (player_->timeControlStatus() != TimeControlStatus::Paused) {
            player_->pause();
        }
        rememberPausedPosition();
        savePlaybackPosition(true);
    } else {
        // Has to come before pausedPosition_ is cleared, since it reads the position from there.
        // When it restarts the stream, that start takes care of playing.
        if (resumeExpiredPause()) {
            return;
        }
        pausedPosition_.reset();
        reachedEnd_ = false;
        if (player_->rate() == 0) {
            player_->play();
        }
        playhead_.startPlayheadClock();
    }
    refreshControls();
}

void LibraryMovieSession::rememberPausedPosition()
{
    if (!movieDuration()) {
        return;
    }
    pausedPosition_ = PausedPosition{moviePosition(), false, kit_.clock().continuousNow()};
}

// Gives the paused position once the stream can no longer be resumed: its process failed during
// the pause, or the pause has lasted kPauseExpiry or longer. Files played directly do not expire.
std::optional<double> LibraryMovieSession::expiredPausePosition() const
{
    if (!stream_ || !pausedPosition_) {
        return std::nullopt;
    }
    if (pausedPosition_->needsReload || kit_.clock().continuousNow() - pausedPosition_->since >= kPauseExpiry) {
        return pausedPosition_->seconds;
    }
    return std::nullopt;
}

// Returns true when a restart has taken over, so the caller must not play the old item.
bool LibraryMovieSession::resumeExpiredPause()
{
    const auto duration = movieDuration();
    const auto paused = expiredPausePosition();
    if (!selected_ || !duration || !paused) {
        return false;
    }
    const double target = std::min(endLimit(*duration), std::max(*paused, 0.0));
    // Without a restore point, a failed start ends in fallBack's message instead of another
    // attempt.
    restartStream(*selected_, StartingPosition{target, true, std::nullopt}, false);
    return true;
}

void LibraryMovieSession::refreshControls()
{
    // During a restart startingItem_ is empty, so the last position seen is kept rather than
    // overwritten by a reading from no item.
    if (startingItem_ != nullptr && isCurrent(startingItem_) && std::isfinite(player_->currentTime().seconds())) {
        lastSeenPosition_ = moviePosition();
    }
    if (host_.isVideoShown()) {
        playhead_.sendPlayhead();
    }
    host_.refresh();
    savePlaybackPosition(false);
}

} // namespace cvii::player
