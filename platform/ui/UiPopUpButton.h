// A pop-up button: a button that shows a menu of choices and keeps one selected.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/ui/UiAction.h"
#include "platform/ui/UiMenu.h"
#include "platform/ui/UiStyle.h"
#include "platform/ui/UiView.h"

namespace cvii::platform {

class PopUpButton final : public View {
public:
    explicit PopUpButton(Rect frame = Rect(), bool pullsDown = false);

    // A pull-down menu shows commands rather than a choice; a pop-up (the default) keeps a selection.
    bool pullsDown() const { return pullsDown_; }
    // The choices, in order. Their titles and other settings may be changed through the items; choices are
    // added and removed only through the button, which keeps the selection.
    const Menu& menu() const { return menu_; }
    // Adds a choice titled `title` at the end; the first choice added to an empty button becomes the selection.
    MenuItem& addItem(std::string title);
    void removeAllItems();
    std::size_t numberOfItems() const { return menu_.numberOfItems(); }

    // The index of the selected choice; nullopt when nothing is selected (no choices, or a selection cleared).
    std::optional<std::size_t> indexOfSelectedItem() const;
    MenuItem* selectedItem() const;
    // Selects the choice at `index`; an index past the end clears the selection.
    void selectItem(std::size_t index);

    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    const Target& target() const { return target_; }
    void setTarget(Target target) { target_ = target; }
    // The font of the button's title and its menu; the system font of 13 points by default.
    const Font& font() const { return font_; }
    void setFont(Font font) { font_ = font; }

private:
    bool pullsDown_;
    Font font_;
    Menu menu_;
    std::optional<std::size_t> selected_;
    std::string action_;
    Target target_;
};

} // namespace cvii::platform
