// What the X server knows of a GTK window, read with xdotool as a person's tools would.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

namespace cvii::platform::test_desktop {

// The window's X id; 0 before it is realised.
unsigned long xWindowId(GtkWindow* window);
// The window's name on the X server (xdotool getwindowname); "<xdotool failed>" when it cannot be read.
std::string xWindowName(GtkWindow* window);
// The centre of `widget` (in a shown window) on the X screen, in whole pixels; {-1, -1} when it has no place.
std::pair<int, int> screenCentre(GtkWidget* widget);
// A point of `widget`'s own coordinates on the X screen.
std::pair<int, int> screenPoint(GtkWidget* widget, double x, double y);
// Runs xdotool with `arguments` and waits for it; true when it exits with status 0.
bool xdotool(const std::vector<std::string>& arguments);

} // namespace cvii::platform::test_desktop
