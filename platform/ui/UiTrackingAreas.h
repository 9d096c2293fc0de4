// Following the pointer over a window's tracking areas: which areas the pointer is in, and the entered, exited and
// cursor-update events as it moves, for a backend that has a pointer to follow (the headless kit has none).
//
// An area's rectangle is its own rect in its view, or with kInVisibleRect the view's visible rectangle (its bounds
// clipped by every superview); a hidden view's areas hold no pointer. An area takes part while it is active:
// always with kActiveAlways, while the application is active with kActiveInActiveApp, else while its window is the
// key window; and, while a mouse button is held, only with kEnabledDuringMouseDrag. An area that does not take
// part keeps what it knew. When the pointer moves, the areas it left report first (mouseExited, for areas with
// kMouseEnteredAndExited), then those it entered (mouseEntered, and cursorUpdate for areas with kCursorUpdate), in
// the order the kit draws the views. An area removed, or a view gone from the window, reports nothing.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/UiGeometry.h"
#include "platform/ui/UiTrackingArea.h"

namespace cvii::platform {

class View;
class Window;

// Main thread only. One per window.
class TrackingAreaMonitor {
public:
    // The pointer is at `location`, in `window`'s content coordinates, with a button held or not.
    void pointerMoved(Window& window, Point location, bool buttonDown);
    // The pointer left `window`: every area it was in that takes part reports its exit.
    void pointerLeft(Window& window, Point location, bool buttonDown);
    // Whether the pointer is in `area` as far as the monitor knows.
    bool isInside(const TrackingArea& area) const;

private:
    void follow(Window& window, Point location, bool buttonDown, bool left);

    std::vector<std::weak_ptr<const TrackingArea>> inside_;
};

} // namespace cvii::platform
