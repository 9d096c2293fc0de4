// One entry of a menu: a command with a title, an action, a key equivalent and a target, a separator, or the
// entry that opens a submenu.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/UiAction.h"

namespace cvii::platform {

class Menu;

// The point size of the standard menu font.
inline constexpr double kMenuFontPointSize = 14;

// One run of an attributed title: its text in the menu font, or its italic form, at a point size, in a colour
// named by its role ("labelColor", "secondaryLabelColor", ...).
struct TextRun {
    std::string text;
    bool italic = false;
    double pointSize = kMenuFontPointSize;
    std::string colorRole = "labelColor";

    friend bool operator==(const TextRun&, const TextRun&) = default;
};
using AttributedTitle = std::vector<TextRun>;

enum class ControlState {
    Off,
    On,
    Mixed,
};

// Main thread only. Owned by the Menu it was added to (or by whoever made it until then); its address stays the
// same for its whole life, so a controller may keep a pointer to an item of a menu it keeps.
class MenuItem {
public:
    // A command. `keyEquivalent` is the character typed with the modifiers (empty for none): "q", "?", ",".
    // The modifiers default to Command alone; the target to the responder chain.
    explicit MenuItem(std::string title, std::string action = {}, std::string keyEquivalent = {});
    // A separator: no title, no action, never enabled.
    static std::unique_ptr<MenuItem> separator();

    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;
    ~MenuItem();

    bool isSeparator() const { return separator_; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    // The styled title shown in place of the title while it is set.
    const std::optional<AttributedTitle>& attributedTitle() const { return attributedTitle_; }
    void setAttributedTitle(std::optional<AttributedTitle> title);
    // The text the item shows: the attributed title's runs joined, else the title.
    std::string shownTitle() const;
    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
    KeyModifiers keyEquivalentModifierMask() const { return modifiers_; }
    void setKeyEquivalentModifierMask(KeyModifiers modifiers) { modifiers_ = modifiers; }
    const Target& target() const { return target_; }
    void setTarget(Target target) { target_ = target; }

    // The item's own switch. With automatic enabling (Menu::autoenablesItems) an item is also disabled while no
    // handler for its action is found: see Application::isItemEnabled().
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    std::int64_t tag() const { return tag_; }
    void setTag(std::int64_t tag) { tag_ = tag; }
    ControlState state() const { return state_; }
    void setState(ControlState state) { state_ = state; }
    // Any value the owner attaches (a track, an option); the kit never reads it.
    const std::any& representedObject() const { return representedObject_; }
    void setRepresentedObject(std::any value) { representedObject_ = std::move(value); }

    // A copy of the item (its submenu copied too, see Menu::copy) in no menu.
    std::unique_ptr<MenuItem> copy() const;

    // The submenu this item opens; nullptr when it has none. The item owns it; its supermenu is the item's menu.
    Menu* submenu() const { return submenu_.get(); }
    Menu& setSubmenu(std::unique_ptr<Menu> submenu);
    // The menu holding this item; nullptr before it is added.
    Menu* menu() const { return menu_; }

private:
    friend class Menu;

    // Tells the menu bar's observer, when this item's menu belongs to one, that the shown text has changed.
    void shownTitleChanged(const std::string& before);

    std::string title_;
    std::optional<AttributedTitle> attributedTitle_;
    std::string action_;
    std::string keyEquivalent_;
    KeyModifiers modifiers_ = KeyModifier::Command;
    Target target_;
    bool separator_ = false;
    bool enabled_ = true;
    bool hidden_ = false;
    std::int64_t tag_ = 0;
    ControlState state_ = ControlState::Off;
    std::any representedObject_;
    std::unique_ptr<Menu> submenu_;
    Menu* menu_ = nullptr;
};

} // namespace cvii::platform
