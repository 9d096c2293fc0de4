// The player window's audio tracks: the item's audible group, the user's choice kept for the rest of the movie,
// and the switch that waits a quarter second after a stream seek.
#include <chrono>

#include "main/player/LibraryMovieWindow.h"
#include "platform/ui/UiKit.h"

namespace cvii::player {

namespace {

// On a stream, audio switches and seeks stay this far apart.
constexpr std::chrono::milliseconds kStreamTransportGap{250};

} // namespace

void LibraryMovieWindow::showAudioTracks()
{
    if (!audioGroup_) {
        return; // the audio pop-up stays as clearTracks left it: disabled, title only
    }
    applyAudioPreference();
    // The mark shows the remembered choice when this item has it (even while its switch waits), else what the
    // item plays.
    std::optional<platform::MediaSelectionOption> marked;
    if (const platform::MediaSelectionOption* preferred =
            audioPreference_ ? audioGroup_->option(*audioPreference_) : nullptr) {
        marked = *preferred;
    } else {
        marked = player().selectedMediaOption(platform::MediaCharacteristic::Audible);
    }
    controls_->setAudioOptions(audioGroup_->options, marked);
}

void LibraryMovieWindow::selectAudio(const platform::MediaSelectionOption& option)
{
    if (!audioGroup_) {
        return;
    }
    audioPreference_ = option.propertyList;
    // The mark moves at once, even when the switch itself waits.
    const platform::MediaSelectionOption* known = audioGroup_->option(option.propertyList);
    controls_->setAudioOptions(audioGroup_->options, known != nullptr ? *known : option);
    applyAudioPreference();
}

void LibraryMovieWindow::cancelDeferredAudioSelection()
{
    if (deferredAudioSelection_ != 0) {
        kit_.mainQueue().cancelTimer(deferredAudioSelection_);
        deferredAudioSelection_ = 0;
    }
}

void LibraryMovieWindow::applyAudioPreference()
{
    cancelDeferredAudioSelection();
    if (session_->seekDestination() && session_->stream()) {
        return; // the seek's completion comes back here
    }
    if (!player().currentItem() || !audioGroup_ || !audioPreference_) {
        return;
    }
    const platform::MediaSelectionOption* option = audioGroup_->option(*audioPreference_);
    if (option == nullptr) {
        return; // remembered, but this item has no such track
    }
    if (player().selectedMediaOption(platform::MediaCharacteristic::Audible) == *option) {
        return;
    }
    const auto& change = session_->lastStreamTransportChange();
    if (change && change->kind == LibraryMovieSession::StreamTransportChange::Kind::Seek) {
        const auto due = change->at + kStreamTransportGap;
        const auto now = kit_.clock().continuousNow();
        if (due > now) {
            deferredAudioSelection_ = kit_.mainQueue().addTimer(
                std::chrono::duration_cast<platform::Clock::Duration>(due - now),
                platform::TimerRepeat::Once,
                platform::kDefaultModes,
                [this, alive = lifetime_.watch()] {
                    if (!alive) {
                        return;
                    }
                    deferredAudioSelection_ = 0;
                    applyAudioPreference();
                });
            return;
        }
    }
    player().selectMediaOption(platform::MediaCharacteristic::Audible, option);
    if (session_->stream()) {
        session_->noteAudioSwitch();
    }
}

} // namespace cvii::player
