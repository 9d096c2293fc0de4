// Tracking areas: the parts of a view that ask for mouse-entered, mouse-exited and cursor-update events, and the
// mouse events a view receives through them.
#pragma once

#include <memory>

#include "platform/ui/UiGeometry.h"

namespace cvii::platform {

namespace tracking {
inline constexpr unsigned kMouseEnteredAndExited = 0x01;
inline constexpr unsigned kCursorUpdate = 0x04;
inline constexpr unsigned kActiveInActiveApp = 0x40;
inline constexpr unsigned kActiveAlways = 0x80;
inline constexpr unsigned kInVisibleRect = 0x200;
inline constexpr unsigned kEnabledDuringMouseDrag = 0x400;
} // namespace tracking

struct TrackingArea {
    Rect rect; // in the owning view's coordinates (ignored with kInVisibleRect: the visible rectangle counts)
    unsigned options = 0;
};

// A mouse event as a view receives it.
struct MouseEvent {
    std::shared_ptr<const TrackingArea> trackingArea; // the area that reported it; null for other events
    Point locationInWindow; // in the window's content coordinates
    bool buttonDown = false; // a mouse button is held (a drag)
};

} // namespace cvii::platform
