// A display attached to the machine.
#pragma once

#include <string>

#include "platform/ui/UiGeometry.h"

namespace cvii::platform {

struct Screen {
    std::string name;
    // The whole display in screen coordinates (the main screen's bottom-left corner is the origin).
    Rect frame;
    // The part windows should use: the frame less the menu bar (and a Dock, where one is kept).
    Rect visibleFrame;
    double backingScaleFactor = 1;

    friend bool operator==(const Screen&, const Screen&) = default;
};

} // namespace cvii::platform
