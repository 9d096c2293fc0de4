// The looks of an attributed menu item title in a menu bar GTK built from the kit's model: each run of the title in
// the menu font or its italic form, at its size relative to the standard menu font's, in its colour role resolved
// for the menus' appearance ("labelColor" is the menu's own text colour).
#pragma once

#include <gtk/gtk.h>

#include "platform/ui/UiStyle.h"

namespace cvii::platform {

class Menu;

// Gives every label under `bar` (its menus' popovers included) that shows the text of an item of `mainMenu` with an
// attributed title that title's runs, drawn in `appearance` (Light or Dark).
void styleAttributedTitles(GtkWidget* bar, const Menu& mainMenu, Appearance appearance);

} // namespace cvii::platform
