/*
 * Offers the subtitle appearance as a menu and carries a pick through to storage. Each value item
 * holds a Choice: a function that changes an appearance and one that tells whether the item is
 * ticked. A pick arrives at perform, which passes the item to selectAppearance; there the change
 * is applied to a copy, compared, kept, marked, saved and announced, in that order. The controller
 * holds the current appearance and reads it from the defaults once, at construction.
 */
#include "main/player/LibrarySubtitleAppearanceController.h"

#include <string>
#include <utility>

#include "platform/system/UserDefaults.h"
#include "platform/ui/UiMenuItem.h"

namespace cvii::player {

namespace {

using Appearance = LibrarySubtitleAppearance;

const LibrarySubtitleAppearanceController::Choice* choiceOf(const platform::MenuItem& item)
{
    // The pointer form of any_cast gives null, rather than throwing, for an item whose object is
    // empty or of another type.
    return std::any_cast<LibrarySubtitleAppearanceController::Choice>(&item.representedObject());
}

void markFrom(platform::Menu& menu, const Appearance& appearance)
{
    for (platform::MenuItem* item : menu.items()) {
        const auto* choice = choiceOf(*item);
        // Restore Defaults has no isSelected, so its state is left alone.
        if (choice != nullptr && choice->isSelected) {
            item->setState(choice->isSelected(appearance) ? platform::ControlState::On : platform::ControlState::Off);
        }
    }
}

// A submenu of one field: an item per value, in the field's order, each setting the field to its value.
template <class Value, std::size_t N, class Title>
void addFieldMenu(
    platform::Menu& top,
    LibrarySubtitleAppearanceController& controller,
    std::string title,
    const std::array<Value, N>& values,
    Value Appearance::* field,
    Title titleOf)
{
    // The title is copied here because it is needed again below, where it is moved into the parent
    // item.
    auto submenu = std::make_unique<platform::Menu>(title);
    submenu->setDelegate(&controller);
    for (const Value value : values) {
        auto item = std::make_unique<platform::MenuItem>(
            titleOf(value), std::string(LibrarySubtitleAppearanceController::kSelectAppearance));
        item->setKeyEquivalentModifierMask({});
        item->setTarget(platform::Target::object(controller));
        // Both functions capture the member pointer and the value by copy, so they stay valid
        // after this call returns.
        item->setRepresentedObject(LibrarySubtitleAppearanceController::Choice{
            [field, value](Appearance& appearance) { appearance.*field = value; },
            [field, value](const Appearance& appearance) {
                return appearance.*field == value;
            }});
        submenu->addItem(std::move(item));
    }
    auto& parent = top.addItem(std::make_unique<platform::MenuItem>(std::move(title)));
    parent.setKeyEquivalentModifierMask({});
    parent.setSubmenu(std::move(submenu));
}

} // namespace

// Keeps a reference to `defaults` for later saves, so the defaults must outlive the controller.
LibrarySubtitleAppearanceController::LibrarySubtitleAppearanceController(platform::UserDefaults& defaults)
    : defaults_(defaults)
    , appearance_(Appearance::load(defaults))
{
}

std::unique_ptr<platform::Menu> LibrarySubtitleAppearanceController::makeMenu()
{
    auto menu = std::make_unique<platform::Menu>("Appearance");
    addFieldMenu(*menu, *this, "Size", Appearance::kSizes, &Appearance::size, [](Appearance::Size size) {
        return std::string(Appearance::title(size));
    });
    addFieldMenu(*menu, *this, "Color", Appearance::kColors, &Appearance::color, [](Appearance::Color color) {
        return std::string(Appearance::rawValue(color));
    });
    addFieldMenu(
        *menu, *this, "Opacity", Appearance::kOpacities, &Appearance::opacity, [](Appearance::Opacity opacity) {
            return std::to_string(Appearance::rawValue(opacity)) + "%";
        });
    addFieldMenu(*menu, *this, "Outline", Appearance::kEdges, &Appearance::edge, [](Appearance::Edge edge) {
        return std::string(Appearance::rawValue(edge));
    });
    menu->addSeparator();
    auto restore = std::make_unique<platform::MenuItem>("Restore Defaults", std::string(kSelectAppearance));
    restore->setKeyEquivalentModifierMask({});
    restore->setTarget(platform::Target::object(*this));
    restore->setRepresentedObject(Choice{[](Appearance& appearance) { appearance = Appearance{}; }, nullptr});
    menu->addItem(std::move(restore));
    // Sets the first ticks now, so the submenus are right before any menuNeedsUpdate call.
    for (platform::MenuItem* item : menu->items()) {
        if (item->submenu() != nullptr) {
            markFrom(*item->submenu(), appearance_);
        }
    }
    return menu;
}

void LibrarySubtitleAppearanceController::menuNeedsUpdate(platform::Menu& menu)
{
    markFrom(menu, appearance_);
}

void LibrarySubtitleAppearanceController::selectAppearance(platform::MenuItem& item)
{
    const Choice* choice = choiceOf(item);
    if (choice == nullptr || !choice->apply) {
        return;
    }
    Appearance candidate = appearance_;
    choice->apply(candidate);
    // Picking the value already set ends here, with no write and no call to the listener.
    if (candidate == appearance_) {
        return;
    }
    appearance_ = candidate;
    // Marks the item's own menu alone. For Restore Defaults that is the top menu, which has no
    // ticks; the submenus catch up in menuNeedsUpdate.
    if (item.menu() != nullptr) {
        markFrom(*item.menu(), appearance_);
    }
    appearance_.save(defaults_);
    if (onChange) {
        // A copy: the listener may change the appearance again.
        auto listener = onChange;
        listener(appearance_);
    }
}

bool LibrarySubtitleAppearanceController::respondsTo(std::string_view action) const
{
    return action == kSelectAppearance;
}

void LibrarySubtitleAppearanceController::perform(std::string_view action, const platform::ActionSender& sender)
{
    if (action != kSelectAppearance) {
        return;
    }
    // Two checks: the sender may hold another kind of object, or a menu item pointer that is null.
    if (const auto* item = std::get_if<platform::MenuItem*>(&sender); item != nullptr && *item != nullptr) {
        selectAppearance(**item);
    }
}

} // namespace cvii::player
