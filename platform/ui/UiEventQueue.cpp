#include "platform/ui/UiEventQueue.h"

#include <algorithm>

namespace cvii::platform {

std::optional<QueuedMouseEvent> EventQueue::nextEvent(std::initializer_list<MouseEventType> types)
{
    const auto found = std::find_if(events_.begin(), events_.end(), [&](const QueuedMouseEvent& event) {
        return std::find(types.begin(), types.end(), event.type) != types.end();
    });
    if (found == events_.end()) {
        return std::nullopt;
    }
    QueuedMouseEvent event = *found;
    events_.erase(found);
    return event;
}

} // namespace cvii::platform
