// The application's one native movie window: it owns the player window, the video surface, the control strip, one
// player and everything that belongs to the movie being shown. One opened movie is one session, from open() to
// finishSession() (Stop, closing the window, the end of the movie, the resume prompt's Cancel) or the next open()
// of another file; the session's return action runs once, on the main queue, when it finishes.
//
// A movie plays directly when the file is an MP4/QuickTime file the player decodes, otherwise through the
// engine's streaming process and its loopback HLS stream. Every asynchronous step remembers the window's revision
// (raised by every reset() and stream restart) and quits when it has changed, so only the newest request acts.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/JsonFwd.h"
#include "main/player/LibraryBitmapSubtitles.h"
#include "main/player/LibraryMovieControlVisibility.h"
#include "main/player/LibraryMovieControls.h"
#include "main/player/LibraryMoviePositionStore.h"
#include "main/player/LibraryPlaybackProcess.h"
#include "main/player/LibraryPlayerViews.h"
#include "main/player/LibraryPlayheadReporter.h"
#include "main/player/LibraryStreamOffer.h"
#include "main/player/LibrarySubtitleAppearanceController.h"
#include "main/player/LibrarySubtitleReader.h"
#include "main/player/LibrarySubtitleRecords.h"
#include "platform/core/Lifetime.h"
#include "platform/core/WorkerPool.h"
#include "platform/http/UrlSession.h"
#include "platform/player/MediaPlayer.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiWindowDelegate.h"

namespace cvii::platform {
class Alert;
class UiKit;
} // namespace cvii::platform

namespace cvii::player {

// The journal kind of the player's own lines: {"action":"notice","text":..,"loading":..} each time the notice is
// shown, {"action":"landed","stream":..,"plays":..} when a start completes.
inline constexpr std::string_view kPlayerEvent = "player";
// The frame autosave name of the player window.
inline constexpr std::string_view kPlaybackWindowName = "CVIILibraryPlayback";

// The notices of the player, each ending in one horizontal ellipsis where it shows progress.
namespace notice {
inline constexpr std::string_view kOpening = "Opening movie\u2026";
inline constexpr std::string_view kPreparingMovie = "Preparing movie for playback\u2026";
inline constexpr std::string_view kPreparingScene = "Preparing scene\u2026";
inline constexpr std::string_view kReloading = "Playback interrupted. Reloading scene\u2026";
inline constexpr std::string_view kCouldNotPlay = "This movie could not be played in Corvane II.";
inline constexpr std::string_view kStopped = "Playback stopped in Corvane II. Reopen the movie to try again.";
} // namespace notice

// What the window works with; all borrowed, all must outlive it.
struct LibraryMovieWindowServices {
    platform::UiKit& kit; // windows, sheets, the main queue, the clock, the journal and the user defaults
    platform::WorkerPool& workers; // the direct-playback probe, the offer read and the requests to the stream
    // How long a stopped streaming process is given before it is ended by force.
    LibraryPlaybackStopLimits stopLimits = {};
};

// Main thread only. Made once by the shell and kept until the application quits; the window is reused.
class LibraryMovieWindow final
    : private platform::WindowDelegate
    , private platform::ActionTarget
    , private LibraryPlayheadReporter::Host {
public:
    // Where a start lands and what it does when it fails.
    struct StartingPosition {
        double target = 0; // movie seconds
        bool plays = true; // start playing when it has landed
        std::optional<double> restore; // where to restart the stream when this start fails; none: give up
    };
    // Where playback was paused, and since when (continuous clock).
    struct PausedPosition {
        double seconds = 0;
        bool needsReload = false;
        platform::Clock::ContinuousTime since{};
    };
    // What a bitmap subtitle item of the Subtitles menu stands for: a track (none: off), all its pictures or only
    // the forced ones.
    struct SubtitleChoice {
        std::optional<LibrarySubtitleTrack> track;
        bool forced = false;
    };
    // The actions of the Subtitles menu's items (the window is their target).
    static constexpr std::string_view kSelectNativeSubtitle = "selectNativeSubtitle:";
    static constexpr std::string_view kSelectSubtitle = "selectSubtitle:";

    // The last audio switch or seek on a stream.
    struct StreamTransportChange {
        enum class Kind {
            Audio,
            Seek
        };
        Kind kind = Kind::Seek;
        platform::Clock::ContinuousTime at{};
    };

    // Seeks and restarts stay this far before the movie's end.
    static constexpr double kEndMargin = 0.15;
    // A landing or seek this close to its target counts as exact.
    static constexpr double kExactSeek = 0.12;
    // A stream that has not landed this long after its process started falls back.
    static constexpr platform::Clock::Duration kStartupLimit = std::chrono::seconds(60);
    // A paused stream is restarted rather than resumed after this long.
    static constexpr platform::Clock::Duration kPauseExpiry = std::chrono::seconds(10);

    // Builds the window and its views; the window is not shown. `player` is the window's one player;
    // `positionStore` none keeps resume points in the kit's user defaults.
    LibraryMovieWindow(
        LibraryMovieWindowServices services,
        std::unique_ptr<platform::MediaPlayer> player,
        std::filesystem::path runtime,
        std::string python,
        std::unique_ptr<LibraryMoviePositionStore> positionStore = nullptr);
    ~LibraryMovieWindow() override;
    LibraryMovieWindow(const LibraryMovieWindow&) = delete;
    LibraryMovieWindow& operator=(const LibraryMovieWindow&) = delete;

    // Opens a validated movie file with its one-line title and the session's return action. Returns at once.
    void open(const std::filesystem::path& movie, const std::string& title, std::function<void()> returnToGallery);

    // The player's own operations (also what tests drive).
    void reset();
    void showMessage(std::optional<std::string> text, bool loading);
    void beginPlayback(const std::filesystem::path& file, std::int64_t opening, StartingPosition position);
    void finishSession();
    void savePlaybackPosition(bool force);
    void seek(double seconds);
    void restartStream(const std::filesystem::path& file, StartingPosition position, bool recovering);
    void streamFailed(const std::filesystem::path& file, StartingPosition position);
    void setPlaybackRequested(bool playing);
    void refreshControls();
    // Pause expiry (streams only).
    void rememberPausedPosition();
    std::optional<double> expiredPausePosition() const;
    bool resumeExpiredPause();
    // The control strip's play or pause.
    void playPause();
    // Shows or hides the pointer over playing video.
    void setPlaybackCursorHidden(bool hide);

    double moviePosition() const;
    std::optional<double> movieDuration() const;
    bool controlsOwnFocus() const;

    // State, for the shell and for tests.
    LibraryMoviePlayerWindow& window() const { return *window_; }
    platform::MediaPlayer& player() const { return *player_; }
    LibraryPlaybackVideoView& screen() const { return *screen_; }
    LibraryMovieControls& controls() const { return *controls_; }
    LibraryMovieControlVisibility& controlVisibility() { return controlVisibility_; }
    const platform::Label& message() const { return *message_; }
    const platform::StackView& playbackNotice() const { return *playbackNotice_; }
    const platform::ProgressIndicator& openingIndicator() const { return *openingIndicator_; }
    const std::optional<std::filesystem::path>& selected() const { return selected_; }
    std::int64_t revision() const { return revision_; }
    bool wantsPlayback() const { return wantsPlayback_; }
    bool reachedEnd() const { return reachedEnd_; }
    bool retriedPlayback() const { return retriedPlayback_; }
    bool hasPlayedMovie() const { return hasPlayedMovie_; }
    bool playbackCursorHidden() const { return playbackCursorHidden_; }
    bool keyboardControlFocus() const { return keyboardControlFocus_; }
    const std::optional<StartingPosition>& pendingSeek() const { return pendingSeek_; }
    const std::optional<double>& seekDestination() const { return seekDestination_; }
    const std::optional<PausedPosition>& pausedPosition() const { return pausedPosition_; }
    const std::optional<LibraryStreamOffer>& stream() const { return stream_; }
    const std::optional<double>& directDuration() const { return directDuration_; }
    // The last movie position the playhead reporter saw.
    std::optional<double> lastPlaybackPosition() const override { return lastPlaybackPosition_; }
    const std::shared_ptr<platform::MediaItem>& startingItem() const { return startingItem_; }
    const std::vector<double>& chapters() const { return chapters_; }
    // The user's audio choice (the control bar's audio pop-up): remembered for the rest of the movie and played
    // on every item of it; nothing without an audible group.
    void selectAudio(const platform::MediaSelectionOption& option);
    const std::optional<platform::MediaSelectionGroup>& audioGroup() const { return audioGroup_; }
    const std::optional<platform::MediaOptionPropertyList>& audioPreference() const { return audioPreference_; }
    bool hasDeferredAudioSelection() const { return deferredAudioSelection_ != 0; }
    bool hasWorker() const { return worker_ != nullptr; }
    // The streaming process's id; 0 without one.
    pid_t workerPid() const { return worker_ ? worker_->pid() : 0; }
    bool isStartingUp() const { return startupTimer_ != 0; }
    bool isResumePromptUp() const { return resumePrompt_ != nullptr; }
    bool hasReturnAction() const { return static_cast<bool>(onReturnToGallery_); }
    LibraryPlayheadReporter& playhead() { return playhead_; }
    // Subtitles: the item's own text tracks or the stream's bitmap tracks, the bitmap choice (kept across the items
    // of one movie), the appearance and the controller that draws them.
    void updateSubtitles();
    void selectNativeSubtitle(const platform::MenuItem& item);
    void selectSubtitle(const platform::MenuItem& item);
    void addSubtitleAppearance(platform::Menu& menu);
    const std::optional<platform::MediaSelectionGroup>& nativeSubtitleGroup() const { return nativeSubtitleGroup_; }
    const std::optional<LibrarySubtitleReader>& subtitleReader() const { return subtitleReader_; }
    const std::optional<LibrarySubtitleTracks>& subtitleTracks() const { return subtitleTracks_; }
    const std::optional<LibrarySubtitleTrack>& selectedSubtitle() const { return selectedSubtitle_; }
    bool forcedSubtitles() const { return forcedSubtitles_; }
    bool isLoadingTracks() const { return trackTask_ != nullptr; }
    LibrarySubtitleAppearanceController& subtitleAppearance() { return *subtitleAppearance_; }
    LibraryBitmapSubtitles& captions() { return *captions_; }
    void noteAudioSwitch();

private:
    // Stops a streaming process and keeps it until it has exited.
    void retireWorker();
    bool isRetiring() const;
    void afterRetirement(std::function<void()> next);
    void processExited(std::uint64_t id);
    void prepareStream(
        const std::filesystem::path& file, std::int64_t opening, StartingPosition position, bool recovering);
    void startStream(
        const std::filesystem::path& file, std::int64_t opening, StartingPosition position, bool recovering);
    void fallBack(const std::filesystem::path& file, const StartingPosition& position);
    void use(
        const std::shared_ptr<platform::MediaItem>& item,
        const std::optional<std::filesystem::path>& localFile,
        std::int64_t opening,
        StartingPosition position);
    void itemStatusChanged(
        const std::shared_ptr<platform::MediaItem>& item,
        const std::optional<std::filesystem::path>& localFile,
        std::int64_t opening,
        const StartingPosition& position);
    void land(
        const std::shared_ptr<platform::MediaItem>& item,
        const std::optional<std::filesystem::path>& localFile,
        std::int64_t opening,
        const StartingPosition& position);
    void completeStart(
        const std::shared_ptr<platform::MediaItem>& item,
        const std::optional<std::filesystem::path>& localFile,
        std::int64_t opening,
        const StartingPosition& position,
        double directLength);
    void itemEnded(
        const std::shared_ptr<platform::MediaItem>& item,
        const std::optional<std::filesystem::path>& localFile,
        std::int64_t opening,
        const StartingPosition& position);
    void endOfMovie();
    void issueSeek(std::int64_t opening, std::uint64_t task, platform::MediaTime itemTime, StartingPosition position);
    void clearItemObservers();
    void clearTracks();
    void showPlayerControls();
    void showResumePrompt(const std::string& title, const LibraryMoviePositionStore::ResumePoint& point);
    void showPointerAgain();
    bool isCurrent(const std::shared_ptr<platform::MediaItem>& item) const;
    // A new preparation: the one before is cancelled.
    std::uint64_t beginPreparation() { return ++preparation_; }
    void cancelPreparation() { ++preparation_; }
    void cancelStartupTimer();
    bool controlInput(const platform::InputEvent& event);
    bool canHideControls() const;
    void controlVisibilityChanged(bool visible);
    void recordPlayer(std::string_view action, const OrderedJson& fields) const;

    // The item's tracks (LibraryMovieTracks.cpp), the audio choice (LibraryMovieAudio.cpp), the chapter buttons'
    // destinations and the control strip.
    void configureTracks(
        const std::shared_ptr<platform::MediaItem>& item, const std::optional<std::string>& url, std::int64_t opening);
    void tracksLoaded(
        const std::shared_ptr<platform::MediaItem>& item,
        std::optional<LibrarySubtitleReader> reader,
        std::optional<LibrarySubtitleTracks> tracks,
        std::int64_t opening);
    void cancelTrackTask();
    void showAudioTracks();
    void applyAudioPreference();
    void cancelDeferredAudioSelection();
    std::optional<double> chapterDestination(bool forward) const;
    void updateControlStrip();
    // The subtitle actions of the Subtitles menu's items.
    bool respondsTo(std::string_view action) const override;
    void perform(std::string_view action, const platform::ActionSender& sender) override;

    // The window's events.
    void windowWillClose(platform::Window& window) override;
    void windowDidBecomeKey(platform::Window& window) override;
    void windowDidResignKey(platform::Window& window) override;
    void windowWillMiniaturize(platform::Window& window) override;
    void windowDidEnterFullScreen(platform::Window& window) override;
    void windowDidExitFullScreen(platform::Window& window) override;
    void saveBeforeTermination();

    // The playhead reporter's view of the window.
    PlayheadSnapshot playheadSnapshot() const override;
    void setLastPlaybackPosition(double movieSeconds) override;

    struct ExitRelay;

    platform::UiKit& kit_;
    platform::WorkerPool& workers_;
    const LibraryPlaybackStopLimits stopLimits_;
    std::unique_ptr<LibraryMoviePlayerWindow> window_;
    std::shared_ptr<LibraryMovieTrackingView> content_;
    std::shared_ptr<LibraryPlaybackVideoView> screen_;
    std::shared_ptr<platform::Label> message_;
    std::shared_ptr<platform::ProgressIndicator> openingIndicator_;
    std::shared_ptr<platform::StackView> playbackNotice_;
    std::unique_ptr<platform::MediaPlayer> player_;
    std::shared_ptr<LibraryMovieControls> controls_;
    LibraryMovieControlVisibility controlVisibility_;
    bool playbackCursorHidden_ = false;
    std::unique_ptr<LibraryMoviePositionStore> positionStore_;
    std::function<void()> onReturnToGallery_;
    std::shared_ptr<platform::Alert> resumePrompt_;
    bool hasPlayedMovie_ = false;
    std::optional<platform::Clock::SteadyTime> previousSaveTime_;
    std::optional<double> previousSavedPosition_;
    bool keyboardControlFocus_ = false;
    platform::MediaSubscription timeObserver_;
    platform::MediaSubscription playerStatus_;
    std::vector<double> chapters_;
    std::optional<double> seekDestination_;
    std::optional<StreamTransportChange> lastStreamTransportChange_;
    std::optional<platform::MediaSelectionGroup> audioGroup_;
    std::optional<platform::MediaOptionPropertyList> audioPreference_;
    platform::TimerId deferredAudioSelection_ = 0; // an audio switch postponed until 0.25 s after a stream seek
    std::shared_ptr<std::atomic<bool>> trackTask_; // the track loading under way: set to cancel it
    std::optional<platform::MediaSelectionGroup> nativeSubtitleGroup_;
    std::optional<LibrarySubtitleReader> subtitleReader_;
    std::optional<LibrarySubtitleTracks> subtitleTracks_;
    std::optional<LibrarySubtitleTrack> selectedSubtitle_;
    bool forcedSubtitles_ = false;
    std::unique_ptr<LibrarySubtitleAppearanceController> subtitleAppearance_;
    std::unique_ptr<LibraryBitmapSubtitles> captions_;
    std::optional<std::filesystem::path> selected_;
    platform::MediaSubscription itemStatus_;
    std::vector<platform::MediaSubscription> itemNotifications_;
    bool reachedEnd_ = false;
    bool wantsPlayback_ = false;
    std::optional<PausedPosition> pausedPosition_;
    bool retriedPlayback_ = false;
    std::optional<double> lastPlaybackPosition_;
    std::optional<double> lastSeenPosition_; // the movie position at the last refresh with a current item
    platform::UrlSession playheadSession_;
    LibraryPlayheadReporter playhead_;
    std::uint64_t preparation_ = 0; // the task under way; raising it cancels it
    std::optional<StartingPosition> pendingSeek_;
    platform::TimerId startupTimer_ = 0;
    platform::TimerId seekDelay_ = 0;
    std::unique_ptr<LibraryPlaybackProcess> worker_;
    std::uint64_t workerId_ = 0;
    // Stopped processes that have not exited yet, by id; the start path waits for the last one retired.
    std::map<std::uint64_t, std::unique_ptr<LibraryPlaybackProcess>> retiring_;
    std::uint64_t lastRetired_ = 0;
    std::vector<std::function<void()>> retirementWaiters_;
    std::uint64_t lastProcessId_ = 0;
    std::shared_ptr<ExitRelay> exitRelay_;
    std::optional<LibraryStreamOffer> stream_;
    std::optional<std::string> streamURL_; // the stream's accepted address
    std::optional<double> directDuration_;
    std::shared_ptr<platform::MediaItem> startingItem_;
    std::int64_t revision_ = 0;
    const std::filesystem::path runtime_;
    const std::string python_;
    platform::Application::ObserverId terminateObserver_ = 0;
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::player
