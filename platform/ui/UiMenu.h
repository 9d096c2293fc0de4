// A menu: an ordered list of items, some of which open submenus. The main menu (the menu bar) is a Menu whose
// items each open one top-level menu.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/UiAction.h"
#include "platform/ui/UiMenuItem.h"

namespace cvii::platform {

class Menu;

// Told about a menu as it opens and closes (a controller that fills or marks a submenu lazily). Not owned by the
// menu; it must outlive the menus that name it, or be unset first.
class MenuDelegate {
public:
    MenuDelegate() = default;
    MenuDelegate(const MenuDelegate&) = default;
    MenuDelegate& operator=(const MenuDelegate&) = default;
    virtual ~MenuDelegate() = default;

    // Just before the menu opens: bring its items up to date.
    virtual void menuNeedsUpdate(Menu& /*menu*/) {}
    virtual void menuWillOpen(Menu& /*menu*/) {}
    virtual void menuDidClose(Menu& /*menu*/) {}
};

// Main thread only. Owns its items (and through them their submenus).
class Menu {
public:
    explicit Menu(std::string title = {});
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;
    ~Menu();

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

    // Whether items are also disabled while no handler for their action is found (default true).
    bool autoenablesItems() const { return autoenablesItems_; }
    void setAutoenablesItems(bool autoenables) { autoenablesItems_ = autoenables; }

    MenuDelegate* delegate() const { return delegate_; }
    void setDelegate(MenuDelegate* delegate) { delegate_ = delegate; }

    // A deep copy: title, automatic enabling and delegate, and every item with its title, attributed title,
    // action, key equivalent and modifiers, target, switches, tag, mark and represented object, each submenu
    // copied the same way. The copy is in no menu and has no title observer.
    std::unique_ptr<Menu> copy() const;

    // Adds `item` at the end and returns it.
    MenuItem& addItem(std::unique_ptr<MenuItem> item);
    // Adds a command at the end (modifiers Command, target the responder chain) and returns it.
    MenuItem& addItem(std::string title, std::string action, std::string keyEquivalent = {});
    MenuItem& addSeparator();
    // Inserts `item` so that it is at `index` (an index past the end adds it at the end) and returns it.
    MenuItem& insertItem(std::unique_ptr<MenuItem> item, std::size_t index);
    // Takes the item at `index` out of the menu; nullptr when there is none.
    std::unique_ptr<MenuItem> removeItem(std::size_t index);
    void removeAllItems();

    std::size_t numberOfItems() const { return items_.size(); }
    // The items in order.
    std::vector<MenuItem*> items() const;
    // The item at `index`; nullptr when there is none.
    MenuItem* itemAt(std::size_t index) const;
    // The first item titled exactly `title`; nullptr when there is none.
    MenuItem* itemWithTitle(std::string_view title) const;
    // The item reached through `titles`: the first title names an item of this menu, each further one an item of
    // the previous item's submenu; nullptr when a title names nothing (hidden items and separators never match)
    // or the path is empty.
    MenuItem* itemAtTitlePath(const std::vector<std::string>& titles) const;
    std::optional<std::size_t> indexOf(const MenuItem& item) const;
    // The item whose submenu this is; nullptr for a menu that is not a submenu.
    MenuItem* supermenuItem() const { return supermenuItem_; }

    // The first item, depth first in menu order (a submenu is searched where its item stands), that is not a
    // separator, not hidden, and has exactly this key equivalent and modifier set; nullptr when none has.
    MenuItem* itemForKeyEquivalent(std::string_view key, KeyModifiers modifiers) const;

    // Called with an item of this menu or of a submenu below it whenever the text the item shows changes. The
    // application sets it on its main menu once the menu is installed.
    void setTitleObserver(std::function<void(const MenuItem&)> observer) { titleObserver_ = std::move(observer); }

private:
    friend class MenuItem;

    std::function<void(const MenuItem&)> titleObserver_;
    std::string title_;
    bool autoenablesItems_ = true;
    MenuDelegate* delegate_ = nullptr;
    std::vector<std::unique_ptr<MenuItem>> items_;
    MenuItem* supermenuItem_ = nullptr;
};

enum class HiddenItems {
    Included,
    Skipped,
};

// The item `titles` names from `menu` down: each step is the first item whose title, shown title or submenu's
// title is that step's (never a separator; a hidden item only with HiddenItems::Included). nullptr when a step
// names nothing or an earlier step has no submenu.
MenuItem* menuItemAtPath(const Menu* menu, const std::vector<std::string>& titles, HiddenItems hidden);

} // namespace cvii::platform
