// What the X server knows of a GTK window, read with xdotool as a person's tools would.
#pragma once

#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace cvii::platform::test_desktop {

// The window's X id; 0 before it is realised.
unsigned long xWindowId(GtkWindow* window);
// The window's name on the X server (xdotool getwindowname); "<xdotool failed>" when it cannot be read.
std::string xWindowName(GtkWindow* window);
// Runs xdotool with `arguments` and waits for it; true when it exits with status 0.
bool xdotool(const std::vector<std::string>& arguments);

} // namespace cvii::platform::test_desktop
