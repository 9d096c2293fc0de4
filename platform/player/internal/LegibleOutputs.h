// The legible outputs attached to a player: who receives subtitle text, and whether any of them keeps the player
// from drawing subtitles itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/player/MediaSubscription.h"

namespace cvii::platform::internal {

class LegibleOutputs {
public:
    // `onSuppression` is called with true when the first suppressing output arrives and with false when the last
    // one goes.
    explicit LegibleOutputs(std::function<void(bool suppressed)> onSuppression);

    MediaSubscription add(bool suppressesPlayerRendering, std::function<void(const std::string& cue)> callback);
    // The shown text became `text` (empty: nothing is shown any more). Equal text in a row is one cue.
    void show(const std::string& text);
    bool suppressed() const;

private:
    struct State {
        SubscriberList<std::string> outputs;
        int suppressing = 0;
        std::function<void(bool)> onSuppression;
        std::string shown;
    };
    std::shared_ptr<State> state_;
};

} // namespace cvii::platform::internal
