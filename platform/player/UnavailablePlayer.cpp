/*
 * Answers the whole player interface without playing anything. A PlayerCore holds the current
 * item, rate, status, sound settings and observers, and most calls are passed to it; questions
 * about tracks, chapters and pictures get fixed empty answers. Installing an item posts its
 * failure to the main queue, and changes of item or rate end in updateTimeControl, which works the
 * status out again.
 */
#include "platform/player/UnavailablePlayer.h"

#include <utility>

#include "platform/player/internal/PlayerCore.h"

namespace cvii::platform {

UnavailablePlayer::UnavailablePlayer(MainQueue& queue, Error reason)
    : reason_(std::move(reason))
    , core_(std::make_unique<internal::PlayerCore>(queue, [] { return MediaTime::invalid(); }))
{
}

// Defined here because the header only declares PlayerCore, and unique_ptr needs the complete type
// to delete it.
UnavailablePlayer::~UnavailablePlayer() = default;

std::shared_ptr<MediaItem> UnavailablePlayer::currentItem() const
{
    return core_->currentItem();
}

void UnavailablePlayer::replaceCurrentItem(std::shared_ptr<MediaItem> item)
{
    // Also covers nullptr when there is no item. Without this return, installing the same item
    // again would post a second failure for it.
    if (item == core_->currentItem()) {
        return;
    }
    core_->installItem(item);
    // The second comparison matters if a callback run during installItem puts in another item:
    // this one is then no longer current and gets no failure.
    if (item && item == core_->currentItem()) {
        // Reported later, as a load failure of a real player would be.
        core_->queue().post(
            [alive = core_->watch(), core = core_.get(), weak = std::weak_ptr<MediaItem>(item), reason = reason_] {
                // By the time this runs the player may be gone or the item replaced. `alive` is
                // tested first because `core` is a raw pointer, and the weak pointer keeps the
                // queue from prolonging the item's life. If A is replaced by B before the queue
                // runs, A's task finds B current and does nothing, while B's own task marks B as
                // Failed.
                const auto failed = weak.lock();
                if (alive && failed && failed == core->currentItem()) {
                    internal::PlayerCore::setStatus(*failed, MediaItemStatus::Failed, reason);
                }
            });
    }
    updateTimeControl();
}

void UnavailablePlayer::play()
{
    // The rate goes first because updateTimeControl reads it back from the core. If a rate
    // observer calls pause() from inside this call, the status then follows the final rate, 0, and
    // not the 1 asked for here.
    core_->setRate(1, RateChangeReason::SetRateCalled);
    updateTimeControl();
}

void UnavailablePlayer::pause()
{
    core_->setRate(0, RateChangeReason::SetRateCalled);
    updateTimeControl();
}

// The rate alone decides, with or without an item: 1 gives WaitingToPlay, 0 gives Paused, and
// Playing is never set.
void UnavailablePlayer::updateTimeControl()
{
    // Time never moves: asked to play, it waits for ever.
    core_->setTimeControlStatus(core_->rate() != 0 ? TimeControlStatus::WaitingToPlay : TimeControlStatus::Paused);
}

float UnavailablePlayer::rate() const
{
    return core_->rate();
}

TimeControlStatus UnavailablePlayer::timeControlStatus() const
{
    return core_->timeControlStatus();
}

MediaSubscription UnavailablePlayer::observeRate(std::function<void(RateChange)> callback)
{
    return core_->observeRate(std::move(callback));
}

MediaSubscription UnavailablePlayer::observeTimeControlStatus(std::function<void(TimeControlStatus)> callback)
{
    return core_->observeTimeControlStatus(std::move(callback));
}

MediaTime UnavailablePlayer::currentTime() const
{
    return MediaTime::invalid();
}

void UnavailablePlayer::seek(MediaTime /*time*/, SeekTolerance /*tolerance*/, std::function<void(bool)> completion)
{
    // Time and tolerance play no part in the answer, but the completion must still be handed on,
    // since the interface promises that it runs exactly once.
    core_->refuseSeek(std::move(completion));
}

void UnavailablePlayer::cancelPendingSeeks()
{
    core_->finishSeek(false);
}

bool UnavailablePlayer::isMuted() const
{
    return core_->isMuted();
}

void UnavailablePlayer::setMuted(bool muted)
{
    core_->setMuted(muted);
}

float UnavailablePlayer::volume() const
{
    return core_->volume();
}

void UnavailablePlayer::setVolume(float volume)
{
    core_->setVolume(volume);
}

MediaSubscription UnavailablePlayer::addPeriodicTimeObserver(
    MediaTime interval, std::function<void(MediaTime)> callback)
{
    return core_->addPeriodicTimeObserver(interval, std::move(callback));
}

std::optional<MediaSelectionGroup> UnavailablePlayer::mediaSelectionGroup(MediaCharacteristic /*characteristic*/) const
{
    return std::nullopt;
}

std::optional<MediaSelectionOption> UnavailablePlayer::selectedMediaOption(MediaCharacteristic /*characteristic*/) const
{
    return std::nullopt;
}

// There is never a group, so no option can belong to one, and ignoring the call agrees with
// selectedMediaOption() answering nullopt.
void UnavailablePlayer::selectMediaOption(
    MediaCharacteristic /*characteristic*/, const MediaSelectionOption* /*option*/)
{
}

std::vector<double> UnavailablePlayer::chapterStarts() const
{
    return {};
}

MediaSubscription UnavailablePlayer::addLegibleOutput(
    bool /*suppressesPlayerRendering*/, std::function<void(const std::string&)> /*callback*/)
{
    // No cue ever comes; the token is harmless.
    return MediaSubscription([] {});
}

void UnavailablePlayer::setTextStyleRules(std::optional<TextStyleRules> rules)
{
    textStyleRules_ = std::move(rules);
}

std::optional<TextStyleRules> UnavailablePlayer::textStyleRules() const
{
    return textStyleRules_;
}

bool UnavailablePlayer::isReadyForDisplay() const
{
    return false;
}

VideoSize UnavailablePlayer::presentationSize() const
{
    return {};
}

// The callback is dropped when the call returns, so the token keeps nothing it captured alive.
MediaSubscription UnavailablePlayer::observeVideoSurface(std::function<void()> /*callback*/)
{
    // Nothing about the picture ever changes.
    return MediaSubscription([] {});
}

std::optional<Error> UnavailablePlayer::unavailable() const
{
    // Set from construction on, so a caller can ask before installing an item; failed items carry
    // a copy of the same reason.
    return reason_;
}

} // namespace cvii::platform
