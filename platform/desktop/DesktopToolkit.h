// Starting GTK for the desktop backend.
#pragma once

#include "common/Result.h"

namespace cvii::platform {

// Starts GTK on the display the environment names (DISPLAY, WAYLAND_DISPLAY, GDK_BACKEND), once per process; later
// calls give the first call's outcome. GTK is kept from changing the process's locale: the numeric locale stays "C"
// (the player refuses to start otherwise, and numbers written for peers keep their dot). Main thread only.
//
// Once started, a display that goes away while the program runs (its X server ended or killed, its connection broken)
// ends the program at once: exit status 1 and the one sentence "The desktop UI cannot go on: the connection to the
// display <name> was lost." on standard error; no exit handler runs.
//
// Errors, domain "Desktop": code 1 when the environment names no display; code 2 when GTK cannot open it.
Status startToolkit();

} // namespace cvii::platform
