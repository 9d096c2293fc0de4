// The mouse events queued for a window, as a control's own tracking loop takes them: a press starts the loop
// (the control's mouseDown) and the loop then drains the window's queue for drags and the release.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>

#include "platform/ui/UiGeometry.h"

namespace cvii::platform {

enum class MouseEventType : std::uint8_t {
    LeftMouseDown,
    LeftMouseDragged,
    LeftMouseUp,
};

// One queued mouse event; `location` is in the window's content coordinates (what View::convertFromWindow
// takes).
struct QueuedMouseEvent {
    MouseEventType type = MouseEventType::LeftMouseDown;
    Point location;

    friend bool operator==(const QueuedMouseEvent&, const QueuedMouseEvent&) = default;
};

// Main thread only. A test (or a backend) queues events; a tracking loop takes them in order.
class EventQueue {
public:
    void post(QueuedMouseEvent event) { events_.push_back(event); }
    std::size_t size() const { return events_.size(); }
    bool empty() const { return events_.empty(); }
    void clear() { events_.clear(); }

    // Takes out and returns the first queued event whose type is one of `types`, leaving the others queued;
    // nullopt when there is none. The headless kit never waits: an empty queue ends a tracking loop.
    std::optional<QueuedMouseEvent> nextEvent(std::initializer_list<MouseEventType> types);

private:
    std::deque<QueuedMouseEvent> events_;
};

} // namespace cvii::platform
