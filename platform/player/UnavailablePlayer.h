// The player that stands where the real one could not start: it plays nothing, and says why.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/core/MainQueue.h"
#include "platform/player/MediaPlayer.h"

namespace cvii::platform {

namespace internal {
class PlayerCore;
} // namespace internal

// Keeps MediaPlayer's contract without playing: every item it is given turns Failed (later, on the main queue) with
// the reason the real player gave, seeks never finish, there are no tracks, chapters or pictures, and unavailable()
// answers the reason, so that a window can say the movie cannot be played instead of trying other ways. Main thread
// only; the queue must outlive the player.
class UnavailablePlayer final : public MediaPlayer {
public:
    UnavailablePlayer(MainQueue& queue, Error reason);
    ~UnavailablePlayer() override;

    std::shared_ptr<MediaItem> currentItem() const override;
    void replaceCurrentItem(std::shared_ptr<MediaItem> item) override;
    void play() override;
    void pause() override;
    float rate() const override;
    TimeControlStatus timeControlStatus() const override;
    MediaSubscription observeRate(std::function<void(RateChange)> callback) override;
    MediaSubscription observeTimeControlStatus(std::function<void(TimeControlStatus)> callback) override;
    MediaTime currentTime() const override;
    void seek(MediaTime time, SeekTolerance tolerance, std::function<void(bool finished)> completion) override;
    void cancelPendingSeeks() override;
    bool isMuted() const override;
    void setMuted(bool muted) override;
    float volume() const override;
    void setVolume(float volume) override;
    MediaSubscription addPeriodicTimeObserver(MediaTime interval, std::function<void(MediaTime)> callback) override;
    std::optional<MediaSelectionGroup> mediaSelectionGroup(MediaCharacteristic characteristic) const override;
    std::optional<MediaSelectionOption> selectedMediaOption(MediaCharacteristic characteristic) const override;
    void selectMediaOption(MediaCharacteristic characteristic, const MediaSelectionOption* option) override;
    std::vector<double> chapterStarts() const override;
    MediaSubscription addLegibleOutput(
        bool suppressesPlayerRendering, std::function<void(const std::string& cue)> callback) override;
    void setTextStyleRules(std::optional<TextStyleRules> rules) override;
    std::optional<TextStyleRules> textStyleRules() const override;
    bool isReadyForDisplay() const override;
    VideoSize presentationSize() const override;
    MediaSubscription observeVideoSurface(std::function<void()> callback) override;
    std::optional<Error> unavailable() const override;

private:
    void updateTimeControl();

    Error reason_;
    std::unique_ptr<internal::PlayerCore> core_;
    std::optional<TextStyleRules> textStyleRules_;
};

} // namespace cvii::platform
