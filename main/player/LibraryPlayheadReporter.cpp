/*
 * Decides from a fresh host snapshot, at each timer tick, whether a playhead report is due, and
 * sends it over HTTP. lastState_ and lastSend_ hold back repeats, inFlight_ allows one request at
 * a time, and generation_ marks completions that belong to a stopped run. For a new item,
 * forgetLastReport() has to come before the next send, or an unchanged state may be held back.
 */
#include "main/player/LibraryPlayheadReporter.h"

#include <cmath>

#include "main/player/LibraryStreamOffer.h"

namespace cvii::player {

LibraryPlayheadReporter::LibraryPlayheadReporter(
    Host& host, platform::UrlSession& session, platform::MainQueue& mainQueue, const platform::Clock& clock)
    : host_(host)
    , session_(session)
    , mainQueue_(mainQueue)
    , clock_(clock)
{
}

LibraryPlayheadReporter::~LibraryPlayheadReporter()
{
    stopPlayheadClock();
}

PlayheadState LibraryPlayheadReporter::stateNow(const PlayheadSnapshot& snapshot) const
{
    if (!snapshot.wantsPlayback) {
        return PlayheadState::Paused;
    }
    return snapshot.playing ? PlayheadState::Playing : PlayheadState::Waiting;
}

void LibraryPlayheadReporter::sendPlayhead()
{
    const PlayheadSnapshot snapshot = host_.playheadSnapshot();
    if (snapshot.reachedEnd || snapshot.awaitingReload || !snapshot.streamURL ||
        !libraryPlaybackStreamURL(*snapshot.streamURL) || !snapshot.itemIsCurrent) {
        return;
    }
    // Pausing at movie second 125 with origin 120 gives stream position 5; adding the origin below
    // stores 125 again.
    const double position = snapshot.pausedSeconds ? *snapshot.pausedSeconds - snapshot.origin : snapshot.playerSeconds;
    if (!std::isfinite(position) || position < 0) {
        return;
    }
    // A reading of 0 does not overwrite a known position. This comes before the checks below, so
    // the position is updated even when no report goes out.
    if (position > 0 || !host_.lastPlaybackPosition()) {
        host_.setLastPlaybackPosition(snapshot.origin + position);
    }
    const PlayheadState state = stateNow(snapshot);
    const auto now = clock_.steadyNow();
    if (inFlight_) {
        return; // its completion looks again
    }
    // With the 0.75 s clock, an unchanged Playing sent at 0 s is held back at 0.75 s and repeated
    // at 1.5 s.
    if (state == lastState_ &&
        (!snapshot.wantsPlayback || state == PlayheadState::Paused ||
         (lastSend_ && now - *lastSend_ < kRepeatInterval))) {
        return;
    }
    lastState_ = state;
    lastSend_ = now;
    inFlight_ = true;
    session_.dataTask(
        playheadRequest(*snapshot.streamURL, position, state),
        1024,
        [this, alive = lifetime_.watch(), generation = generation_, state](Result<platform::HttpResponse>) {
            // The lifetime is tested first because generation_ is itself a member.
            if (!alive || generation != generation_) {
                return;
            }
            inFlight_ = false;
            const PlayheadSnapshot after = host_.playheadSnapshot();
            if (after.screenShown && stateNow(after) != state) {
                sendPlayhead();
            }
        });
}

void LibraryPlayheadReporter::startPlayheadClock()
{
    if (clockTimer_ != 0 || !host_.playheadSnapshot().streamURL) {
        return;
    }
    clockTimer_ = mainQueue_.addTimer(
        kClockInterval, platform::TimerRepeat::Repeating, platform::kCommonModes, [this] { sendPlayhead(); });
}

void LibraryPlayheadReporter::stopPlayheadClock()
{
    if (clockTimer_ != 0) {
        mainQueue_.cancelTimer(clockTimer_);
        clockTimer_ = 0;
    }
    // Keeps an old completion from clearing inFlight_ for a newer report.
    ++generation_;
    inFlight_ = false;
}

void LibraryPlayheadReporter::forgetLastReport()
{
    lastState_.reset();
    lastSend_.reset();
}

} // namespace cvii::player
