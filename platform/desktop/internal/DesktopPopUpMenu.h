// A pop-up button's menu on the desktop: a popover menu under the button showing the kit's menu as it is when it
// opens (a pull-down's title item left out): separators as lines, hidden items left out, disabled items greyed,
// submenus opening inside the popover, an item that is On checked and one that is Mixed dotted, a pop-up's selected
// choice checked. Activating an item only posts the kit's trackMenu with the titles that lead to it, submenus
// included; a popover closed without a choice posts trackMenu with no title (the menu opened and closed, nothing
// chosen). While the popover is open the kit knows the menu is open on the screen (PopUpButton::menuOpenedOnScreen),
// so what keeps itself up while a menu is used (the player's control strip) stays. GTK's handlers never call the
// kit themselves.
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
