/*
 * Turns the kit's menus into GMenu models in two passes over the same items. The first writes a
 * flat list of commands and a description string that changes with the visible titles, separators,
 * shortcuts and marks. The second builds the GMenu and takes the commands from that list in order,
 * so both passes must skip the same items and start at the same index. Each command also yields
 * one action, which has to be made with the same mark style as its model: checks for the main
 * menu, dots for other menus.
 */
#include "platform/desktop/internal/DesktopMenuModel.h"

#include <cstddef>
#include <utility>

#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"

namespace cvii::platform::desktop_menu {

namespace {

// The text an item shows in its menu; a submenu item without a title of its own shows its submenu's.
std::string labelOf(const MenuItem& item)
{
    std::string label = item.shownTitle();
    if (label.empty() && item.submenu() != nullptr) {
        label = item.submenu()->title();
    }
    return label;
}

// A top-level menu's title in the bar: its submenu's title, as the bar of the kit's journal names it.
std::string barLabelOf(const MenuItem& item)
{
    // The caller must have checked that the item has a submenu. The order is the reverse of
    // labelOf(): the submenu's title wins and the item's own is the fallback.
    const std::string& title = item.submenu()->title();
    return title.empty() ? item.shownTitle() : title;
}

// GTK's menus read an underscore as a mnemonic mark: a title's own underscores are doubled.
std::string withoutMnemonics(const std::string& label)
{
    // "save_as" becomes "save__as", which GTK shows as "save_as" with no letter underlined.
    std::string escaped;
    escaped.reserve(label.size());
    for (const char c : label) {
        escaped += c;
        if (c == '_') {
            escaped += '_';
        }
    }
    return escaped;
}

void describeText(std::string& description, const std::string& text)
{
    // The byte count keeps a title that contains the description's own marks from passing for
    // structure: "a|b" is written 3:a|b, which cannot be read as two items around a separator.
    description += std::to_string(text.size());
    description += ':';
    description += text;
}

// Adds the visible commands of `menu`'s items from `first` on to `outline`, describing every visible item; `path`
// holds the titles leading to `menu`.
void outlineItems(const Menu& menu, std::size_t first, std::vector<std::string>& path, Outline& outline)
{
    outline.description += '{';
    const std::vector<MenuItem*> items = menu.items();
    for (std::size_t index = first; index < items.size(); ++index) {
        MenuItem* item = items[index];
        if (item->isHidden()) {
            continue;
        }
        if (item->isSeparator()) {
            outline.description += '|';
            continue;
        }
        describeText(outline.description, labelOf(*item));
        // The path takes the item's own title, without labelOf()'s fallback, so an untitled
        // submenu item adds an empty step. Both ways out of this step pop it again, leaving `path`
        // as the caller had it.
        path.push_back(item->title());
        if (const Menu* submenu = item->submenu()) {
            outlineItems(*submenu, 0, path, outline);
            path.pop_back();
            continue;
        }
        Command command;
        command.item = item;
        // Numbered by position in the whole list, so names stay unique across submenus: the third
        // command is item-2 however deep it lies.
        command.action = "item-" + std::to_string(outline.commands.size());
        std::tie(command.keyval, command.modifiers) =
            shortcutFor(item->keyEquivalent(), item->keyEquivalentModifierMask());
        command.state = item->state();
        command.marked = command.state != ControlState::Off;
        command.path = path;
        path.pop_back();
        // An unmarked item with key "q" and Command adds k113m4-; after its title: 113 is the
        // keyval of q and 4 the Control mask. Whether the item is enabled is not described.
        outline.description += 'k' + std::to_string(command.keyval) + 'm' + std::to_string(command.modifiers);
        outline.description += command.state == ControlState::On ? "+;" : command.marked ? "~;" : "-;";
        outline.commands.push_back(std::move(command));
    }
    outline.description += '}';
}

constexpr const char* kMixedTarget = "mixed";

struct ModelStyle {
    std::string prefix;
    MixedMark mixed = MixedMark::Check;
};

// The caller owns the returned item. A mixed item in the Dot style carries a string target, which
// GTK compares with the action's state to draw a radio dot; the others have no target and take
// their check from a boolean state.
GMenuItem* commandItem(const MenuItem& item, const Command& command, const ModelStyle& style)
{
    const std::string detailed = style.prefix + "." + command.action;
    GMenuItem* entry = g_menu_item_new(withoutMnemonics(labelOf(item)).c_str(), nullptr);
    if (command.state == ControlState::Mixed && style.mixed == MixedMark::Dot) {
        g_menu_item_set_action_and_target_value(entry, detailed.c_str(), g_variant_new_string(kMixedTarget));
    } else {
        g_menu_item_set_action_and_target_value(entry, detailed.c_str(), nullptr);
    }
    if (command.keyval != 0) {
        gchar* accel = gtk_accelerator_name(command.keyval, command.modifiers);
        g_menu_item_set_attribute(entry, "accel", "s", accel);
        g_free(accel);
    }
    return entry;
}

// Fills `model` with the sections of `menu`'s items from `first` on; `next` is the index in `commands` of the
// first command among them.
void buildMenu(
    GMenu* model,
    const Menu& menu,
    std::size_t first,
    const std::vector<Command>& commands,
    std::size_t& next,
    const ModelStyle& style)
{
    auto section = GObjectRef<GMenu>::adopt(g_menu_new());
    // GTK draws the lines between sections, so a separator only ends the current one. Empty
    // sections are dropped, so separators at the start, at the end or in a row leave no stray
    // line.
    const auto closeSection = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
            g_menu_append_section(model, nullptr, G_MENU_MODEL(section.get()));
        }
        section = GObjectRef<GMenu>::adopt(g_menu_new());
    };
    const std::vector<MenuItem*> items = menu.items();
    for (std::size_t index = first; index < items.size(); ++index) {
        MenuItem* item = items[index];
        if (item->isHidden()) {
            continue;
        }
        if (item->isSeparator()) {
            closeSection();
            continue;
        }
        if (const Menu* submenu = item->submenu()) {
            const auto nested = GObjectRef<GMenu>::adopt(g_menu_new());
            // `next` is shared with the nested call, which uses up the submenu's commands before
            // the following siblings, the same depth-first order as in outlineItems().
            buildMenu(nested.get(), *submenu, 0, commands, next, style);
            g_menu_append_submenu(section.get(), withoutMnemonics(labelOf(*item)).c_str(), G_MENU_MODEL(nested.get()));
            continue;
        }
        // `next` moves on only at a match, so a command whose item never turns up holds back all
        // later ones instead of giving them another item's action.
        if (next >= commands.size() || commands[next].item != item) {
            continue; // not the outline of this menu: nothing to name
        }
        const auto entry = GObjectRef<GMenuItem>::adopt(commandItem(*item, commands[next++], style));
        g_menu_append_item(section.get(), entry.get());
    }
    closeSection();
}

} // namespace

Outline outline(const Menu& mainMenu)
{
    Outline result;
    for (const MenuItem* top : mainMenu.items()) {
        if (top->isHidden() || top->submenu() == nullptr) {
            continue;
        }
        describeText(result.description, barLabelOf(*top));
        // Paths in the bar start with the title the bar shows, so that title, not the top item's
        // own, leads to a command.
        std::vector<std::string> path{barLabelOf(*top)};
        outlineItems(*top->submenu(), 0, path, result);
    }
    return result;
}

GObjectRef<GMenu> buildModel(const Menu& mainMenu, const std::vector<Command>& commands, const std::string& prefix)
{
    auto bar = GObjectRef<GMenu>::adopt(g_menu_new());
    std::size_t next = 0;
    const ModelStyle style{prefix, MixedMark::Check};
    for (const MenuItem* top : mainMenu.items()) {
        if (top->isHidden() || top->submenu() == nullptr) {
            continue;
        }
        const auto menu = GObjectRef<GMenu>::adopt(g_menu_new());
        buildMenu(menu.get(), *top->submenu(), 0, commands, next, style);
        g_menu_append_submenu(bar.get(), withoutMnemonics(barLabelOf(*top)).c_str(), G_MENU_MODEL(menu.get()));
    }
    return bar;
}

// There is no top-level title here, so paths start with the item's own. buildMenuModel() needs the
// same `first`, or items and commands do not line up.
Outline outlineMenu(const Menu& menu, std::size_t first)
{
    Outline result;
    std::vector<std::string> path;
    outlineItems(menu, first, path, result);
    return result;
}

GObjectRef<GMenu> buildMenuModel(
    const Menu& menu, std::size_t first, const std::vector<Command>& commands, const std::string& prefix)
{
    auto model = GObjectRef<GMenu>::adopt(g_menu_new());
    std::size_t next = 0;
    buildMenu(model.get(), menu, first, commands, next, ModelStyle{prefix, MixedMark::Dot});
    return model;
}

// An unmarked command gets an action without a state, so its item is drawn plain. `data` is not
// owned and must outlive the connection.
GObjectRef<GSimpleAction> makeAction(const Command& command, MixedMark mixed, GCallback activated, gpointer data)
{
    const char* name = command.action.c_str();
    GSimpleAction* made = nullptr;
    if (command.state == ControlState::Mixed && mixed == MixedMark::Dot) {
        made = g_simple_action_new_stateful(name, G_VARIANT_TYPE_STRING, g_variant_new_string(kMixedTarget));
    } else if (command.state != ControlState::Off) {
        made = g_simple_action_new_stateful(name, nullptr, g_variant_new_boolean(TRUE));
    } else {
        made = g_simple_action_new(name, nullptr);
    }
    // With a handler connected, GIO does not toggle a boolean state on activation, so a click
    // alone leaves the mark as it is.
    g_signal_connect(made, "activate", activated, data);
    return GObjectRef<GSimpleAction>::adopt(made);
}

// Only the first character of `key` counts. Keyval 0 means no shortcut, and commandItem() then
// leaves out the accelerator.
std::pair<guint, GdkModifierType> shortcutFor(std::string_view key, KeyModifiers modifiers)
{
    // This check has to come first: g_utf8_get_char() does not validate, and a cut-off sequence
    // could make it read past the end.
    if (key.empty() || !g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr)) {
        return {0, static_cast<GdkModifierType>(0)};
    }
    gunichar character = g_utf8_get_char(key.data());
    unsigned mask = 0;
    // An uppercase letter means Shift with its lowercase key: "Z" with Command gives z with
    // Control and Shift, mask 5.
    if (g_unichar_isupper(character)) {
        character = g_unichar_tolower(character);
        mask |= GDK_SHIFT_MASK;
    }
    // A control character or function-key code names no key GTK can match here.
    const guint keyval = g_unichar_isprint(character) ? gdk_unicode_to_keyval(character) : 0;
    if (keyval == 0) {
        return {0, static_cast<GdkModifierType>(0)};
    }
    // Both become Control, so items that differ only in Command against Control get the same
    // shortcut.
    if (modifiers.includes(KeyModifier::Command) || modifiers.includes(KeyModifier::Control)) {
        mask |= GDK_CONTROL_MASK;
    }
    if (modifiers.includes(KeyModifier::Shift)) {
        mask |= GDK_SHIFT_MASK;
    }
    if (modifiers.includes(KeyModifier::Option)) {
        mask |= GDK_ALT_MASK;
    }
    return {keyval, static_cast<GdkModifierType>(mask)};
}

} // namespace cvii::platform::desktop_menu
