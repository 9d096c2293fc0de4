/*
 * Holds the playback state a backend reports and passes its changes on to subscribers, seek
 * completions and periodic time observers. Item, rate and status changes notify their subscribers
 * within the call, after the new value is stored, while seek completions are posted to the main
 * queue. Periodic observers live in one shared list: their timers run only while the status is
 * Playing, and they are also called directly when playing starts or stops and when a seek
 * finishes. Callbacks may therefore re-enter this code, so members are updated before anyone is
 * told.
 */
#include "platform/player/internal/PlayerCore.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

namespace cvii::platform::internal {

struct PlayerCore::PeriodicObserver {
    std::uint64_t id = 0;
    MainQueue::Duration interval{};
    // Shared so that a call in progress keeps the function alive even when it removes its own
    // observer.
    std::shared_ptr<std::function<void(MediaTime)>> callback;
    TimerId timer = 0; // 0 while not playing
};

// The core owns this list and each subscription holds it weakly, so a subscription may outlive the
// core.
struct PlayerCore::PeriodicObservers {
    std::vector<PeriodicObserver> list;
    // Ids count up from 1 and are not reused, so an old subscription cannot remove a later
    // observer.
    std::uint64_t lastId = 0;

    PeriodicObserver* find(std::uint64_t id)
    {
        const auto it = std::find_if(list.begin(), list.end(), [id](const PeriodicObserver& o) { return o.id == id; });
        return it == list.end() ? nullptr : &*it;
    }
};

PlayerCore::PlayerCore(MainQueue& queue, TimeSource currentTime)
    : queue_(queue)
    , currentTime_(std::move(currentTime))
    , periodic_(std::make_shared<PeriodicObservers>())
{
}

PlayerCore::~PlayerCore()
{
    stopTimers();
}

void PlayerCore::installItem(std::shared_ptr<MediaItem> item)
{
    // The old item's seek ends before the item changes, so its completion cannot be taken for a
    // seek in the new one.
    finishSeek(false);
    item_ = std::move(item);
    if (item_) {
        // Duration and ranges are reset before the status, so a subscriber told of Unknown does
        // not read values from an earlier load.
        item_->duration_ = MediaTime::indefinite();
        item_->seekableRanges_.clear();
        setStatus(*item_, MediaItemStatus::Unknown);
    }
}

void PlayerCore::setStatus(MediaItem& item, MediaItemStatus status, std::optional<Error> error)
{
    const bool changed = item.status_ != status;
    item.status_ = status;
    // An error is kept only with Failed. Failed set again replaces the error without a
    // notification, since the status is the same.
    item.error_ = status == MediaItemStatus::Failed ? std::move(error) : std::nullopt;
    if (changed) {
        item.statusSubscribers_.notify(status);
    }
}

void PlayerCore::setDuration(MediaItem& item, MediaTime duration)
{
    item.duration_ = duration;
}

void PlayerCore::setSeekableRanges(MediaItem& item, std::vector<MediaTimeRange> ranges)
{
    item.seekableRanges_ = std::move(ranges);
}

void PlayerCore::tellDidPlayToEnd(MediaItem& item)
{
    item.endSubscribers_.notify();
}

void PlayerCore::tellFailedToPlayToEnd(MediaItem& item, const Error& error)
{
    item.failureSubscribers_.notify(error);
    setStatus(item, MediaItemStatus::Failed, error);
}

void PlayerCore::setRate(float rate, RateChangeReason reason)
{
    if (rate == rate_) {
        return;
    }
    rate_ = rate;
    rateSubscribers_.notify(RateChange{rate, reason});
}

void PlayerCore::setTimeControlStatus(TimeControlStatus status)
{
    if (status == timeControl_) {
        return;
    }
    const TimeControlStatus previous = std::exchange(timeControl_, status);
    // Timers are settled before subscribers hear of the change. A change between two statuses
    // other than Playing touches no timer and calls no periodic observer.
    if (previous == TimeControlStatus::Playing) {
        stopTimers();
    }
    if (status == TimeControlStatus::Playing) {
        for (PeriodicObserver& observer : periodic_->list) {
            startTimer(observer);
        }
    }
    timeControlSubscribers_.notify(status);
    if (previous == TimeControlStatus::Playing || status == TimeControlStatus::Playing) {
        tellTimeJumped();
    }
}

std::optional<float> PlayerCore::setVolume(float volume)
{
    // std::clamp would pass NaN through, as every comparison with it is false. Otherwise 1.5 is
    // kept as 1 and -0.2 as 0.
    if (std::isnan(volume)) {
        return std::nullopt;
    }
    volume_ = std::clamp(volume, 0.0F, 1.0F);
    return volume_;
}

void PlayerCore::beginSeek(MediaTime target, std::function<void(bool)> completion)
{
    // Must come first: finishing the old seek also resets the target, which would wipe the new
    // one.
    finishSeek(false);
    seekTarget_ = target;
    seekCompletion_ = std::move(completion);
}

void PlayerCore::finishSeek(bool finished)
{
    if (!seekCompletion_) {
        return;
    }
    // Emptying the member first makes a second call return at the check above, so a completion is
    // posted once. Periodic observers run below within this call, before the posted completion,
    // and already see no pending seek.
    auto completion = std::exchange(seekCompletion_, nullptr);
    seekTarget_ = MediaTime::invalid();
    postCompletion(std::move(completion), finished);
    if (finished) {
        tellTimeJumped();
    }
}

void PlayerCore::refuseSeek(std::function<void(bool)> completion)
{
    postCompletion(std::move(completion), false);
}

void PlayerCore::postCompletion(std::function<void(bool)> completion, bool finished)
{
    if (!completion) {
        return;
    }
    // If the core is destroyed before the task runs, the completion is dropped uncalled.
    queue_.post([alive = watch(), completion = std::move(completion), finished] {
        if (alive) {
            completion(finished);
        }
    });
}

MediaSubscription PlayerCore::addPeriodicTimeObserver(MediaTime interval, std::function<void(MediaTime)> callback)
{
    const double seconds = interval.seconds();
    // Written as !(seconds > 0) so that NaN is refused along with zero and negative intervals; the
    // caller then gets an empty subscription.
    if (!interval.isNumeric() || !(seconds > 0) || !callback) {
        return {};
    }
    PeriodicObserver observer;
    observer.id = ++periodic_->lastId;
    observer.interval = std::chrono::duration_cast<MainQueue::Duration>(std::chrono::duration<double>(seconds));
    observer.callback = std::make_shared<std::function<void(MediaTime)>>(std::move(callback));
    periodic_->list.push_back(std::move(observer));
    if (timeControl_ == TimeControlStatus::Playing) {
        // Takes the stored entry, not the moved-from local, so that the timer's id lands in the
        // list.
        startTimer(periodic_->list.back());
    }
    return MediaSubscription(
        [weak = std::weak_ptr<PeriodicObservers>(periodic_), id = periodic_->lastId, queue = &queue_] {
            // The queue outlives the core, and the core owns the list, so the queue pointer is
            // used only once the list is found alive.
            const auto observers = weak.lock();
            if (!observers) {
                return;
            }
            if (const PeriodicObserver* found = observers->find(id); found != nullptr && found->timer != 0) {
                queue->cancelTimer(found->timer);
            }
            std::erase_if(observers->list, [id](const PeriodicObserver& o) { return o.id == id; });
        });
}

void PlayerCore::startTimer(PeriodicObserver& observer)
{
    if (observer.timer != 0) {
        return;
    }
    // The timers are cancelled before the core goes, so `this` is alive whenever one fires.
    observer.timer = queue_.addTimer(observer.interval, TimerRepeat::Repeating, kCommonModes, [this, id = observer.id] {
        // Looked up by id because the vector may have moved its entries since the timer was made.
        if (const PeriodicObserver* found = periodic_->find(id)) {
            const auto callback = found->callback;
            (*callback)(currentTime_());
        }
    });
}

void PlayerCore::stopTimers()
{
    for (PeriodicObserver& observer : periodic_->list) {
        if (observer.timer != 0) {
            // Back to 0, so that startTimer makes a new timer the next time playing starts.
            queue_.cancelTimer(std::exchange(observer.timer, 0));
        }
    }
}

void PlayerCore::tellTimeJumped()
{
    // Callbacks may add or remove observers, so the loop runs over a copy. One removed during the
    // round is skipped by the lookup below, and one added waits for the next round.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void(MediaTime)>>>> snapshot;
    for (const PeriodicObserver& observer : periodic_->list) {
        snapshot.emplace_back(observer.id, observer.callback);
    }
    for (const auto& [id, callback] : snapshot) {
        if (periodic_->find(id) != nullptr) {
            (*callback)(currentTime_());
        }
    }
}

} // namespace cvii::platform::internal

namespace cvii::platform::internal {

std::optional<Error> sourceProblem(const MediaSource& source)
{
    const std::string& location = source.location;
    if (source.kind == MediaSource::Kind::File) {
        if (location.empty() || location.front() != '/') {
            return mediaError(MediaErrorCode::UnsupportedAddress, "The file path is not absolute.");
        }
        return std::nullopt;
    }
    const auto schemeEnd = location.find("://");
    std::string scheme = location.substr(0, schemeEnd == std::string::npos ? 0 : schemeEnd);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") {
        return mediaError(MediaErrorCode::UnsupportedAddress, "Only http and https addresses can be played.");
    }
    return std::nullopt;
}

} // namespace cvii::platform::internal
