// The movie session's streaming process: starting one for a start, reading its offer, falling back when it fails,
// restarting the stream elsewhere, recovering from a failure, and retiring a stopped process until it has exited.
#include <algorithm>
#include <utility>
#include <vector>

#include "main/player/LibraryMovieChapters.h"
#include "main/player/LibraryMovieSession.h"
#include "main/player/internal/SessionSteps.h"
#include "platform/ui/UiKit.h"

namespace cvii::player {

using session_steps::endLimit;
using session_steps::finiteOr;

// Stops the process and, if it is still running, keeps it in retiring_ until its exit handler
// reports through processExited.
void LibraryMovieSession::retireWorker()
{
    if (worker_ == nullptr) {
        return;
    }
    worker_->stop();
    lastRetired_ = workerId_;
    if (!worker_->hasExited()) {
        retiring_[workerId_] = std::move(worker_);
    }
    worker_.reset();
    workerId_ = 0;
}

bool LibraryMovieSession::endProcessesBeforeTermination()
{
    // Makes waiting starts stale first. The processExited calls below may run their waiters, which
    // would otherwise launch a new process.
    nextStart();
    cancelStartupTimer();
    cancelSeekDelay();
    player_->pause();
    retireWorker();
    bool allEnded = true;
    // Ids are collected first because processExited erases from retiring_, which must not happen
    // while the loop walks it.
    std::vector<std::uint64_t> ended;
    for (const auto& [id, process] : retiring_) {
        if (process->stopAndWait()) {
            ended.push_back(id);
        } else {
            // A process that did not end stays in retiring_, and the caller is told by the false
            // result.
            allEnded = false;
        }
    }
    for (const auto id : ended) {
        processExited(id);
    }
    return allEnded;
}

// Looks at the latest retired process only; older ones may still be in the map.
bool LibraryMovieSession::isRetiring() const
{
    return retiring_.contains(lastRetired_);
}

void LibraryMovieSession::afterRetirement(std::function<void()> next)
{
    if (!isRetiring()) {
        next();
        return;
    }
    retirementWaiters_.push_back(std::move(next));
}

void LibraryMovieSession::processExited(std::uint64_t id)
{
    retiring_.erase(id);
    // The exit of an older process does not release the waiters while the latest one is still
    // running.
    if (isRetiring()) {
        return;
    }
    // The list is emptied before the calls, so a waiter that queues another adds to a new list,
    // not the one being walked.
    auto waiters = std::exchange(retirementWaiters_, {});
    for (auto& waiter : waiters) {
        waiter();
    }
}

// Holds the launch until the last retired process has exited, then drops it if a newer start has
// replaced it in the meantime.
void LibraryMovieSession::prepareStream(const Start& start, bool recovering)
{
    afterRetirement([this, reply = watch(start), start, recovering] {
        if (reply.current()) {
            startStream(start, recovering);
        }
    });
}

std::function<void()> LibraryMovieSession::exitHandler(std::uint64_t id, const Start& start)
{
    // The relay is captured on its own, so the handler needs no session member before the alive()
    // check in the posted work.
    return [relay = exitRelay_, id, reply = watch(start), this, start] {
        relay->post([reply, this, id, start] {
            if (!reply.alive()) {
                return;
            }
            // Runs for retired processes too, whose start is no longer current, because the
            // waiters depend on it. Only an exit under the current start counts as a failure.
            processExited(id);
            if (reply.current()) {
                streamFailed(start.file, start.position);
            }
        });
    };
}

void LibraryMovieSession::startStream(Start start, bool recovering)
{
    // A seek or a play toggle made while this start was waiting is in pendingSeek_, and wins over
    // the position captured earlier.
    start.position = pendingSeek_.value_or(start.position);
    if (!recovering) {
        showMessage(std::string(start.position.target == 0 ? notice::kPreparingMovie : notice::kPreparingScene), true);
    }
    directDuration_.reset();
    clearItemObservers();
    player_->replaceCurrentItem(nullptr);

    // Chosen before the launch, since the exit handler has to carry it.
    const std::uint64_t id = ++lastProcessId_;
    auto started = LibraryPlaybackProcess::start(
        LibraryPlaybackLaunch{start.file, start.position.target, runtime_, python_},
        exitHandler(id, start),
        stopLimits_);
    if (!started) {
        fallBack(start.file, start.position);
        return;
    }
    worker_ = std::move(*started);
    workerId_ = id;
    // Limits how long a start may take. While the id is nonzero, streamFailed treats a failure as
    // a failed start.
    startupTimer_ = kit_.mainQueue().addTimer(
        kStartupLimit, platform::TimerRepeat::Once, platform::kDefaultModes, [this, reply = watch(start), start] {
            if (!reply.current()) {
                return;
            }
            startupTimer_ = 0;
            fallBack(start.file, start.position);
        });
    worker_->readOffer(
        workers_, kit_.mainQueue(), [this, reply = watch(start), start](std::optional<LibraryStreamOffer> offer) {
            if (reply.current()) {
                offerRead(std::move(offer), start);
            }
        });
}

void LibraryMovieSession::offerRead(std::optional<LibraryStreamOffer> offer, Start start)
{
    // A missing offer and one without a usable URL are handled alike, as a failed start.
    const auto url = offer ? streamURL(*offer) : std::nullopt;
    if (!url) {
        fallBack(start.file, start.position);
        return;
    }
    stream_ = offer;
    streamURL_ = url;
    if (offer->chapters) {
        chapters_ = LibraryMovieChapters::normalized(*offer->chapters, offer->duration);
    }
    use(platform::MediaItem::make(platform::MediaSource::url(*url)), std::move(start));
}

// Goes back once to where the movie was. If a seek from 300 to 900 fails to start, the stream
// restarts at 300 with no restore point; if that fails too, the session resets and shows the
// message.
void LibraryMovieSession::fallBack(const std::filesystem::path& file, const StartingPosition& position)
{
    const StartingPosition chosen = pendingSeek_.value_or(position);
    if (!chosen.restore) {
        reset();
        showMessage(std::string(notice::kCouldNotPlay), false);
        return;
    }
    restartStream(file, StartingPosition{*chosen.restore, chosen.plays, std::nullopt}, false);
}

// Restarts and recovery.

void LibraryMovieSession::restartStream(const std::filesystem::path& file, StartingPosition position, bool recovering)
{
    // Saved first, while the old item is still installed and its position can be read.
    savePlaybackPosition(true);
    seekDestination_.reset();
    // From here seek and playPause change this start instead of acting on the player.
    pendingSeek_ = position;
    // nextStart must come before retireWorker: it makes the old process's watch stale, so its exit
    // is not taken for a stream failure.
    const Start start(file, nextStart(), position);
    cancelStartupTimer();
    cancelSeekDelay();
    clearItemObservers();
    startingItem_.reset();
    lastStreamTransportChange_.reset();
    host_.clearTracks();
    player_->pause();
    player_->replaceCurrentItem(nullptr);
    showMessage(std::string(recovering ? notice::kReloading : notice::kPreparingScene), true);
    refreshControls();
    retireWorker();
    // Launching in a later turn of the queue lets a newer restart replace this one first; the
    // stale reply then does nothing.
    kit_.mainQueue().post([this, reply = watch(start), start, recovering] {
        if (reply.current()) {
            prepareStream(start, recovering);
        }
    });
}

void LibraryMovieSession::streamFailed(const std::filesystem::path& file, StartingPosition position)
{
    if (reachedEnd_) {
        return;
    }
    if (startupTimer_ != 0) {
        fallBack(file, position);
        return;
    }
    // Nobody is watching, so nothing is restarted now. The mark makes expiredPausePosition report
    // the pause as expired, and the next play or seek starts a new stream.
    if (pausedPosition_ && !wantsPlayback_) {
        pausedPosition_->needsReload = true;
        playhead_.stopPlayheadClock();
        refreshControls();
        return;
    }
    // One automatic retry, and only for a stream that had got as far as an item and has a known
    // duration.
    if (!retriedPlayback_ && stream_ && stream_->duration && startingItem_ != nullptr) {
        const double itemSeconds = player_->currentTime().seconds();
        const double base = lastPlaybackPosition_.value_or(stream_->origin);
        double goal = base;
        if (pausedPosition_) {
            goal = pausedPosition_->seconds;
        } else if (std::isfinite(itemSeconds) && itemSeconds > 0) {
            // Item time is turned into movie time: an origin of 600 and 42 seconds played give
            // 642. A time of zero or a non-finite one falls back to the last known position.
            goal = stream_->origin + itemSeconds;
        }
        const double limit = endLimit(finiteOr(*stream_->duration, 0));
        const double target = std::min(limit, std::max(finiteOr(goal, 0), 0.0));
        retriedPlayback_ = true;
        restartStream(file, StartingPosition{target, wantsPlayback_, std::nullopt}, true);
        return;
    }
    reset();
    showMessage(std::string(notice::kStopped), false);
}

// The stall watch.

void LibraryMovieSession::startStallWatch(const StartingPosition& position)
{
    stopStallWatch();
    stallWatch_ = kit_.mainQueue().addTimer(
        kStallCheckInterval,
        platform::TimerRepeat::Repeating,
        platform::kDefaultModes,
        [this, reply = watchNow(), position] {
            // Checks only that the session exists; checkForStall itself decides whether the stream
            // is in a state to be judged.
            if (reply.alive()) {
                checkForStall(position);
            }
        });
}

void LibraryMovieSession::stopStallWatch()
{
    if (stallWatch_ != 0) {
        kit_.mainQueue().cancelTimer(stallWatch_);
        stallWatch_ = 0;
    }
    stallPosition_.reset();
}

bool LibraryMovieSession::isPlayingStream() const
{
    // Only a landed stream that is meant to play, with no seek or restart of its own under way, whose streaming
    // process still runs (its exit is a failure of its own) and whose player waits for data.
    return stream_ && selected_ && worker_ != nullptr && !worker_->hasExited() && startupTimer_ == 0 && !pendingSeek_ &&
        !seekDestination_ && seekDelay_ == 0 && wantsPlayback_ && !reachedEnd_ && startingItem_ != nullptr &&
        isCurrent(startingItem_) && player_->timeControlStatus() == platform::TimeControlStatus::WaitingToPlay;
}

// Reports a failure when the player has waited at the same position for stallLimit_. Any movement,
// or leaving the waiting state, starts the count again.
void LibraryMovieSession::checkForStall(const StartingPosition& position)
{
    const auto now = kit_.clock().steadyNow();
    // A non-finite time becomes -1, because NaN differs from itself and would restart the count at
    // each check.
    const double seconds = finiteOr(player_->currentTime().seconds(), -1);
    if (!isPlayingStream()) {
        stallPosition_.reset();
        return;
    }
    // An empty stallPosition_ differs from any number, so the first check only starts the count.
    if (stallPosition_ != seconds) {
        stallPosition_ = seconds;
        stallSince_ = now;
        return;
    }
    if (now - stallSince_ < stallLimit_) {
        return;
    }
    // Stopped before the failure is handled, so one stall is not reported again by the next tick.
    stopStallWatch();
    streamFailed(*selected_, position);
}

} // namespace cvii::player
