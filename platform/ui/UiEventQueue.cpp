/*
 * Takes queued events by type, oldest first, and lets the waiter bring in more while none matches.
 */
#include "platform/ui/UiEventQueue.h"

#include <algorithm>

namespace cvii::platform {

std::optional<InputEvent> EventQueue::nextEvent(std::initializer_list<EventType> types)
{
    while (true) {
        if (auto event = take(types)) {
            return event;
        }
        if (!waiter_) {
            return std::nullopt;
        }
        // A copy: the waiter runs the loop, which may replace it.
        const Waiter waiter = waiter_;
        if (!waiter()) {
            // The waiter's last turn may still have queued a match, such as the release, so the
            // queue is searched once more.
            return take(types);
        }
    }
}

std::optional<InputEvent> EventQueue::take(std::initializer_list<EventType> types)
{
    const auto found = std::find_if(events_.begin(), events_.end(), [&](const InputEvent& event) {
        return std::find(types.begin(), types.end(), event.type) != types.end();
    });
    if (found == events_.end()) {
        return std::nullopt;
    }
    // Copied out first, because erase() invalidates the iterator.
    const InputEvent event = *found;
    events_.erase(found);
    return event;
}

} // namespace cvii::platform
