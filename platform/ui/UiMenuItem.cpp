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
    item->modifiers_ = KeyModifiers();
    return item;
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
