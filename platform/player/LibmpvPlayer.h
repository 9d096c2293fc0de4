// The player on libmpv: without video or audio output it decodes and keeps time as a real player does, for tests and
// a machine without a display; with video rendered its frames are drawn on the main thread, into a view's buffers or
// its GL framebuffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/player/MediaPlayer.h"
#include "platform/player/VideoFrames.h"

namespace cvii::platform {

class WorkerPool;

namespace internal {
class LegibleOutputs;
class LibmpvRenderer;
class PlayerCore;
} // namespace internal

// Where the player's pictures go.
enum class LibmpvVideoOutput : std::uint8_t {
    None, // decoded and dropped: tests and the headless backend
    Software, // drawn through libmpv's software renderer into the buffers of a view (videoFrames())
    OpenGL, // drawn through libmpv's OpenGL renderer in the options' GL context, into a view's framebuffer
};

// Where the player's sound goes.
enum class LibmpvAudioOutput : std::uint8_t {
    None, // decoded and dropped: tests and the headless backend
    System, // the output libmpv chooses (the desktop's sound server)
};

struct LibmpvPlayerOptions {
    // Plays as fast as frames decode instead of in real time (tests reach the end of a movie at once).
    bool untimed = false;
    LibmpvVideoOutput video = LibmpvVideoOutput::None;
    LibmpvAudioOutput audio = LibmpvAudioOutput::None;
    // With OpenGL video: the context the frames are drawn in (borrowed; it must outlive the player).
    VideoGLContext* glContext = nullptr;
};

// Keeps MediaPlayer's contract on one libmpv instance, by default with null video and audio output. libmpv runs its own
// threads; its wakeup callback only posts a drain to the main queue, and every event is handled there, so all
// state stays on the main thread. Files and loopback streams are opened without a proxy: a proxy set in the
// environment never sees a stream of this machine. No configuration, scripts, resume files or site helpers are
// loaded. With rendered video the render context is made by create(), after libmpv starts and before anything can
// be loaded, so the first file already finds it. Main thread only; the queue must outlive the player.
class LibmpvPlayer final : public MediaPlayer {
public:
    // Errors: domain kMediaErrorDomain, code LoadFailed, when libmpv cannot be set up.
    static Result<std::unique_ptr<LibmpvPlayer>> create(MainQueue& queue, LibmpvPlayerOptions options = {});
    // Loads libmpv (a tenth of a second in the dynamic loader) on `workers`, ahead of the first create(), which then
    // finds it loaded instead of loading it on the main thread; a create() while it loads waits for that load. Once
    // per process; nothing after the first call or once libmpv is loaded. Any thread; the pool must run the task
    // before it goes or drop it.
    static void loadLibraryAhead(WorkerPool& workers);
    ~LibmpvPlayer() override;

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
    // The frames of the rendered video; nullptr with no video output.
    VideoFrameSource* videoFrames() const override;

    // Whether libmpv draws subtitles itself: a subtitle track is chosen and no legible output suppresses them.
    bool drawsSubtitles() const;
    // libmpv's subtitle style settings as it reads them back ("sub-scale", "sub-color", "sub-border-size", …).
    std::map<std::string, std::string> subtitleStyle() const;

private:
    struct Handle;
    struct Wakeup;

    explicit LibmpvPlayer(MainQueue& queue);

    Status start(const LibmpvPlayerOptions& options);
    // Sets libmpv's subtitle style from the rules, the settings the rules leave from its own.
    void applyTextStyle();
    void scheduleDrain();
    void drain();
    void handleEvent(const void* raw);
    void handleProperty(const void* raw);
    void handleCommandReply(std::uint64_t tag, int error, const void* result);
    void handleEndFile(const void* raw);
    void fileLoaded();
    void reachEnd();
    void updateSeekableRanges();
    void updateTimeControl();
    void readTracksAndChapters();
    void setPresentationSize(VideoSize size);
    bool isCurrentEntry() const;

    MainQueue& queue_;
    std::unique_ptr<internal::PlayerCore> core_;
    std::unique_ptr<internal::LegibleOutputs> legible_;
    VideoSize presentationSize_; // empty while not ready for display
    SubscriberList<> surfaceSubscribers_;
    std::unique_ptr<Handle> handle_;
    std::optional<TextStyleRules> textStyleRules_;
    std::map<std::string, std::string> plainSubtitleStyle_; // libmpv's own settings, read when it started
    std::unique_ptr<Wakeup> wakeup_;
    std::unique_ptr<internal::LibmpvRenderer> renderer_; // with rendered video; goes before the handle

    // The current item's entry in libmpv's playlist, learnt from the load's reply; 0 until then.
    std::uint64_t loadTag_ = 0; // the reply tag of the current item's load
    std::int64_t entryId_ = 0;
    std::int64_t playingEntryId_ = 0; // the entry libmpv last started
    bool loaded_ = false; // the current item's file is loaded
    bool eofReached_ = false;
    bool coreIdle_ = true;
    bool seekable_ = false;
    std::optional<double> timePos_;
    std::optional<double> duration_;
    std::vector<MediaTimeRange> cacheRanges_;
    // The loaded file's sound and subtitle tracks ("track-list") and chapter starts ("chapter-list").
    std::vector<MediaTrackDescription> tracks_;
    std::vector<double> chapters_;
    // The pending seek: its reply tag, whether libmpv accepted it, and whether it has begun since.
    std::uint64_t seekTag_ = 0;
    bool seekAccepted_ = false;
    bool seekBegun_ = false;
    std::uint64_t lastTag_ = 0;
    LifetimeToken lifetime_;
};

} // namespace cvii::platform
