/*
 * Runs a loop in which each step starts the next: read the index on a worker, work out the new
 * byte range, read the finished cues in it, add them to the list on the main thread, then set a
 * one-shot timer that begins again. start() and stop() both raise a shared generation number, so
 * replies and timers of an earlier run find a different number and do nothing, while the cancel
 * flag reaches reads already on a worker.
 */
#include "main/player/BitmapSubtitlePoller.h"

#include <algorithm>
#include <utility>

namespace cvii::player {

BitmapSubtitlePoller::BitmapSubtitlePoller(platform::MainQueue& mainQueue, platform::WorkerPool& workers)
    : mainQueue_(mainQueue)
    , workers_(workers)
{
}

BitmapSubtitlePoller::~BitmapSubtitlePoller()
{
    stop();
}

template <class Work, class Reply>
void BitmapSubtitlePoller::offWorker(Work work, Reply reply)
{
    platform::postWorkThenReply(
        workers_,
        mainQueue_,
        std::move(work),
        [this, alive = lifetime_.watch(), generation = generation_, reply = std::move(reply)](auto result) mutable {
            // `alive` is tested first because the other two are members of a poller that may be
            // gone by now.
            if (!alive || generation != generation_ || !polling_) {
                return;
            }
            reply(std::move(result));
        });
}

void BitmapSubtitlePoller::start(
    LibrarySubtitleReader reader,
    std::int64_t track,
    std::int64_t offset,
    std::function<void()> changed,
    std::function<void()> ended)
{
    stop();
    reader_ = std::move(reader);
    track_ = track;
    cues_.offset = offset;
    changed_ = std::move(changed);
    ended_ = std::move(ended);
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    retryDelay_ = kSubtitlePollInterval;
    polling_ = true;
    readIndex();
}

void BitmapSubtitlePoller::stop()
{
    ++generation_;
    if (cancelled_) {
        cancelled_->store(true);
        cancelled_.reset();
    }
    if (timer_ != 0) {
        mainQueue_.cancelTimer(timer_);
        timer_ = 0;
    }
    polling_ = false;
    reader_.reset();
    cues_ = {};
}

void BitmapSubtitlePoller::readIndex()
{
    timer_ = 0;
    // The work gets its own copies of reader, track and cancel flag, since stop() may clear the
    // members while a worker is still reading.
    offWorker(
        [reader = *reader_, track = track_, cancelled = cancelled_] { return reader.index(track, cancelled.get()); },
        [this](Result<LibrarySubtitleIndex> index) { indexArrived(std::move(index)); });
}

void BitmapSubtitlePoller::indexArrived(Result<LibrarySubtitleIndex> index)
{
    if (!index) {
        readFailed();
        return;
    }
    const auto range = cues_.rangeToRead(*index);
    if (!range) {
        // The cues received so far stay with the caller's screen until it stops the track.
        ++generation_;
        polling_ = false;
        if (cancelled_) {
            cancelled_->store(true);
        }
        // Moved out before the call, so it runs once and may itself call stop() or start() without
        // destroying the function being run.
        if (auto ended = std::move(ended_)) {
            ended();
        }
        return;
    }
    offWorker(
        [reader = *reader_, track = track_, range = *range, cancelled = cancelled_] {
            return reader.closed(track, range, cancelled.get());
        },
        [this, read = *index](Result<std::vector<LibrarySubtitleDisplay>> cues) {
            cuesArrived(read, std::move(cues));
        });
}

void BitmapSubtitlePoller::cuesArrived(
    const LibrarySubtitleIndex& index, Result<std::vector<LibrarySubtitleDisplay>> cues)
{
    if (!cues) {
        readFailed();
        return;
    }
    cues_.take(index, std::move(cues).value());
    retryDelay_ = kSubtitlePollInterval;
    // The callback may stop or restart the poller; a changed number afterwards means this run must
    // not touch the state or set a timer.
    const std::uint64_t generation = generation_;
    if (changed_) {
        changed_();
    }
    if (generation != generation_) {
        return; // stopped or started anew from the callback
    }
    if (index.isComplete()) {
        polling_ = false; // nothing more will come: the cues held stay in use
        return;
    }
    pollAgainLater(kSubtitlePollInterval);
}

void BitmapSubtitlePoller::readFailed()
{
    cues_.pending.reset();
    const std::uint64_t generation = generation_;
    if (changed_) {
        changed_();
    }
    if (generation == generation_) {
        // Taken before the doubling, so failures in a row wait 300, 600, 1200, 2400, 4800 and then
        // 5000 ms.
        const auto delay = retryDelay_;
        retryDelay_ = std::min(retryDelay_ * 2, kSubtitleRetryLimit);
        pollAgainLater(delay);
    }
}

void BitmapSubtitlePoller::pollAgainLater(std::chrono::milliseconds delay)
{
    if (!polling_) {
        return;
    }
    timer_ = mainQueue_.addTimer(
        delay,
        platform::TimerRepeat::Once,
        platform::kCommonModes,
        [this, alive = lifetime_.watch(), generation = generation_] {
            if (alive && generation == generation_ && polling_) {
                readIndex();
            }
        });
}

} // namespace cvii::player
