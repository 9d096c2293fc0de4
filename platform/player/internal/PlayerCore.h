// What both players share: the current item and its state changes, the rate and time-control status with their
// notifications, the one pending seek, mute and volume, and the periodic time observers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/Result.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/player/MediaItem.h"
#include "platform/player/MediaPlayer.h"
#include "platform/player/MediaSubscription.h"
#include "platform/player/MediaTime.h"

namespace cvii::platform::internal {

// Keeps the contract of MediaPlayer's bookkeeping so that each backend only decides when things happen. Main
// thread only. Every setter tells the subscribers when, and only when, the value changes.
class PlayerCore {
public:
    using TimeSource = std::function<MediaTime()>;

    // `currentTime` answers the backend's current time for the periodic observers. The queue must outlive the core.
    PlayerCore(MainQueue& queue, TimeSource currentTime);
    PlayerCore(const PlayerCore&) = delete;
    PlayerCore& operator=(const PlayerCore&) = delete;
    ~PlayerCore();

    MainQueue& queue() { return queue_; }
    // Reads as gone once the core is destroyed: for tasks the backend posts to the main queue.
    LifetimeWatch watch() const { return lifetime_.watch(); }

    const std::shared_ptr<MediaItem>& currentItem() const { return item_; }
    bool isCurrent(const MediaItem& item) const { return item_.get() == &item; }
    // Makes `item` current (nullptr: none). A pending seek completes unfinished; the new item's status becomes
    // Unknown, without an error.
    void installItem(std::shared_ptr<MediaItem> item);

    static void setStatus(MediaItem& item, MediaItemStatus status, std::optional<Error> error = std::nullopt);
    static void setDuration(MediaItem& item, MediaTime duration);
    static void setSeekableRanges(MediaItem& item, std::vector<MediaTimeRange> ranges);
    static void tellDidPlayToEnd(MediaItem& item);
    // Tells the failure, then turns the item Failed with `error`.
    static void tellFailedToPlayToEnd(MediaItem& item, const Error& error);

    float rate() const { return rate_; }
    void setRate(float rate, RateChangeReason reason);
    MediaSubscription observeRate(std::function<void(RateChange)> callback)
    {
        return rateSubscribers_.add(std::move(callback));
    }

    TimeControlStatus timeControlStatus() const { return timeControl_; }
    // Also starts or stops the periodic observers' timers, and calls each observer once when playing starts or
    // stops.
    void setTimeControlStatus(TimeControlStatus status);
    MediaSubscription observeTimeControlStatus(std::function<void(TimeControlStatus)> callback)
    {
        return timeControlSubscribers_.add(std::move(callback));
    }

    bool isMuted() const { return muted_; }
    void setMuted(bool muted) { muted_ = muted; }
    float volume() const { return volume_; }
    // Clamps to 0...1; returns the volume now kept, nullopt when `volume` was not a number and nothing changed.
    std::optional<float> setVolume(float volume);

    // Starts tracking a seek to `target`: a seek still pending completes unfinished first.
    void beginSeek(MediaTime target, std::function<void(bool)> completion);
    bool hasPendingSeek() const { return static_cast<bool>(seekCompletion_); }
    // The target of the pending seek; invalid when none is pending.
    MediaTime pendingSeekTarget() const { return seekTarget_; }
    // Completes the pending seek, if any, with `finished` (later, on the main queue). A finished seek counts as a
    // jump in time for the periodic observers.
    void finishSeek(bool finished);
    // Completes a seek that never started, unfinished (later, on the main queue).
    void refuseSeek(std::function<void(bool)> completion);

    MediaSubscription addPeriodicTimeObserver(MediaTime interval, std::function<void(MediaTime)> callback);
    // Calls every periodic observer once with the current time.
    void tellTimeJumped();

private:
    struct PeriodicObserver;
    struct PeriodicObservers;

    void postCompletion(std::function<void(bool)> completion, bool finished);
    void startTimer(PeriodicObserver& observer);
    void stopTimers();

    MainQueue& queue_;
    TimeSource currentTime_;
    std::shared_ptr<MediaItem> item_;
    float rate_ = 0;
    TimeControlStatus timeControl_ = TimeControlStatus::Paused;
    bool muted_ = false;
    float volume_ = 1;
    std::function<void(bool)> seekCompletion_;
    MediaTime seekTarget_;
    SubscriberList<RateChange> rateSubscribers_;
    SubscriberList<TimeControlStatus> timeControlSubscribers_;
    std::shared_ptr<PeriodicObservers> periodic_;
    LifetimeToken lifetime_;
};

} // namespace cvii::platform::internal

namespace cvii::platform::internal {

// Why a player refuses to load `source`: a file path that is not absolute, or an address that is not http or
// https. nullopt when it may be loaded.
std::optional<Error> sourceProblem(const MediaSource& source);

} // namespace cvii::platform::internal
