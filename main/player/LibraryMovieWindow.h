// The application's one native movie window: it owns the player window, the video surface, the control strip and
// the playback session (LibraryMovieSession: the player, the streaming process and the movie being played), whose
// Host it is. One opened movie is one session, from open() to finishSession() (Stop, closing the window, the end of
// the movie, the resume prompt's Cancel) or the next open() of another file; the session's return action runs once,
// on the main queue, when it finishes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/player/LibraryBitmapSubtitles.h"
#include "main/player/LibraryMovieControlVisibility.h"
#include "main/player/LibraryMovieControls.h"
#include "main/player/LibraryMoviePositionStore.h"
#include "main/player/LibraryMovieSession.h"
#include "main/player/LibraryPlaybackProcess.h"
#include "main/player/LibraryPlayerViews.h"
#include "main/player/LibrarySubtitleAppearanceController.h"
#include "main/player/LibrarySubtitleReader.h"
#include "main/player/LibrarySubtitleRecords.h"
#include "platform/core/Lifetime.h"
#include "platform/core/WorkerPool.h"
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
    , private LibraryMovieSession::Host {
public:
    // What a bitmap subtitle item of the Subtitles menu stands for: a track (none: off), all its pictures or only
    // the forced ones.
    struct SubtitleChoice {
        std::optional<LibrarySubtitleTrack> track;
        bool forced = false;
    };
    // The actions of the Subtitles menu's items (the window is their target).
    static constexpr std::string_view kSelectNativeSubtitle = "selectNativeSubtitle:";
    static constexpr std::string_view kSelectSubtitle = "selectSubtitle:";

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

    // Ends the session without its return action (the session's reset()).
    void reset();
    // Ends the session and posts its return action.
    void finishSession();
    // Shows or hides the pointer over playing video.
    void setPlaybackCursorHidden(bool hide);
    bool controlsOwnFocus() const;

    // State, for the shell and for tests.
    LibraryMovieSession& session() const { return *session_; }
    LibraryMoviePlayerWindow& window() const { return *window_; }
    platform::MediaPlayer& player() const { return session_->player(); }
    LibraryPlaybackVideoView& screen() const { return *screen_; }
    LibraryMovieControls& controls() const { return *controls_; }
    LibraryMovieControlVisibility& controlVisibility() { return controlVisibility_; }
    const platform::Label& message() const { return *message_; }
    const platform::StackView& playbackNotice() const { return *playbackNotice_; }
    const platform::ProgressIndicator& openingIndicator() const { return *openingIndicator_; }
    const std::optional<std::filesystem::path>& selected() const { return session_->selected(); }
    bool playbackCursorHidden() const { return playbackCursorHidden_; }
    bool keyboardControlFocus() const { return keyboardControlFocus_; }
    bool isResumePromptUp() const { return resumePrompt_ != nullptr; }
    bool hasReturnAction() const { return static_cast<bool>(onReturnToGallery_); }
    // The user's audio choice (the control bar's audio pop-up): remembered for the rest of the movie and played
    // on every item of it; nothing without an audible group.
    void selectAudio(const platform::MediaSelectionOption& option);
    const std::optional<platform::MediaSelectionGroup>& audioGroup() const { return audioGroup_; }
    const std::optional<platform::MediaOptionPropertyList>& audioPreference() const { return audioPreference_; }
    bool hasDeferredAudioSelection() const { return deferredAudioSelection_ != 0; }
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

private:
    // Wiring the views built by LibraryPlayerViews.
    void takeViews(LibraryPlayerViews views);
    void wireControls();
    void wireInput();
    void wireSubtitleAppearance();

    void showResumePrompt(const std::string& title, const LibraryMoviePositionStore::ResumePoint& point);
    void showPointerAgain();
    void showPlayerControls();

    // The session's Host.
    void showNotice(const std::string& text, bool loading) override;
    void showControls(
        const std::shared_ptr<platform::MediaItem>& item, const std::optional<std::string>& streamURL) override;
    void showVideo() override;
    platform::Subscription whenVideoDrawn(std::function<void()> drawn) override;
    bool isVideoShown() const override;
    void refresh() override;
    void itemInstalled() override;
    void clearTracks() override;
    void clearViews() override;
    void streamSeekLanded() override;
    void close() override;

    // Input, control auto-hide and the pointer.
    bool controlInput(const platform::InputEvent& event);
    bool canHideControls() const;
    void controlVisibilityChanged(bool visible);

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

    platform::UiKit& kit_;
    platform::WorkerPool& workers_;
    std::unique_ptr<LibraryMoviePlayerWindow> window_;
    std::shared_ptr<LibraryMovieTrackingView> content_;
    std::shared_ptr<LibraryPlaybackVideoView> screen_;
    std::shared_ptr<platform::Label> message_;
    std::shared_ptr<platform::ProgressIndicator> openingIndicator_;
    std::shared_ptr<platform::StackView> playbackNotice_;
    std::shared_ptr<LibraryMovieControls> controls_;
    LibraryMovieControlVisibility controlVisibility_;
    bool playbackCursorHidden_ = false;
    std::function<void()> onReturnToGallery_;
    std::shared_ptr<platform::Alert> resumePrompt_;
    bool keyboardControlFocus_ = false;
    // Made before the subtitle controller, which borrows its player, and gone after it.
    std::unique_ptr<LibraryMovieSession> session_;
    std::optional<platform::MediaSelectionGroup> audioGroup_;
    std::optional<platform::MediaOptionPropertyList> audioPreference_;
    platform::TimerId deferredAudioSelection_ = 0; // an audio switch postponed until 0.25 s after a stream seek
    std::shared_ptr<std::atomic<bool>> trackTask_; // the track list read under way: set to stop it early
    std::optional<platform::MediaSelectionGroup> nativeSubtitleGroup_;
    std::optional<LibrarySubtitleReader> subtitleReader_;
    std::optional<LibrarySubtitleTracks> subtitleTracks_;
    std::optional<LibrarySubtitleTrack> selectedSubtitle_;
    bool forcedSubtitles_ = false;
    std::unique_ptr<LibrarySubtitleAppearanceController> subtitleAppearance_;
    std::unique_ptr<LibraryBitmapSubtitles> captions_;
    platform::Application::ObserverId terminateObserver_ = 0;
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::player
