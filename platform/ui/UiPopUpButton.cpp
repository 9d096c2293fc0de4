#include "platform/ui/UiPopUpButton.h"

namespace cvii::platform {

PopUpButton::PopUpButton(Rect frame, bool pullsDown)
    : View(frame)
    , pullsDown_(pullsDown)
{
}

MenuItem& PopUpButton::addItem(std::string title)
{
    MenuItem& item = menu_.addItem(std::move(title), std::string());
    item.setKeyEquivalentModifierMask(KeyModifiers());
    if (menu_.numberOfItems() == 1) {
        selected_ = 0;
    }
    return item;
}

void PopUpButton::removeAllItems()
{
    menu_.removeAllItems();
    selected_.reset();
}

std::optional<std::size_t> PopUpButton::indexOfSelectedItem() const
{
    return selected_;
}

MenuItem* PopUpButton::selectedItem() const
{
    return selected_ ? menu_.itemAt(*selected_) : nullptr;
}

void PopUpButton::selectItem(std::size_t index)
{
    if (index < menu_.numberOfItems()) {
        selected_ = index;
    } else {
        selected_.reset();
    }
}

} // namespace cvii::platform
