/*
 * Makes the player window with its view tree and decides which hook or view gets an input event.
 * An event enters at the window, which offers certain types to onControlInput and passes the rest,
 * and whatever that hook declines, to the base dispatch. A key press that gets as far as the video
 * surface is offered once more, to handlePlaybackKey. The builder creates the views hidden or
 * empty of content, lays them out and returns them with their hooks unset.
 */
#include "main/player/LibraryPlayerViews.h"

#include "platform/ui/UiKit.h"
#include "platform/ui/UiLayout.h"
#include "platform/ui/UiStyle.h"

namespace cvii::player {

LibraryPlaybackVideoView::LibraryPlaybackVideoView()
    : overlay_(std::make_shared<LibraryClickThroughView>())
{
    overlay_->setIdentifier("moviePlaybackOverlay");
    addSubview(overlay_);
}

void LibraryPlaybackVideoView::setPlayer(platform::MediaPlayer* player)
{
    player_ = player;
    setVideoSource(player != nullptr ? player->videoFrames() : nullptr);
}

platform::Rect LibraryPlaybackVideoView::videoBounds() const
{
    // False for a null player too, so player_ can be dereferenced below.
    if (!isReadyForDisplay()) {
        return {};
    }
    if (videoSource() != nullptr) {
        // Where the frames are drawn.
        return pictureRect();
    }
    // Without a video source the rectangle is computed here: a 1920 × 800 picture in bounds of 960
    // × 560 is halved to 960 × 400 and starts at y 80.
    const platform::Rect own = bounds();
    const platform::VideoRect fitted = platform::fittedVideoRect(
        player_->presentationSize(), platform::VideoRect{own.minX(), own.minY(), own.width(), own.height()});
    if (fitted.isEmpty()) {
        return {};
    }
    return {fitted.x, fitted.y, fitted.width, fitted.height};
}

platform::View& LibraryPlaybackVideoView::contentOverlayView()
{
    if (overlay_->superview() != this) {
        addSubview(overlay_);
    }
    // A reference kept across a resize has the old frame until this method is called again.
    overlay_->setFrame(bounds());
    return *overlay_;
}

void LibraryPlaybackVideoView::keyDown(const platform::InputEvent& event)
{
    if (handlePlaybackKey && handlePlaybackKey(event)) {
        return;
    }
    View::keyDown(event);
}

// Types not listed take the normal dispatch, so a consumed mouse down is still followed by its
// mouse up in Window::sendEvent.
bool LibraryMoviePlayerWindow::offersToPlayer(platform::EventType type)
{
    using platform::EventType;
    switch (type) {
    case EventType::LeftMouseDown:
    case EventType::RightMouseDown:
    case EventType::MouseMoved:
    case EventType::LeftMouseDragged:
    case EventType::RightMouseDragged:
    case EventType::MouseEntered:
    case EventType::KeyDown:
    case EventType::ScrollWheel:
    case EventType::OtherMouseDown:
    case EventType::OtherMouseDragged:
        return true;
    default:
        return false;
    }
}

void LibraryMoviePlayerWindow::sendEvent(const platform::InputEvent& event)
{
    // The type is tested first so the hook never sees the others; an unset hook is skipped because
    // calling an empty std::function throws.
    if (offersToPlayer(event.type) && onControlInput && onControlInput(event)) {
        return;
    }
    Window::sendEvent(event);
}

void LibraryMovieTrackingView::updateTrackingAreas()
{
    // The rectangle is left empty because kInVisibleRect makes the area follow the visible part of
    // the view.
    pointerTracking_ = std::make_shared<platform::TrackingArea>(platform::TrackingArea{
        platform::Rect(),
        platform::tracking::kMouseEnteredAndExited | platform::tracking::kActiveInActiveApp |
            platform::tracking::kInVisibleRect | platform::tracking::kEnabledDuringMouseDrag});
}

std::vector<std::shared_ptr<const platform::TrackingArea>> LibraryMovieTrackingView::installedTrackingAreas() const
{
    if (!pointerTracking_) {
        return {};
    }
    return {pointerTracking_};
}

void LibraryMovieTrackingView::mouseExited(const platform::MouseEvent& /*event*/)
{
    if (onPointerExit) {
        onPointerExit();
    }
}

namespace {

std::unique_ptr<LibraryMoviePlayerWindow> makePlayerWindow(platform::UiKit& kit)
{
    using platform::WindowStyle;
    auto window = std::make_unique<LibraryMoviePlayerWindow>(
        kit,
        platform::Rect(0, 0, 960, 560),
        platform::WindowStyleMask{
            WindowStyle::Titled, WindowStyle::Closable, WindowStyle::Miniaturizable, WindowStyle::Resizable});
    // The unique_ptr owns the window, so closing it must not release it as well.
    window->setReleasedWhenClosed(false);
    window->setMinSize(platform::Size{560, 280});
    window->setBackgroundColor(platform::Color::black());
    // Fails when no frame is stored under the name; the window then keeps its 960 × 560 size and
    // is centred.
    if (!window->setFrameUsingName(kPlaybackWindowName)) {
        window->center();
    }
    window->setFrameAutosaveName(std::string(kPlaybackWindowName));
    return window;
}

void makeNotice(LibraryPlayerViews& views)
{
    views.message = platform::Label::makeWrapping("");
    views.message->setTextColor(platform::Color::white());
    views.message->setAlignment(platform::TextAlignment::Center);
    views.message->setFont(platform::Font::system(15, platform::FontWeight::Medium));
    views.message->setIdentifier("moviePlaybackMessage");
    views.openingIndicator = std::make_shared<platform::ProgressIndicator>(platform::ProgressIndicatorStyle::Spinning);
    views.openingIndicator->setControlSize(platform::ControlSize::Small);
    views.openingIndicator->setAppearance(platform::Appearance::Dark);
    views.openingIndicator->setDisplayedWhenStopped(false);
    views.playbackNotice =
        platform::StackView::make(platform::LayoutOrientation::Vertical, {views.openingIndicator, views.message});
    views.playbackNotice->setSpacing(12);
    views.playbackNotice->setTranslatesAutoresizingMaskIntoConstraints(false);
}

// Subviews are added from back to front, so the notice lies over the video and the controls. They
// must be in the content view before constraints that tie them to it are activated.
void layOut(const LibraryPlayerViews& views)
{
    auto& content = *views.content;
    content.addSubview(views.screen);
    content.addSubview(views.controls);
    content.addSubview(views.playbackNotice);
    using platform::LayoutAttribute;
    using platform::LayoutConstraint;
    auto& screen = *views.screen;
    auto& controls = *views.controls;
    auto& notice = *views.playbackNotice;
    // The notice is centred, so the 48 points leave 24 on each side: it is at most 912 wide in a
    // content view of 960, and 512 in one of 560. The controls get no top or height here, so their
    // height has to come from the strip itself.
    platform::View::activate({
        LayoutConstraint::equal(screen, LayoutAttribute::Leading, content),
        LayoutConstraint::equal(screen, LayoutAttribute::Trailing, content),
        LayoutConstraint::equal(screen, LayoutAttribute::Top, content),
        LayoutConstraint::equal(screen, LayoutAttribute::Bottom, content),
        LayoutConstraint::equal(controls, LayoutAttribute::Leading, content),
        LayoutConstraint::equal(controls, LayoutAttribute::Trailing, content),
        LayoutConstraint::equal(controls, LayoutAttribute::Bottom, content),
        LayoutConstraint::equal(notice, LayoutAttribute::CenterX, content),
        LayoutConstraint::equal(notice, LayoutAttribute::CenterY, content),
        LayoutConstraint::relate(notice, LayoutAttribute::Width, platform::LayoutRelation::LessOrEqual, content, -48),
    });
    views.screen->setFrame(content.bounds());
}

} // namespace

LibraryPlayerViews LibraryPlayerViews::build(platform::UiKit& kit)
{
    LibraryPlayerViews views;
    views.window = makePlayerWindow(kit);
    views.content = std::make_shared<LibraryMovieTrackingView>();
    // Installed before layOut(), which reads the content view's bounds for the first frame of the
    // screen.
    views.window->setContentView(views.content);
    views.screen = std::make_shared<LibraryPlaybackVideoView>();
    views.screen->setTranslatesAutoresizingMaskIntoConstraints(false);
    views.screen->setIdentifier("moviePlaybackVideo");
    // While hidden, the surface refuses the keyboard focus.
    views.screen->setHidden(true);
    makeNotice(views);
    views.controls = std::make_shared<LibraryMovieControls>(kit);
    views.controls->setTranslatesAutoresizingMaskIntoConstraints(false);
    views.controls->setHidden(true);
    layOut(views);
    return views;
}

} // namespace cvii::player
