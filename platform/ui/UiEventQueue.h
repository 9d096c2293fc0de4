// The input events queued for a window, as a control's own tracking loop takes them: a press starts the loop (the
// control's mouseDown) and the loop then drains the window's queue for drags and the release.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>

#include "platform/ui/UiEvent.h"

namespace cvii::platform {

// Main thread only. A test (or a backend) queues events; a tracking loop takes them in order.
//
// Waiting: the headless kit never waits, so an empty queue ends a tracking loop. A backend with a person at the
// controls sets a waiter, which nextEvent() calls while nothing matching is queued: it lets input arrive (runs the
// main queue for a while) and returns true while more input may come (a mouse button is still held), false when
// none will (the loop then ends as on an empty queue).
class EventQueue {
public:
    using Waiter = std::function<bool()>;

    void post(const InputEvent& event) { events_.push_back(event); }
    std::size_t size() const { return events_.size(); }
    bool empty() const { return events_.empty(); }
    void clear() { events_.clear(); }
    // Empty: never wait (the default).
    void setWaiter(Waiter waiter) { waiter_ = std::move(waiter); }
    bool hasWaiter() const { return static_cast<bool>(waiter_); }

    // Takes out and returns the first queued event whose type is one of `types`, leaving the others queued;
    // nullopt when there is none and the waiter (if any) says none will come.
    std::optional<InputEvent> nextEvent(std::initializer_list<EventType> types);

private:
    std::optional<InputEvent> take(std::initializer_list<EventType> types);

    std::deque<InputEvent> events_;
    Waiter waiter_;
};

} // namespace cvii::platform
