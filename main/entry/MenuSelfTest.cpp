/*
 * Builds the controller's real menu bar and checks it by inspecting the items, without triggering
 * any command. The Quit item is checked first, and that check also establishes that a menu bar
 * exists, which the route checks rely on. The first failing group writes its message and gives 1.
 */
#include "main/entry/MenuSelfTest.h"

#include <algorithm>
#include <functional>
#include <ostream>
#include <string_view>
#include <vector>

#include "main/shell/AppDelegate.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"

namespace cvii::entry {

namespace {

using platform::KeyModifier;
using platform::Menu;
using platform::MenuItem;

// The items of the top-level menu titled `title`; none when the menu is missing.
std::vector<MenuItem*> itemsOf(const Menu& bar, std::string_view title)
{
    // The title compared is that of the submenu, not of the item that opens it, and items without
    // a submenu are passed over. The first match wins.
    for (const MenuItem* top : bar.items()) {
        if (const Menu* submenu = top->submenu(); submenu != nullptr && submenu->title() == title) {
            return submenu->items();
        }
    }
    return {};
}

// A missing or empty menu gives false. A required item then fails the check, but a condition that
// an item be absent is met.
bool anyItem(const Menu& bar, std::string_view menu, const std::function<bool(const MenuItem&)>& holds)
{
    const std::vector<MenuItem*> items = itemsOf(bar, menu);
    return std::any_of(items.begin(), items.end(), [&](const MenuItem* item) { return holds(*item); });
}

// The returned predicate holds a view of `action`, not a copy, so the text must outlive it; the
// callers pass string literals.
auto sends(std::string_view action)
{
    return [action](const MenuItem& item) {
        return item.action() == action;
    };
}

bool quitTargetsTheApplication(const platform::Application& application)
{
    // The bar, its first item and that item's submenu may each be null, and any of these gives
    // false.
    const Menu* bar = application.mainMenu();
    const MenuItem* first = bar == nullptr ? nullptr : bar->itemAt(0);
    if (first == nullptr || first->submenu() == nullptr) {
        return false;
    }
    const std::vector<MenuItem*> items = first->submenu()->items();
    // Looks for the key rather than the title, so a wrongly titled Quit item is still found and
    // then fails the title comparison below.
    const auto quit =
        std::find_if(items.begin(), items.end(), [](const MenuItem* item) { return item->keyEquivalent() == "q"; });
    if (quit == items.end()) {
        return false;
    }
    // Two forms of target are accepted: the dedicated application kind, or an object target that
    // points to this very application.
    const platform::Target& target = (*quit)->target();
    const bool toApplication = target.kind() == platform::Target::Kind::Application ||
        (target.kind() == platform::Target::Kind::Object && target.object() == &application);
    return (*quit)->title() == "Quit Corvane II" && toApplication && (*quit)->action() == "terminate:";
}

// Some conditions demand an item and two forbid one: Library must not offer "browseDuplicates",
// and Help must not offer "about". Each action is looked for only in the menu named, so a command
// moved to another menu fails.
bool routesHold(const Menu& bar)
{
    const platform::KeyModifiers commandShift{KeyModifier::Command, KeyModifier::Shift};
    return anyItem(bar, "File", sends("showMetadata")) &&
        anyItem(
               bar,
               "File",
               [](const MenuItem& item) { return item.keyEquivalent() == "w" && item.action() == "performClose:"; }) &&
        anyItem(
               bar,
               "Edit",
               [&](const MenuItem& item) {
                   // The whole modifier mask is compared, so Redo with Command alone, or with a
                   // further modifier, does not pass.
                   return item.title() == "Redo" && item.keyEquivalentModifierMask() == commandShift;
               }) &&
        anyItem(bar, "Library", sends("showCollectionAssistant")) && anyItem(bar, "Library", sends("showWishlist")) &&
        anyItem(bar, "View", sends("showDecryption")) && anyItem(bar, "Help", sends("showHelp")) &&
        !anyItem(bar, "Library", sends("browseDuplicates")) &&
        anyItem(
               bar,
               "Help",
               [](const MenuItem& item) { return item.action() == "showShortcuts" && item.keyEquivalent() == "/"; }) &&
        !anyItem(bar, "Help", sends("about"));
}

} // namespace

int runMenuSelfTest(const shell::ShellServices& services, Streams& streams)
{
    platform::UiKit& kit = services.kit;
    shell::AppDelegate controller(services);
    controller.buildMenus();
    // Checked while the controller is still alive, since the items target it.
    const int status = checkMenuBar(kit.application(), streams);
    // The menu's commands target the controller, which ends here.
    kit.application().setMainMenu(nullptr);
    return status;
}

int checkMenuBar(const platform::Application& application, Streams& streams)
{
    if (!quitTargetsTheApplication(application)) {
        streams.err << "The Quit menu must target the application directly.\n" << std::flush;
        return 1;
    }
    // The menu bar cannot be null here, because quitTargetsTheApplication answers false without
    // one.
    if (!routesHold(*application.mainMenu())) {
        streams.err << "Native menus must preserve standard shortcuts and route each command to its intended screen.\n"
                    << std::flush;
        return 1;
    }
    streams.out << "Native Quit menu has the full app name and directly targets the application.\n" << std::flush;
    return 0;
}

} // namespace cvii::entry
