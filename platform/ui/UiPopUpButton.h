// A pop-up button: a button that shows a menu of choices and keeps one selected, or, pulling down, a menu of
// commands under a fixed title (its first item).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UiAction.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiStyle.h"
#include "platform/ui/UiView.h"

namespace cvii::platform {

class UiKit;

class PopUpButton final : public View {
public:
    explicit PopUpButton(Rect frame = Rect(), bool pullsDown = false);
    ~PopUpButton() override;
    PopUpButton(const PopUpButton&) = delete;
    PopUpButton& operator=(const PopUpButton&) = delete;

    // A pull-down menu shows commands rather than a choice; a pop-up (the default) keeps a selection.
    bool pullsDown() const { return pullsDown_; }
    // The choices, in order (an empty menu while none is installed). Their titles and other settings may be
    // changed through the items; choices are added and removed only through the button, which keeps the
    // selection.
    const Menu& menu() const { return *menu_; }
    // Whether a menu is installed: a new button has its own empty one; setMenu(nullptr) removes it.
    bool hasMenu() const { return hasMenu_; }
    // Installs `menu` (nullptr: none) and selects its first item, when it has one.
    void setMenu(std::unique_ptr<Menu> menu);
    // Adds a choice titled `title` at the end; the first choice added to an empty button becomes the selection.
    MenuItem& addItem(std::string title);
    void removeAllItems();
    std::size_t numberOfItems() const { return menu_->numberOfItems(); }

    // The index of the selected choice; nullopt when nothing is selected (no choices, or a selection cleared).
    std::optional<std::size_t> indexOfSelectedItem() const;
    MenuItem* selectedItem() const;
    // Selects the choice at `index`; an index past the end clears the selection.
    void selectItem(std::size_t index);
    // The text the button shows: a pull-down's first item's title, else the selected item's; empty for none.
    std::string titleOfShownItem() const;

    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    const Target& target() const { return target_; }
    void setTarget(Target target) { target_ = target; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { changeLook(enabled_, enabled); }
    ControlSize controlSize() const { return controlSize_; }
    void setControlSize(ControlSize size) { changeLook(controlSize_, size); }
    // The font of the button's title and its menu; the system font of 13 points by default.
    const Font& font() const { return font_; }
    void setFont(Font font) { changeLook(font_, font); }

    // Opens the menu as a person would and closes it again, choosing the item that `titles` leads to (see
    // Menu::itemAtTitlePath; a pull-down's title item is never chosen) or, with an empty path, nothing.
    // Nothing happens (false) while the button is disabled, hidden, outside a window or without a menu with
    // items. Otherwise, in order: the menu-tracking observers hear "began"; the menu's delegate, then that of
    // each submenu along the path, is asked menuNeedsUpdate and told menuWillOpen; the item is looked up; the
    // submenus along the path, then the menu, are told menuDidClose by their delegates; the observers hear
    // "ended". Then a chosen item that is enabled, not a submenu's parent and still in the installed menu is
    // performed: a pop-up selects it when it stands in the top menu; the item's action is sent (sender the item)
    // or, for a pop-up item without one, the button's (sender the button). Returns whether an item was chosen
    // and performed.
    bool trackMenu(const std::vector<std::string>& titles);

    // A display whose menus stay open between a person's clicks (the desktop) shows the menu on the screen before
    // the choice is tracked: menuOpenedOnScreen() lets the menu-tracking observers hear "began" for the installed
    // menu (nothing while one is already open, or outside a window), and menuClosedOnScreen() lets them hear
    // "ended" for that same menu (nothing while none is open); trackMenu() runs between or after, as usual. The
    // opened menu stays alive until it is closed, also when another is installed meanwhile (or the button goes:
    // then the observers hear "ended" first).
    void menuOpenedOnScreen();
    void menuClosedOnScreen();

protected:
    AccessibilityRole defaultAccessibilityRole() const override { return AccessibilityRole::PopUpButton; }

private:
    void watchShownTitles();

    bool pullsDown_;
    Font font_;
    std::unique_ptr<Menu> menu_;
    bool hasMenu_ = true;
    bool trackingMenu_ = false;
    Menu* onScreen_ = nullptr; // the menu opened on the screen, until it closes
    UiKit* onScreenKit_ = nullptr; // the kit whose observers heard it open
    std::vector<std::unique_ptr<Menu>> retiredMenus_;
    std::optional<std::size_t> selected_;
    std::string action_;
    Target target_;
    bool enabled_ = true;
    ControlSize controlSize_ = ControlSize::Regular;
};

} // namespace cvii::platform
