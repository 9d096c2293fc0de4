// A push button (also the buttons of an alert).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UiAction.h"
#include "platform/ui/UiImage.h"
#include "platform/ui/UiMenuItem.h"
#include "platform/ui/UiView.h"

namespace cvii::platform {

enum class BezelStyle {
    Push, // the ordinary rounded push button
    Recessed,
    Inline,
    SmallSquare,
    TexturedRounded,
};

// Key equivalents of buttons: Return and Escape.
inline constexpr std::string_view kReturnKey = "\r";
inline constexpr std::string_view kEscapeKey = "\x1b";

class Button final : public View {
public:
    explicit Button(std::string title = {})
        : title_(std::move(title))
    {
    }
    // A push button sending `action` to `target`.
    static std::shared_ptr<Button> make(std::string title, std::string action, Target target)
    {
        auto button = std::make_shared<Button>(std::move(title));
        button->setAction(std::move(action));
        button->setTarget(target);
        return button;
    }

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { changeLook(title_, std::move(title)); }
    const std::optional<Image>& image() const { return image_; }
    void setImage(std::optional<Image> image) { changeLook(image_, std::move(image)); }
    BezelStyle bezelStyle() const { return bezelStyle_; }
    void setBezelStyle(BezelStyle style) { changeLook(bezelStyle_, style); }
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered) { changeLook(bordered_, bordered); }
    // The key that clicks the button ("\r", "\x1b", a character; empty for none), with `modifiers` (default none).
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { changeLook(keyEquivalent_, std::move(key)); }
    KeyModifiers keyEquivalentModifierMask() const { return modifiers_; }
    void setKeyEquivalentModifierMask(KeyModifiers modifiers) { modifiers_ = modifiers; }
    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    const Target& target() const { return target_; }
    void setTarget(Target target) { target_ = target; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { changeLook(enabled_, enabled); }
    std::int64_t tag() const { return tag_; }
    void setTag(std::int64_t tag) { tag_ = tag; }
    ControlState state() const { return state_; }
    void setState(ControlState state) { changeLook(state_, state); }

    // Clicks the button as a person would: when it is enabled, not hidden (itself or an ancestor) and in a
    // window, its action is sent to its target through its window's application (Application::sendAction) with
    // the button as sender. Returns whether a handler took the action.
    bool performClick();

protected:
    AccessibilityRole defaultAccessibilityRole() const override { return AccessibilityRole::Button; }

private:
    std::string title_;
    std::optional<Image> image_;
    BezelStyle bezelStyle_ = BezelStyle::Push;
    bool bordered_ = true;
    std::string keyEquivalent_;
    KeyModifiers modifiers_;
    std::string action_;
    Target target_;
    bool enabled_ = true;
    std::int64_t tag_ = 0;
    ControlState state_ = ControlState::Off;
};

} // namespace cvii::platform
