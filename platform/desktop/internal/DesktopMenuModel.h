// The kit's menus as GTK sees them: the visible commands in menu order, each with the name of its action and its
// shortcut, a short description of everything a person could see of the menus (compared between updates so that
// an unchanged menu is not rebuilt), and the GMenu model a GtkPopoverMenuBar (the main menu) or a GtkPopoverMenu
// (a pop-up button's menu) shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiAction.h"
#include "platform/ui/UiMenuItem.h"

namespace cvii::platform {

class Menu;

namespace desktop_menu {

// A visible item of a top-level menu (or of a submenu below one) that is neither a separator nor a submenu.
struct Command {
    MenuItem* item = nullptr;
    std::string action; // the action's name in its group, "item-<n>", n counting commands in menu order
    guint keyval = 0; // 0: no shortcut
    GdkModifierType modifiers = static_cast<GdkModifierType>(0);
    bool marked = false; // shows a check mark (state On or Mixed)
    ControlState state = ControlState::Off;
    // The titles from the outlined menu down to the item, through its submenus (Menu::itemAtTitlePath's path).
    std::vector<std::string> path;
};

// How an item whose state is Mixed looks: with the check mark of an item that is On (the bar: its shortcuts
// activate actions without a value), or with a dot (a pop-up's menu, which is only clicked).
enum class MixedMark {
    Check,
    Dot,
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

// One menu's commands and description, its items from index `first` on (a pull-down's title item left out),
// submenus included; the items' paths start at this menu.
Outline outlineMenu(const Menu& menu, std::size_t first);
// That menu's model, as a menu of the bar is built; `commands` must be outlineMenu(menu, first).commands.
GObjectRef<GMenu> buildMenuModel(
    const Menu& menu, std::size_t first, const std::vector<Command>& commands, const std::string& prefix);

// The action a command's item activates, named command.action: stateless for an item that is Off, a Boolean state
// (a check mark) for one that is On, and for Mixed as `mixed` says (a dot: a string state the item's target
// matches). `activated` is connected to its "activate" signal with `data`, so GTK never changes the state itself.
GObjectRef<GSimpleAction> makeAction(const Command& command, MixedMark mixed, GCallback activated, gpointer data);

// The key and modifiers of a kit key equivalent: Command and Control as Control, Shift as Shift, Option as Alt;
// an upper-case letter adds Shift. keyval 0 for an empty key or one GTK has no key for.
std::pair<guint, GdkModifierType> shortcutFor(std::string_view key, KeyModifiers modifiers);

} // namespace desktop_menu
} // namespace cvii::platform
