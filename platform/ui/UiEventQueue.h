// The input events queued for a window, as a control's own tracking loop takes them: a press starts the loop (the
// control's mouseDown) and the loop then drains the window's queue for drags and the release.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <optional>

#include "platform/ui/UiEvent.h"

namespace cvii::platform {

// Main thread only. A test (or a backend) queues events; a tracking loop takes them in order.
class EventQueue {
public:
    void post(const InputEvent& event) { events_.push_back(event); }
    std::size_t size() const { return events_.size(); }
    bool empty() const { return events_.empty(); }
    void clear() { events_.clear(); }

    // Takes out and returns the first queued event whose type is one of `types`, leaving the others queued;
    // nullopt when there is none. The headless kit never waits: an empty queue ends a tracking loop.
    std::optional<InputEvent> nextEvent(std::initializer_list<EventType> types);

private:
    std::deque<InputEvent> events_;
};

} // namespace cvii::platform
