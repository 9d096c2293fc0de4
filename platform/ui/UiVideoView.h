// A view that shows moving pictures: the player's and the camera's screens. The headless kit keeps it as a plain
// view; a drawing backend fills it with the picture of its video source, or black while it has none.
#pragma once

#include "platform/ui/UiView.h"

namespace cvii::platform {

// Takes keys (the player's shortcuts) when its window makes it the first responder.
class VideoView : public View {
public:
    using View::View;

    bool acceptsFirstResponder() const override { return true; }
};

} // namespace cvii::platform
