/*
 * Holds one menu entry's state, copies it, and reports changes of its visible text. Both title
 * setters take the shown text before the change and pass it to shownTitleChanged, which compares
 * and notifies only on a real difference. The notification climbs the links kept by Menu and
 * setSubmenu.
 */
#include "platform/ui/UiMenuItem.h"

#include "platform/ui/UiMenu.h"

namespace cvii::platform {

MenuItem::MenuItem(std::string title, std::string action, std::string keyEquivalent)
    : title_(std::move(title))
    , action_(std::move(action))
    , keyEquivalent_(std::move(keyEquivalent))
{
}

MenuItem::~MenuItem() = default;

std::unique_ptr<MenuItem> MenuItem::separator()
{
    auto item = std::make_unique<MenuItem>(std::string());
    item->separator_ = true;
    item->enabled_ = false;
    // Clears the Command modifier that a new item starts with.
    item->modifiers_ = KeyModifiers();
    return item;
}

std::unique_ptr<MenuItem> MenuItem::copy() const
{
    auto copied = std::make_unique<MenuItem>(title_, action_, keyEquivalent_);
    copied->attributedTitle_ = attributedTitle_;
    copied->modifiers_ = modifiers_;
    copied->target_ = target_;
    copied->separator_ = separator_;
    copied->enabled_ = enabled_;
    copied->hidden_ = hidden_;
    copied->tag_ = tag_;
    copied->state_ = state_;
    copied->representedObject_ = representedObject_;
    if (submenu_) {
        // setSubmenu links the copied submenu to the copied item, while the copied item's own menu
        // stays null until it is added somewhere.
        copied->setSubmenu(submenu_->copy());
    }
    return copied;
}

void MenuItem::setTitle(std::string title)
{
    const auto before = shownTitle();
    title_ = std::move(title);
    shownTitleChanged(before);
}

void MenuItem::setAttributedTitle(std::optional<AttributedTitle> title)
{
    const auto before = shownTitle();
    attributedTitle_ = std::move(title);
    shownTitleChanged(before);
}

std::string MenuItem::shownTitle() const
{
    if (!attributedTitle_) {
        return title_;
    }
    std::string shown;
    for (const auto& run : *attributedTitle_) {
        shown += run.text;
    }
    return shown;
}

void MenuItem::shownTitleChanged(const std::string& before)
{
    // A new plain title under an unchanged attributed title leaves the shown text as it was, so
    // nobody is told.
    if (shownTitle() == before) {
        return;
    }
    const Menu* root = menu_;
    // Climbs from menu to opening item to that item's menu. An item in a submenu of a top-level
    // menu takes two steps to reach the menu bar; an observer set on a menu in between isn't
    // called.
    while (root != nullptr && root->supermenuItem_ != nullptr) {
        root = root->supermenuItem_->menu_;
    }
    if (root != nullptr && root->titleObserver_) {
        root->titleObserver_(*this);
    }
}

Menu& MenuItem::setSubmenu(std::unique_ptr<Menu> submenu)
{
    if (submenu_) {
        submenu_->supermenuItem_ = nullptr;
    }
    submenu_ = std::move(submenu);
    if (submenu_) {
        submenu_->supermenuItem_ = this;
    }
    return *submenu_;
}

} // namespace cvii::platform
