/*
 * Keeps the ordered items of a menu and finds them by position, title, path or key equivalent.
 * Insertions funnel through insertItem, which sets the item's back link to its menu; removeItem
 * clears it again. Those links, together with the one from a submenu to its opening item, let a
 * retitled item climb to the topmost menu's observer. Lookups return borrowed pointers, valid only
 * while the item lives.
 */
#include "platform/ui/UiMenu.h"

#include <algorithm>

namespace cvii::platform {

Menu::Menu(std::string title)
    : title_(std::move(title))
{
}

Menu::~Menu() = default;

std::unique_ptr<Menu> Menu::copy() const
{
    auto copied = std::make_unique<Menu>(title_);
    copied->autoenablesItems_ = autoenablesItems_;
    copied->delegate_ = delegate_;
    for (const auto& item : items_) {
        // Adding through addItem points each copied item at the new menu. The title observer and
        // the supermenu link are left unset, so changes to the copy don't reach the original's
        // observer.
        copied->addItem(item->copy());
    }
    return copied;
}

MenuItem* Menu::itemAtTitlePath(const std::vector<std::string>& titles) const
{
    const Menu* menu = this;
    MenuItem* found = nullptr;
    for (const std::string& title : titles) {
        if (menu == nullptr) {
            return nullptr;
        }
        // Cleared at each level, so a title that matches nothing here can't return the item found
        // one level up.
        found = nullptr;
        for (const auto& item : menu->items_) {
            if (!item->isSeparator() && !item->isHidden() && item->title() == title) {
                found = item.get();
                break;
            }
        }
        if (found == nullptr) {
            return nullptr;
        }
        // May be null for a plain command. That fails the path only if another title follows, so a
        // path can end on an item without a submenu.
        menu = found->submenu();
    }
    return found;
}

MenuItem& Menu::addItem(std::unique_ptr<MenuItem> item)
{
    return insertItem(std::move(item), items_.size());
}

MenuItem& Menu::addItem(std::string title, std::string action, std::string keyEquivalent)
{
    return addItem(std::make_unique<MenuItem>(std::move(title), std::move(action), std::move(keyEquivalent)));
}

MenuItem& Menu::addSeparator()
{
    return addItem(MenuItem::separator());
}

MenuItem& Menu::insertItem(std::unique_ptr<MenuItem> item, std::size_t index)
{
    item->menu_ = this;
    // Clamped to the end: with 3 items, index 7 inserts at position 3.
    const auto at = items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size()));
    return **items_.insert(at, std::move(item));
}

std::unique_ptr<MenuItem> Menu::removeItem(std::size_t index)
{
    if (index >= items_.size()) {
        return nullptr;
    }
    auto item = std::move(items_[index]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    item->menu_ = nullptr;
    return item;
}

void Menu::removeAllItems()
{
    items_.clear();
}

std::vector<MenuItem*> Menu::items() const
{
    // A snapshot: adding or removing items later doesn't disturb a loop over it, but a pointer
    // dangles once its item is destroyed.
    std::vector<MenuItem*> items;
    items.reserve(items_.size());
    for (const auto& item : items_) {
        items.push_back(item.get());
    }
    return items;
}

MenuItem* Menu::itemAt(std::size_t index) const
{
    return index < items_.size() ? items_[index].get() : nullptr;
}

// Unlike itemAtTitlePath, this also finds hidden items, and it doesn't search submenus.
MenuItem* Menu::itemWithTitle(std::string_view title) const
{
    for (const auto& item : items_) {
        if (!item->isSeparator() && item->title() == title) {
            return item.get();
        }
    }
    return nullptr;
}

std::optional<std::size_t> Menu::indexOf(const MenuItem& item) const
{
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].get() == &item) {
            return i;
        }
    }
    return std::nullopt;
}

MenuItem* Menu::itemForKeyEquivalent(std::string_view key, KeyModifiers modifiers) const
{
    // Items without a key equivalent store an empty string, so an empty key would otherwise match
    // one of them.
    if (key.empty()) {
        return nullptr;
    }
    for (const auto& item : items_) {
        // Skipping a hidden item also skips its whole submenu.
        if (item->isSeparator() || item->isHidden()) {
            continue;
        }
        if (item->keyEquivalent() == key && item->keyEquivalentModifierMask() == modifiers) {
            return item.get();
        }
        if (const Menu* submenu = item->submenu()) {
            if (MenuItem* found = submenu->itemForKeyEquivalent(key, modifiers)) {
                return found;
            }
        }
    }
    return nullptr;
}

MenuItem* menuItemAtPath(const Menu* menu, const std::vector<std::string>& titles, HiddenItems hidden)
{
    const auto namedBy = [hidden](const MenuItem& item, const std::string& title) {
        return !item.isSeparator() && (hidden == HiddenItems::Included || !item.isHidden()) &&
            (item.title() == title || item.shownTitle() == title ||
             (item.submenu() != nullptr && item.submenu()->title() == title));
    };
    MenuItem* item = nullptr;
    for (const std::string& title : titles) {
        if (menu == nullptr) {
            return nullptr;
        }
        item = nullptr;
        // Menu order decides, not the kind of name: if the first item is titled "A" but shows "B"
        // and the second is titled "B", the step "B" picks the first.
        for (MenuItem* candidate : menu->items()) {
            if (namedBy(*candidate, title)) {
                item = candidate;
                break;
            }
        }
        if (item == nullptr) {
            return nullptr;
        }
        menu = item->submenu();
    }
    return item;
}

} // namespace cvii::platform
