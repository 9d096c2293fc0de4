// The display's monitors as the kit's screens.
#pragma once

#include <vector>

#include "platform/ui/UiScreen.h"

namespace cvii::platform {

// GDK's monitors of the default display, the main one (X's primary monitor, else the first) first, named "Main",
// "Screen 2", ... as the headless backend names its screens. Rectangles are in the kit's coordinates (y up from
// the main screen's bottom edge); the visible frame is the monitor's work area (the whole monitor where the
// window manager names none: GTK 4's menu bars are inside the windows). A default 1920 x 1080 main screen when
// the display has no monitor. GTK must have been started.
std::vector<Screen> desktopScreens();

} // namespace cvii::platform
