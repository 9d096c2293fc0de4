// The user's subtitle appearance and the "Appearance" menu that changes it: loaded from the user defaults once,
// saved on every change made through the menu, and handed to whoever listens (the player window). Every menu it
// builds targets this controller and names it as the delegate of its submenus, so their marks are read again
// before they open.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "main/player/LibrarySubtitleAppearance.h"
#include "platform/ui/UiAction.h"
#include "platform/ui/UiMenu.h"

namespace cvii::platform {
class UserDefaults;
} // namespace cvii::platform

namespace cvii::player {

// Main thread only. Lives as long as every menu it made (the player window keeps it for its own life).
class LibrarySubtitleAppearanceController final
    : public platform::ActionTarget
    , public platform::MenuDelegate {
public:
    // The represented object of every appearance item: how it changes an appearance, and whether its value is the
    // current one (none for "Restore Defaults", which is never marked).
    struct Choice {
        std::function<void(LibrarySubtitleAppearance&)> apply;
        std::function<bool(const LibrarySubtitleAppearance&)> isSelected;
    };

    static constexpr std::string_view kSelectAppearance = "selectAppearance:";

    // `defaults` must outlive the controller.
    explicit LibrarySubtitleAppearanceController(platform::UserDefaults& defaults);

    // Setting it directly neither saves nor notifies.
    const LibrarySubtitleAppearance& appearance() const { return appearance_; }
    void setAppearance(const LibrarySubtitleAppearance& appearance) { appearance_ = appearance; }

    // Called after every change made through the menu.
    std::function<void(const LibrarySubtitleAppearance&)> onChange;

    // A new "Appearance" menu marked for the current appearance: Size, Color, Opacity, Outline, a separator and
    // "Restore Defaults".
    std::unique_ptr<platform::Menu> makeMenu();

    // The action of every appearance item: applies the item's choice, saves and notifies when it changed anything.
    void selectAppearance(platform::MenuItem& item);

    // Marks every item of `menu` that knows whether it is current.
    void menuNeedsUpdate(platform::Menu& menu) override;

    bool respondsTo(std::string_view action) const override;
    void perform(std::string_view action, const platform::ActionSender& sender) override;

private:
    platform::UserDefaults& defaults_;
    LibrarySubtitleAppearance appearance_;
};

} // namespace cvii::player
