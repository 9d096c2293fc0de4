// The player's control bar along the bottom of the video: a timeline row (current time, scrubbing slider, total
// time) over a button row (previous chapter, play or pause, stop, next chapter, mute, volume, audio tracks,
// subtitles, full screen). It knows nothing of the player: it shows the values it is given and reports what the
// user asks for through callbacks. While the timeline is dragged it ignores position updates; while a slider is
// dragged or a menu of its two pop-ups is open it is interacting, which keeps it on screen.
//
// Journal: after every setAudioOptions and setSubtitleMenu the bar writes a line of kind "player":
// {"action":"menu","identifier":I,"items":[...]}, I the pop-up's identifier ("movieAudioTracks",
// "movieSubtitles"), items the installed menu, title item first, each {"title":T,"on":B} (plus "items" for a
// submenu) or "-" for a separator; [] when the pop-up is hidden or has no menu.
//
// Scripted answers (CORVANE_UI_ANSWERS): the subtitle pop-up takes a "movieSubtitles" answer each time it gets a
// menu with items, the audio pop-up a "movieAudioTracks" answer each time its menu is rebuilt with options. The
// answer is the list of titles below the title item, through submenus, to one item; that item is then chosen in
// a main-queue task as the user would choose it. An answer that names no item is used up and chooses nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Lifetime.h"
#include "platform/player/MediaSelection.h"
#include "platform/ui/UiButton.h"
#include "platform/ui/UiEvent.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuTracking.h"
#include "platform/ui/UiPopUpButton.h"
#include "platform/ui/UiSlider.h"
#include "platform/ui/UiView.h"

namespace cvii::platform {
class UiKit;
} // namespace cvii::platform

namespace cvii::player {

// The bar's two sliders. The kit's slider already runs its own tracking loop over the window's queued events
// (a press on the knob keeps the pointer's offset, an empty queue ends it without a commit, a value set from code
// sends no action), reports the end of a drag, takes a key hook and steps for assistive technologies by its own
// step: the bar only sets these up.
using MovieTrackingSlider = platform::Slider;

// Main thread only. A missing callback makes its control do nothing. `kit` must outlive the bar.
class LibraryMovieControls final : public platform::View {
public:
    explicit LibraryMovieControls(platform::UiKit& kit);
    ~LibraryMovieControls() override;
    LibraryMovieControls(const LibraryMovieControls&) = delete;
    LibraryMovieControls& operator=(const LibraryMovieControls&) = delete;

    std::function<void(double seconds)> onSeek;
    std::function<void()> onPlayPause;
    std::function<void()> onStop;
    std::function<void()> onPreviousChapter;
    std::function<void()> onNextChapter;
    std::function<void(const platform::MediaSelectionOption& option)> onAudioSelection;
    std::function<void()> onMute;
    std::function<void(float volume)> onVolume;
    std::function<void()> onFullscreen;
    // A drag of either slider or the tracking of a menu of the two pop-ups has ended (also called before a scripted
    // answer opens a menu of a hidden bar: the window shows the bar again).
    std::function<void()> onInteractionEnded;

    // The timeline: the position in movie seconds and the movie's length (none, not finite or not above 0:
    // unknown, and the timeline is disabled). Ignored while the timeline is dragged.
    void setTimeline(double position, std::optional<double> duration);
    void setChapters(bool canGoBack, bool canGoForward);
    // The play, mute and full screen buttons (their images change only with their labels) and the volume slider
    // (not while it is dragged, and not for a volume that is not finite).
    void setTransport(bool isPlaying, bool isMuted, float volume, bool isFullscreen);
    // Fills the audio pop-up: a title item "Audio", then one item per option; the menu is rebuilt only when the
    // options change, the marks follow `selected` (the title is marked when nothing is), the pop-up is enabled
    // when there are options and its tool tip names the selected option ("Audio tracks" for none).
    void setAudioOptions(
        const std::vector<platform::MediaSelectionOption>& options,
        const std::optional<platform::MediaSelectionOption>& selected);
    // Installs a deep copy of `menu` (with a title item "Subtitles" first and `menu`'s delegate) in the subtitle
    // pop-up and shows it; nullptr or a menu without items hides the pop-up and removes its menu.
    void setSubtitleMenu(const platform::Menu* menu);
    // True when the bar consumed the key: Space (play or pause, once per press), Home, End, Left, Right (seeks).
    // Keys with Control, Option or Command are never consumed.
    bool handlePlaybackKey(const platform::InputEvent& event);
    // The timeline is being dragged.
    bool isScrubbing() const;
    // A slider is being dragged or one of the pop-ups' menus is open.
    bool isInteracting() const;

    // Seconds as the bar shows them: "0:59", "59:59", "1:00:00"; "–:–" for a value that is not finite, negative
    // or 2^63 and more.
    static std::string timeText(double seconds);

    // The bar's items, for the window and for tests.
    MovieTrackingSlider& timeline() const { return *timeline_; }
    MovieTrackingSlider& volume() const { return *volume_; }
    platform::Label& currentTime() const { return *currentTime_; }
    platform::Label& totalTime() const { return *totalTime_; }
    platform::Button& previousChapter() const { return *previousChapter_; }
    platform::Button& playButton() const { return *playButton_; }
    platform::Button& stopButton() const { return *stopButton_; }
    platform::Button& nextChapter() const { return *nextChapter_; }
    platform::Button& muteButton() const { return *muteButton_; }
    platform::Button& fullscreenButton() const { return *fullscreenButton_; }
    platform::PopUpButton& audio() const { return *audio_; }
    platform::PopUpButton& subtitles() const { return *subtitles_; }
    // The menus of the two pop-ups (or their submenus) open right now.
    std::size_t trackingMenuCount() const { return trackingMenus_.size(); }

    // The controls' actions ("timelineChanged:", "volumeChanged:", the buttons' and "audioSelected:").
    bool respondsTo(std::string_view action) const override;
    void perform(std::string_view action, const platform::ActionSender& sender) override;

private:
    // The strip's builder (LibraryMovieControlsBuilder.cpp).
    std::shared_ptr<platform::View> makeTimelineRow();
    std::shared_ptr<platform::View> makeButtonRow();
    void layOutRows(
        const std::shared_ptr<platform::View>& timelineRow, const std::shared_ptr<platform::View>& buttonRow);
    std::shared_ptr<platform::Button> configure(std::string action, std::string identifier);
    static void updateButton(platform::Button& button, std::string_view symbol, std::string_view label);
    void refreshTime();
    void timelineChanged();
    void timelineCommitted();
    void audioSelected(const platform::ActionSender& sender);
    void menuBeganTracking(platform::Menu& menu);
    void menuEndedTracking(platform::Menu& menu);
    void recordMenu(const platform::PopUpButton& popUp) const;
    // Takes the next scripted answer of `kind` and chooses what it names from `popUp`, in a main-queue task.
    void answerFromScript(std::string_view kind, platform::PopUpButton& popUp);

    platform::UiKit& kit_;
    std::shared_ptr<MovieTrackingSlider> timeline_;
    std::shared_ptr<platform::Label> currentTime_;
    std::shared_ptr<platform::Label> totalTime_;
    std::shared_ptr<platform::Button> playButton_;
    std::shared_ptr<platform::Button> stopButton_;
    std::shared_ptr<platform::Button> previousChapter_;
    std::shared_ptr<platform::Button> nextChapter_;
    std::shared_ptr<platform::Button> muteButton_;
    std::shared_ptr<MovieTrackingSlider> volume_;
    std::shared_ptr<platform::PopUpButton> audio_;
    std::shared_ptr<platform::PopUpButton> subtitles_;
    std::shared_ptr<platform::Button> fullscreenButton_;
    std::set<const platform::Menu*> trackingMenus_;
    platform::MenuTracking::Token menuObserver_ = 0;
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::player
