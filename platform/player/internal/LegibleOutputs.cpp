/*
 * Hands subtitle text to its subscribers and counts those that want the player's own drawing off.
 * List, count and last text share one State, which a subscription holds only weakly, so it may end
 * after this object has gone.
 */
#include "platform/player/internal/LegibleOutputs.h"

#include <utility>

namespace cvii::platform::internal {

LegibleOutputs::LegibleOutputs(std::function<void(bool suppressed)> onSuppression)
    : state_(std::make_shared<State>())
{
    state_->onSuppression = std::move(onSuppression);
}

MediaSubscription LegibleOutputs::add(
    bool suppressesPlayerRendering, std::function<void(const std::string& cue)> callback)
{
    auto inner = std::make_shared<MediaSubscription>(state_->outputs.add(std::move(callback)));
    // Only the step from 0 to 1 is reported; a second suppressing output makes it 2 silently.
    if (suppressesPlayerRendering && state_->suppressing++ == 0) {
        state_->onSuppression(true);
    }
    return MediaSubscription([inner, weak = std::weak_ptr<State>(state_), suppressesPlayerRendering] {
        inner->reset();
        const auto state = weak.lock();
        if (state && suppressesPlayerRendering && --state->suppressing == 0) {
            state->onSuppression(false);
        }
    });
}

void LegibleOutputs::show(const std::string& text)
{
    if (text == state_->shown) {
        return;
    }
    // Stored before notifying, so a callback that shows the same text again returns at once.
    state_->shown = text;
    // The list may lose its owner inside a callback; the copy keeps it alive.
    const auto state = state_;
    state->outputs.notify(text);
}

bool LegibleOutputs::suppressed() const
{
    return state_->suppressing > 0;
}

} // namespace cvii::platform::internal
