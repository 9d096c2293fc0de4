#include "main/player/LibraryPlayerViews.h"

namespace cvii::player {

LibraryPlaybackVideoView::LibraryPlaybackVideoView()
    : overlay_(std::make_shared<LibraryClickThroughView>())
{
    overlay_->setIdentifier("moviePlaybackOverlay");
    addSubview(overlay_);
}

platform::Rect LibraryPlaybackVideoView::videoBounds() const
{
    if (!isReadyForDisplay()) {
        return {};
    }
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
    if (offersToPlayer(event.type) && onControlInput && onControlInput(event)) {
        return;
    }
    Window::sendEvent(event);
}

void LibraryMovieTrackingView::updateTrackingAreas()
{
    pointerTracking_ = std::make_shared<platform::TrackingArea>(platform::TrackingArea{
        platform::Rect(),
        platform::tracking::kMouseEnteredAndExited | platform::tracking::kActiveInActiveApp |
            platform::tracking::kInVisibleRect | platform::tracking::kEnabledDuringMouseDrag});
}

void LibraryMovieTrackingView::mouseExited(const platform::MouseEvent& /*event*/)
{
    if (onPointerExit) {
        onPointerExit();
    }
}

} // namespace cvii::player
