#include "platform/ui/UiPopUpButton.h"

#include <utility>

#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiKitJournal.h"
#include "platform/ui/UiMenuTracking.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

namespace {

// Whether `menu` is `root` or a submenu below it.
bool reaches(const Menu& root, const Menu* menu)
{
    if (&root == menu) {
        return true;
    }
    for (const MenuItem* item : root.items()) {
        if (item->submenu() != nullptr && reaches(*item->submenu(), menu)) {
            return true;
        }
    }
    return false;
}

// Whether `item` stands in `root` or in a submenu below it.
bool holds(const Menu& root, const MenuItem* item)
{
    for (const MenuItem* candidate : root.items()) {
        if (candidate == item || (candidate->submenu() != nullptr && holds(*candidate->submenu(), item))) {
            return true;
        }
    }
    return false;
}

// Lets the menu's delegate update it and know it opens.
void openMenu(Menu& menu)
{
    if (MenuDelegate* delegate = menu.delegate()) {
        delegate->menuNeedsUpdate(menu);
        delegate->menuWillOpen(menu);
    }
}

// The visible item of `menu` titled `title`, not the title item of a pull-down's top menu.
MenuItem* itemTitled(Menu& menu, const std::string& title, bool skipTitleItem)
{
    for (MenuItem* candidate : menu.items()) {
        const bool titleItem = skipTitleItem && candidate == menu.itemAt(0);
        if (!titleItem && !candidate->isSeparator() && !candidate->isHidden() && candidate->title() == title) {
            return candidate;
        }
    }
    return nullptr;
}

// Follows `titles` from `opened` down its submenus, opening each submenu on the way (`open` gets them, `opened`
// first); answers the item the last title names, or nullptr when the path breaks off.
MenuItem* followTitles(Menu& opened, const std::vector<std::string>& titles, bool pullsDown, std::vector<Menu*>& open)
{
    for (std::size_t depth = 0; depth < titles.size(); ++depth) {
        if (!reaches(opened, open.back())) {
            return nullptr; // a delegate took the submenu away while it opened
        }
        MenuItem* item = itemTitled(*open.back(), titles[depth], pullsDown && depth == 0);
        if (item == nullptr) {
            return nullptr;
        }
        if (depth + 1 == titles.size()) {
            return item;
        }
        Menu* submenu = item->submenu();
        if (submenu == nullptr) {
            return nullptr;
        }
        open.push_back(submenu);
        openMenu(*submenu);
    }
    return nullptr;
}

// Tells the delegates of the menus still under `opened` that they closed, innermost first.
void closeMenus(const Menu& opened, const std::vector<Menu*>& open)
{
    for (auto menu = open.rbegin(); menu != open.rend(); ++menu) {
        if (!reaches(opened, *menu)) {
            continue;
        }
        if (MenuDelegate* delegate = (*menu)->delegate()) {
            delegate->menuDidClose(**menu);
        }
    }
}

} // namespace

PopUpButton::PopUpButton(Rect frame, bool pullsDown)
    : View(frame)
    , pullsDown_(pullsDown)
    , menu_(std::make_unique<Menu>())
{
    watchShownTitles();
}

PopUpButton::~PopUpButton()
{
    menuClosedOnScreen();
}

// A retitled item may be the one the button shows.
void PopUpButton::watchShownTitles()
{
    menu_->setTitleObserver([this](const MenuItem& /*item*/) { lookChanged(); });
}

void PopUpButton::setMenu(std::unique_ptr<Menu> menu)
{
    hasMenu_ = menu != nullptr;
    if (trackingMenu_ || onScreen_ != nullptr) {
        // The menu being tracked (or open on the screen) stays alive until it closes.
        retiredMenus_.push_back(std::move(menu_));
    }
    menu_ = hasMenu_ ? std::move(menu) : std::make_unique<Menu>();
    watchShownTitles();
    selected_.reset();
    if (menu_->numberOfItems() > 0) {
        selected_ = 0;
    }
    lookChanged();
}

MenuItem& PopUpButton::addItem(std::string title)
{
    MenuItem& item = menu_->addItem(std::move(title), std::string());
    item.setKeyEquivalentModifierMask(KeyModifiers());
    hasMenu_ = true;
    if (menu_->numberOfItems() == 1) {
        changeLook(selected_, std::optional<std::size_t>(0));
    }
    lookChanged(); // a pull-down shows its first item
    return item;
}

void PopUpButton::removeAllItems()
{
    menu_->removeAllItems();
    selected_.reset();
    lookChanged();
}

std::optional<std::size_t> PopUpButton::indexOfSelectedItem() const
{
    return selected_;
}

MenuItem* PopUpButton::selectedItem() const
{
    return selected_ ? menu_->itemAt(*selected_) : nullptr;
}

void PopUpButton::selectItem(std::size_t index)
{
    changeLook(selected_, index < menu_->numberOfItems() ? std::optional<std::size_t>(index) : std::nullopt);
}

std::string PopUpButton::titleOfShownItem() const
{
    const MenuItem* shown = pullsDown_ ? menu_->itemAt(0) : selectedItem();
    return shown != nullptr ? shown->title() : std::string();
}

bool PopUpButton::trackMenu(const std::vector<std::string>& titles)
{
    Window* owner = window();
    if (!enabled_ || owner == nullptr || isHiddenOrHasHiddenAncestor() || !hasMenu_ || menu_->numberOfItems() == 0) {
        return false;
    }
    UiKit& kit = owner->kit();
    // The delegates and observers may replace the menu or its items: the menu opened stays alive until it is
    // closed (setMenu keeps it), and every menu and item is looked up again before it is used.
    Menu& opened = *menu_;
    trackingMenu_ = true;
    const std::string identifier = this->identifier();

    kit.menuTracking().postBegan(opened);
    recordMenuTracking(kit.journal(), opened, identifier, true);

    std::vector<Menu*> open{&opened};
    openMenu(opened);
    MenuItem* chosen = followTitles(opened, titles, pullsDown_, open);
    closeMenus(opened, open);
    kit.menuTracking().postEnded(opened);
    recordMenuTracking(kit.journal(), opened, identifier, false);

    // Only an item still in the installed menu is performed.
    const bool stillInstalled = menu_.get() == &opened && chosen != nullptr && holds(opened, chosen);
    trackingMenu_ = false;
    if (onScreen_ == nullptr) {
        retiredMenus_.clear();
    }
    if (!stillInstalled || !chosen->isEnabled() || chosen->submenu() != nullptr) {
        return false;
    }
    if (!pullsDown_ && chosen->menu() == &opened) {
        if (const auto index = opened.indexOf(*chosen)) {
            changeLook(selected_, index);
        }
    }
    // The item's own action, else a pop-up's.
    if (!chosen->action().empty()) {
        recordMenuItem(kit.journal(), *chosen);
        kit.application().sendAction(chosen->action(), chosen->target(), ActionSender(chosen));
    } else if (!pullsDown_ && !action_.empty()) {
        kit.application().sendAction(action_, target_, ActionSender(static_cast<View*>(this)));
    }
    return true;
}

void PopUpButton::menuOpenedOnScreen()
{
    Window* owner = window();
    if (onScreen_ != nullptr || owner == nullptr || !hasMenu_) {
        return;
    }
    onScreen_ = menu_.get();
    onScreenKit_ = &owner->kit();
    onScreenKit_->menuTracking().postBegan(*onScreen_);
}

void PopUpButton::menuClosedOnScreen()
{
    if (onScreen_ == nullptr) {
        return;
    }
    Menu& closed = *std::exchange(onScreen_, nullptr);
    onScreenKit_->menuTracking().postEnded(closed);
    onScreenKit_ = nullptr;
    if (!trackingMenu_) {
        retiredMenus_.clear();
    }
}

} // namespace cvii::platform
