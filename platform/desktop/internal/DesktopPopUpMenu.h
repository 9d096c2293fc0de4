// A pop-up button's menu on the desktop: a popover under the button listing its choices (separators as lines,
// disabled items greyed). Picking a choice is the kit's trackMenu with that choice's title; dismissing the popover
// is trackMenu with no title (the menu opened and closed, nothing chosen). Both are posted to the main queue.
//
// The button's own widget opens it, wherever the widget is (a window's views, a sheet, an alert's accessory): a
// left press on it, or Space or an arrow key while it has the keyboard focus (it takes the focus by Tab). The
// opening is a main-queue task; it opens nothing when the button has gone, is disabled or its window takes no
// input while another window runs modally.
#pragma once

#include <memory>

#include <gtk/gtk.h>

namespace cvii::platform {

class MainQueue;
class View;

// Gives `widget`, the view widget of the pop-up button `popUp` (held weakly), its press and keys; once per widget.
// Main thread only.
void attachPopUpMenu(MainQueue& mainQueue, GtkWidget* widget, const std::shared_ptr<View>& popUp);

} // namespace cvii::platform
