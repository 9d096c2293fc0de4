// The application's main menu as a menu bar at the top of each application window (GTK 4 has no global bar).
//
// The kit's main menu becomes a GMenu model shown by a GtkPopoverMenuBar: each top-level menu a submenu of the
// bar, each menu's items in sections split at its separators, submenus nested, hidden items left out. Every
// command is an action of one action group (prefix "mainmenu") inserted on each attached window; activating it
// only posts the kit item's click to the main queue (GTK's handler never calls kit code itself), and the posted
// task performs the item as the kit performs a clicked item (Application::performMenuItem: validated again, the
// journal line, the action sent). The kit's key equivalents become the window's shortcuts, Command as Control
// (Ctrl+Q quits, Ctrl+W closes), Shift as Shift and Option as Alt, each activating the same action. An action is
// enabled while the kit would let the item be chosen (Application::isItemEnabled, automatic enabling included);
// an item whose state is On or Mixed shows a check mark (GTK's menus have no mixed mark).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace cvii::platform {

class Application;
class MainQueue;

// Main thread only. GTK must have been started. The application last given to update() must outlive the bar, or
// at least every run of the main queue after the bar's last activation.
class DesktopMenuBar {
public:
    // The action group's prefix in the windows: "mainmenu.item-<n>".
    static constexpr const char* kActionPrefix = "mainmenu";

    explicit DesktopMenuBar(MainQueue& mainQueue);
    DesktopMenuBar(const DesktopMenuBar&) = delete;
    DesktopMenuBar& operator=(const DesktopMenuBar&) = delete;
    ~DesktopMenuBar();

    // Puts a menu bar at the start of `top` (a vertical box in `window`), the action group on `window` and the
    // menu's shortcuts on `window`. A window attached again is first detached. A window destroyed without detach()
    // is forgotten.
    void attach(GtkWindow* window, GtkBox* top);
    // Removes what attach() added; harmless for a window never attached.
    void detach(GtkWindow* window);
    // Brings every attached bar, the actions and the shortcuts up to date with `application`'s main menu (none:
    // the bars are hidden and there are no shortcuts). Rebuilds the model only when something a person could see
    // has changed (titles, hidden items, separators, submenus, key equivalents, check marks); otherwise it only
    // sets the actions' enabled states, so it may run after every turn of the loop.
    void update(Application& application);
    // Clicks the item named by `titles` (top-level menu down; an item is named by its title, its shown title or
    // its submenu's title) as a person would: brings the bar up to date with the application last given to
    // update(), then activates the item's action through the first attached window (or the action group itself
    // when no window is attached). False, and nothing posted, when no enabled, visible command has that path.
    bool click(const std::vector<std::string>& titles);

    // The actions the bars show, for tests: enabled states and check marks as a person sees them.
    GActionGroup* actions() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace cvii::platform
