// The player where no video output exists: items play from scripts on the queue's clock, so tests move time by
// hand and see the player answer as a real one would.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/core/Clock.h"
#include "platform/core/MainQueue.h"
#include "platform/player/MediaPlayer.h"

namespace cvii::platform {

namespace internal {
class LegibleOutputs;
class PlayerCore;
} // namespace internal

// How one piece of media behaves in a HeadlessPlayer.
struct HeadlessMediaScript {
    // The item's length; playback ends there when it is numeric. Indefinite: a stream without an end.
    MediaTime duration = MediaTime::indefinite();
    // From replaceCurrentItem() to ready (or to the load failure).
    Clock::Duration loadTime{0};
    // Set: the item fails to load with this error.
    std::optional<Error> loadError;
    // Where seeks are served once ready; nullopt: from 0 to a numeric duration, none for an indefinite one.
    std::optional<std::vector<MediaTimeRange>> seekableRanges;
    // How long a seek takes to land.
    Clock::Duration seekTime{0};
    // Seconds between key frames: a seek of default tolerance lands on the key frame at or before its target.
    // 0: every seek lands exactly.
    double keyframeInterval = 0;
    // Set: playback breaks off with this error (failed to play to end) when it reaches `failAt`.
    std::optional<MediaTime> failAt;
    Error failure = mediaError(MediaErrorCode::PlaybackFailed, "The stream broke off.");
    // The item's sound and subtitle tracks, in the file's order (track ids from 1 within each kind, as a file's
    // are). The first sound track plays from the start; subtitles start off.
    std::vector<MediaTrackDescription> tracks;
    // The picture's display size: the item is ready for display when it turns ready. Empty: no video.
    VideoSize presentationSize{320, 240};
    // Where the chapters start, in seconds.
    std::vector<double> chapters;
};

// One seek the player was asked for.
struct HeadlessSeek {
    MediaTime target;
    SeekTolerance tolerance = SeekTolerance::Zero;

    friend bool operator==(const HeadlessSeek&, const HeadlessSeek&) = default;
};

// Keeps MediaPlayer's contract. Time moves with `clock` while the status is Playing; loads, seeks and the end of
// an item are timers on `queue`, which must run on that same clock (ManualMainQueue on a ManualClock in tests). A
// source without a script fails to load, as a missing file would. Main thread only; clock and queue must outlive
// the player.
class HeadlessPlayer final : public MediaPlayer {
public:
    HeadlessPlayer(const Clock& clock, MainQueue& queue);
    ~HeadlessPlayer() override;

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

    // The test's side.
    // How items of `source` behave from their next load on.
    void scriptMedia(const MediaSource& source, HeadlessMediaScript script);
    // The current item breaks off: a ready one is told it failed to play to end, then it (or a loading one)
    // turns Failed.
    void failCurrentItem(const Error& error);
    // Buffering: while stalled a playing player waits (WaitingToPlay) and time stands still.
    void setStalled(bool stalled);
    // The current item's seekable ranges change (a stream that grows).
    void setSeekableRanges(std::vector<MediaTimeRange> ranges);
    // Something other than play() and pause() sets the rate (0 or 1).
    void changeRateFromOutside(float rate, RateChangeReason reason);
    // The chosen subtitle track shows `text` now (empty: nothing); reaches the legible outputs only while a
    // subtitle option is selected.
    void showSubtitleText(const std::string& text);
    // Whether the player itself would draw subtitles: one is selected and no legible output suppresses them.
    bool drawsSubtitles() const;
    // The current item's display size changes (empty: not ready for display any more).
    void setPresentationSize(VideoSize size);
    // Every seek asked for, and every source loaded, in order.
    const std::vector<HeadlessSeek>& seeks() const { return seeks_; }
    const std::vector<MediaSource>& loads() const { return loads_; }

private:
    using Ticks = std::chrono::nanoseconds;

    bool isAdvancing() const;
    Ticks positionNow() const;
    // Folds the time played since the last change into position_.
    void settle();
    // Works out the time-control status and the next end or failure timer after a change.
    void reschedule();
    void cancelTimer(TimerId& timer);
    void becomeReady();
    void landSeek();
    void reachEnd();
    void breakOff(const Error& error);
    std::optional<Ticks> end() const;

    const Clock& clock_;
    MainQueue& queue_;
    std::unique_ptr<internal::PlayerCore> core_;
    std::unique_ptr<internal::LegibleOutputs> legible_;
    VideoSize presentationSize_; // empty while not ready for display
    std::optional<TextStyleRules> textStyleRules_;
    SubscriberList<> surfaceSubscribers_;
    std::map<std::string, HeadlessMediaScript> scripts_; // by "<kind>:<location>"
    HeadlessMediaScript script_; // the current item's
    bool ready_ = false;
    bool stalled_ = false;
    Ticks position_{0};
    Clock::SteadyTime anchor_{}; // when position_ was last brought up to date
    Ticks seekLanding_{0};
    TimerId loadTimer_ = 0;
    TimerId seekTimer_ = 0;
    TimerId playbackTimer_ = 0; // the next end or failure while playing
    std::optional<MediaSelectionOption> selectedAudio_;
    std::optional<MediaSelectionOption> selectedLegible_;
    std::vector<HeadlessSeek> seeks_;
    std::vector<MediaSource> loads_;
};

} // namespace cvii::platform
