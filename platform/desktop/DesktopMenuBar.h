// The application's main menu as a menu bar at the top of each application window (GTK 4 has no global bar).
//
// The kit's main menu becomes a GMenu model shown by a GtkPopoverMenuBar; each item is an action whose activation
// posts the kit item's action to the main queue (GTK's handler never calls kit code itself). The kit's key
// equivalents become the window's shortcuts, Command as Control (Ctrl+Q quits, Ctrl+W closes). Titles, enabled and
// checked states, separators and submenus follow the kit's menu at every update().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace cvii::platform {

class MainQueue;
class Menu;

// Main thread only. GTK must have been started.
class DesktopMenuBar {
public:
    explicit DesktopMenuBar(MainQueue& mainQueue);
    DesktopMenuBar(const DesktopMenuBar&) = delete;
    DesktopMenuBar& operator=(const DesktopMenuBar&) = delete;
    ~DesktopMenuBar();

    // Puts a menu bar at the start of `top` (a vertical box in `window`) and the menu's shortcuts on `window`.
    void attach(GtkWindow* window, GtkBox* top);
    // Removes what attach() added; harmless for a window never attached.
    void detach(GtkWindow* window);
    // Brings every attached bar and the shortcuts up to date with `mainMenu` (null: no menu bar). Cheap when
    // nothing a person could see has changed, so it may run after every turn of the loop.
    void update(const Menu* mainMenu);
    // Clicks the item named by `titles` (top-level menu down) as a person would, through the bar's own action;
    // false when no enabled item has that path.
    bool click(const std::vector<std::string>& titles);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace cvii::platform
