// The kit's main menu as GTK sees it: its visible commands in menu order, each with the name of its action and its
// shortcut, a short description of everything a person could see of the menus (compared between updates so that
// an unchanged menu is not rebuilt), and the GMenu model a GtkPopoverMenuBar shows.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiAction.h"

namespace cvii::platform {

class Menu;
class MenuItem;

namespace desktop_menu {

// A visible item of a top-level menu (or of a submenu below one) that is neither a separator nor a submenu.
struct Command {
    MenuItem* item = nullptr;
    std::string action; // the action's name in its group, "item-<n>", n counting commands in menu order
    guint keyval = 0; // 0: no shortcut
    GdkModifierType modifiers = static_cast<GdkModifierType>(0);
    bool marked = false; // shows a check mark (state On or Mixed)
};

struct Outline {
    std::vector<Command> commands;
    // Titles, hidden items, separators, submenus, shortcuts and check marks, as one string.
    std::string description;
};

// The commands of `mainMenu`'s top-level menus (its items that open a submenu and are not hidden), depth first in
// menu order, and the description of the whole bar.
Outline outline(const Menu& mainMenu);

// The bar's model: one submenu per top-level menu, each menu's items in sections split at its separators (empty
// sections left out), submenus nested. Each command names "<prefix>.<action>" and shows its shortcut. A new
// reference; `commands` must be outline(mainMenu).commands.
GObjectRef<GMenu> buildModel(const Menu& mainMenu, const std::vector<Command>& commands, const std::string& prefix);

// The key and modifiers of a kit key equivalent: Command and Control as Control, Shift as Shift, Option as Alt;
// an upper-case letter adds Shift. keyval 0 for an empty key or one GTK has no key for.
std::pair<guint, GdkModifierType> shortcutFor(std::string_view key, KeyModifiers modifiers);

} // namespace desktop_menu
} // namespace cvii::platform
