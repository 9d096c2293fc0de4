// The menu bar, built once at launch. The controller's own commands target the controller, "Quit Corvane II"
// targets the application object itself, and the standard editing and window commands have no target, so that
// the responder chain (the key window's text, the window, the application) answers them.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "main/shell/AppDelegate.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiMenuItem.h"

namespace cvii::shell {

namespace fs = std::filesystem;

namespace {

using platform::KeyModifier;
using platform::Menu;
using platform::MenuItem;
using platform::Target;

// Adds a top-level item to `bar` whose submenu has the same title, and returns that submenu.
Menu& addMenu(Menu& bar, std::string_view title)
{
    MenuItem& item = bar.addItem(std::make_unique<MenuItem>(std::string(title)));
    return item.setSubmenu(std::make_unique<Menu>(std::string(title)));
}

// A standard command: no target, so the responder chain answers it.
MenuItem& addStandard(Menu& menu, std::string_view title, std::string_view action, std::string_view key = {})
{
    return menu.addItem(std::string(title), std::string(action), std::string(key));
}

// One of the controller's commands, sent to the controller itself.
MenuItem& addCommand(
    Menu& menu,
    platform::ActionTarget& controller,
    std::string_view title,
    std::string_view action,
    std::string_view key = {})
{
    MenuItem& item = menu.addItem(std::string(title), std::string(action), std::string(key));
    item.setTarget(Target::object(controller));
    return item;
}

// The bundle's resources hold the notices of the bundled open-source components in one of two places.
bool hasNoticesFolder(const platform::Bundle& bundle)
{
    if (bundle.resourcePath.empty()) {
        return false;
    }
    std::error_code error;
    return fs::is_directory(bundle.resourcePath / "Open Source Notices", error) ||
        fs::is_directory(bundle.resourcePath / "First Launch" / "Third Party Notices", error);
}

void addApplicationMenu(Menu& bar, platform::ActionTarget& controller)
{
    Menu& menu = addMenu(bar, "Corvane II");
    addCommand(menu, controller, "About", "about");
    menu.addSeparator();
    addCommand(menu, controller, "Settings…", "preferences", ",");
    menu.addSeparator();
    addStandard(menu, "Hide Corvane II", "hide:", "h");
    addStandard(menu, "Show All", "unhideAllApplications:");
    menu.addSeparator();
    // Sent to the application object itself, so no window or view along the responder chain can take it.
    addStandard(menu, "Quit Corvane II", "terminate:", "q").setTarget(Target::application());
}

void addFileMenu(Menu& bar, platform::ActionTarget& controller)
{
    Menu& menu = addMenu(bar, "File");
    MenuItem& folders = menu.addItem(std::make_unique<MenuItem>("Show Library Folders"));
    Menu& submenu = folders.setSubmenu(std::make_unique<Menu>("Show Library Folders"));
    addCommand(submenu, controller, "Movies", "openMovies");
    addCommand(submenu, controller, "TV Shows", "openTV");
    addCommand(submenu, controller, "Music", "openMusic");
    addCommand(submenu, controller, "Movie Extras", "openExtras");
    addCommand(submenu, controller, "Temporary Disc Rips", "openStaging");
    menu.addSeparator();
    addCommand(menu, controller, "Library & Metadata…", "showMetadata");
    menu.addSeparator();
    addStandard(menu, "Close Window", "performClose:", "w");
}

void addEditMenu(Menu& bar)
{
    Menu& menu = addMenu(bar, "Edit");
    addStandard(menu, "Undo", "undo:", "z");
    addStandard(menu, "Cut", "cut:", "x");
    addStandard(menu, "Copy", "copy:", "c");
    addStandard(menu, "Paste", "paste:", "v");
    addStandard(menu, "Select All", "selectAll:", "a");
    MenuItem& redo = menu.insertItem(std::make_unique<MenuItem>("Redo", "redo:", "z"), 1);
    redo.setKeyEquivalentModifierMask({KeyModifier::Shift, KeyModifier::Command});
}

void addCorvaneMenu(Menu& bar, platform::ActionTarget& controller, bool freshInstallation)
{
    Menu& menu = addMenu(bar, "Corvane");
    addCommand(menu, controller, "Open / Close Tray", "toggleTray");
    addCommand(menu, controller, "Pause / Resume New Discs", "togglePause");
    menu.addSeparator();
    addCommand(menu, controller, "Capture & Automation Settings…", "settings");
    addCommand(menu, controller, "Compression Settings…", "showCompression");
    menu.addSeparator();
    // A fresh installation runs only the current engine: there is no other version to switch to.
    if (!freshInstallation) {
        addCommand(menu, controller, "Use Version II", "useV2");
        addCommand(menu, controller, "Restore Version I", "useV1");
    }
}

void addLibraryMenu(Menu& bar, platform::ActionTarget& controller)
{
    Menu& menu = addMenu(bar, "Library");
    addCommand(menu, controller, "Movies…", "browseMovies");
    addCommand(menu, controller, "TV Shows…", "browseTV");
    menu.addSeparator();
    addCommand(menu, controller, "Collection Assistant…", "showCollectionAssistant");
    addCommand(menu, controller, "Wishlist…", "showWishlist");
}

void addViewMenu(Menu& bar, platform::ActionTarget& controller)
{
    Menu& menu = addMenu(bar, "View");
    addCommand(menu, controller, "Capture & Filing", "showDashboard");
    menu.addSeparator();
    addCommand(menu, controller, "Refresh View", "refresh", "r");
    menu.addSeparator();
    addCommand(menu, controller, "Job History & Reviews", "showHistory");
    addCommand(menu, controller, "Awaiting Decryption", "showDecryption");
    addCommand(menu, controller, "Saved Encrypted Backups", "showBackups");
}

Menu& addWindowMenu(Menu& bar)
{
    Menu& menu = addMenu(bar, "Window");
    addStandard(menu, "Minimize", "performMiniaturize:", "m");
    addStandard(menu, "Zoom", "performZoom:");
    menu.addSeparator();
    addStandard(menu, "Bring All to Front", "arrangeInFront:");
    return menu;
}

void addHelpMenu(Menu& bar, platform::ActionTarget& controller, bool withNotices)
{
    Menu& menu = addMenu(bar, "Help");
    addCommand(menu, controller, "Corvane II Help…", "showHelp", "?");
    addCommand(menu, controller, "Setup Guide…", "setupGuide");
    addCommand(menu, controller, "Help & Support", "openSupport");
    addCommand(menu, controller, "Privacy", "openPrivacy");
    addCommand(menu, controller, "Keyboard & Command Bar…", "showShortcuts", "/");
    if (withNotices) {
        addCommand(menu, controller, "Open Source Notices…", "openSourceNotices");
    }
}

} // namespace

void AppDelegate::buildMenus()
{
    auto bar = std::make_unique<Menu>();
    addApplicationMenu(*bar, *this);
    addFileMenu(*bar, *this);
    addEditMenu(*bar);
    addCorvaneMenu(*bar, *this, runtime_.freshInstallation);
    addLibraryMenu(*bar, *this);
    addViewMenu(*bar, *this);
    Menu& windowMenu = addWindowMenu(*bar);
    addHelpMenu(*bar, *this, hasNoticesFolder(bundle_));
    platform::Application& application = kit_.application();
    application.setMainMenu(std::move(bar));
    application.setWindowsMenu(&windowMenu);
}

} // namespace cvii::shell
