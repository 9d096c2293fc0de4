// The player window's own views: the video surface, the window that offers input to the player before its normal
// dispatch, the content view that reports the pointer leaving it, and the builder that makes and lays them out
// with the notice and the control strip.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "main/player/LibraryMovieControls.h"
#include "platform/player/MediaPlayer.h"
#include "platform/ui/UiEvent.h"
#include "platform/ui/UiLabel.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiStackView.h"
#include "platform/ui/UiTrackingArea.h"
#include "platform/ui/UiVideoView.h"
#include "platform/ui/UiView.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {
class UiKit;
} // namespace cvii::platform

namespace cvii::player {

// The frame autosave name of the player window.
inline constexpr std::string_view kPlaybackWindowName = "CVIILibraryPlayback";

// A view that lets every click and pointer movement through to the views below it: it is never the target of a
// hit (hitTest answers none). Its coordinates are flipped: y grows downward from its top left.
class LibraryClickThroughView : public platform::View {
public:
    LibraryClickThroughView() = default;

    platform::View* hitTest(platform::Point /*point*/) const { return nullptr; }
    bool isFlipped() const { return true; }
};

// The video surface. It takes the keyboard focus while it is shown and offers key presses to the control strip
// first. It shows the picture of its player's current item fitted into its bounds (the player's frames are its
// video source, where the player draws them), with an overlay above the video for what is drawn over it
// (subtitles). Main thread only.
class LibraryPlaybackVideoView final : public platform::VideoView {
public:
    LibraryPlaybackVideoView();

    // True when the key was handled; none until the window sets it.
    std::function<bool(const platform::InputEvent&)> handlePlaybackKey;

    bool acceptsFirstResponder() const override { return !isHidden(); }
    void keyDown(const platform::InputEvent& event) override;

    // The player whose picture the surface shows; none at first. The player must outlive the view or be unset.
    platform::MediaPlayer* player() const { return player_; }
    void setPlayer(platform::MediaPlayer* player);
    // The player's current item has a picture to show.
    bool isReadyForDisplay() const { return player_ != nullptr && player_->isReadyForDisplay(); }
    // Where the picture is, in the surface's coordinates: its display size fitted into the bounds and centred, the
    // rectangle the picture is drawn in; empty without a player and until the item is ready for display.
    platform::Rect videoBounds() const;
    // The click-through view above the video, filling the surface (brought to the surface's bounds whenever it is
    // asked for, as nothing else lays it out).
    platform::View& contentOverlayView();

private:
    platform::MediaPlayer* player_ = nullptr;
    std::shared_ptr<LibraryClickThroughView> overlay_;
};

// The player's window: mouse downs and drags, mouse movement and entry, key downs and the scroll wheel are offered
// to `onControlInput` first; an event it consumes (true) goes no further. Mouse ups, key ups, mouse exits and
// modifier changes are never offered.
class LibraryMoviePlayerWindow final : public platform::Window {
public:
    using Window::Window;

    std::function<bool(const platform::InputEvent&)> onControlInput;

    void sendEvent(const platform::InputEvent& event) override;
    // Whether events of `type` are offered to onControlInput.
    static bool offersToPlayer(platform::EventType type);
};

// The content view of the player's window: tracks the pointer over its visible rectangle and reports when it
// leaves.
class LibraryMovieTrackingView final : public platform::View {
public:
    LibraryMovieTrackingView() = default;

    // The tracking area the view installed last; none before the first update.
    const std::shared_ptr<platform::TrackingArea>& pointerTracking() const { return pointerTracking_; }
    std::function<void()> onPointerExit;

    // Replaces the tracking area: entered and exited, in the key window, over the visible rectangle, during drags.
    void updateTrackingAreas();
    std::vector<std::shared_ptr<const platform::TrackingArea>> installedTrackingAreas() const override;
    void mouseExited(const platform::MouseEvent& event) override;

private:
    std::shared_ptr<platform::TrackingArea> pointerTracking_;
};

// The player window and its views, made and laid out but not wired to anything: the window (titled, closable,
// miniaturizable, resizable, 960 × 560 at first and never below 560 × 280, black, not released when closed, its
// frame kept under kPlaybackWindowName and centred the first time); its content view, filled by the video surface
// (hidden); the control strip along the bottom (hidden); the notice (a small spinner over a wrapping white
// message) centred over them, 24 points clear of each side at most.
struct LibraryPlayerViews {
    std::unique_ptr<LibraryMoviePlayerWindow> window;
    std::shared_ptr<LibraryMovieTrackingView> content;
    std::shared_ptr<LibraryPlaybackVideoView> screen;
    std::shared_ptr<platform::Label> message;
    std::shared_ptr<platform::ProgressIndicator> openingIndicator;
    std::shared_ptr<platform::StackView> playbackNotice;
    std::shared_ptr<LibraryMovieControls> controls;

    // `kit` must outlive the views.
    static LibraryPlayerViews build(platform::UiKit& kit);
};

} // namespace cvii::player
