// Actions, their targets and senders, and keyboard modifiers: how menu items and controls reach their handlers.
//
// An action is named by a selector-like string: "terminate:", "performClose:", "showMetadata". The kit's own
// objects handle these actions:
//
//     Application  "terminate:", "hide:", "unhideAllApplications:", "arrangeInFront:"
//     Window       "performClose:" (closable windows), "performMiniaturize:" (miniaturizable windows),
//                  "performZoom:" (resizable windows)
//
// Everything else is handled by the application's own ActionTarget objects (its controllers).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <variant>

namespace cvii::platform {

class MenuItem;
class View;

enum class KeyModifier : std::uint8_t {
    Shift,
    Control,
    Option,
    Command,
};

// A set of keyboard modifiers, compared exactly when a key equivalent is matched.
class KeyModifiers {
public:
    constexpr KeyModifiers() = default; // none
    constexpr KeyModifiers(KeyModifier modifier) // NOLINT(google-explicit-constructor): one modifier is a set of one.
        : bits_(bit(modifier))
    {
    }
    constexpr KeyModifiers(std::initializer_list<KeyModifier> modifiers)
    {
        for (KeyModifier modifier : modifiers) {
            bits_ |= bit(modifier);
        }
    }

    constexpr bool includes(KeyModifier modifier) const { return (bits_ & bit(modifier)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    // This set and `modifier`.
    constexpr KeyModifiers with(KeyModifier modifier) const
    {
        KeyModifiers more = *this;
        more.bits_ |= bit(modifier);
        return more;
    }
    friend constexpr bool operator==(KeyModifiers, KeyModifiers) = default;

private:
    static constexpr std::uint8_t bit(KeyModifier modifier)
    {
        return static_cast<std::uint8_t>(1U << static_cast<unsigned>(modifier));
    }
    std::uint8_t bits_ = 0;
};

// What sent an action: nothing (a program's own call), a menu item, or a control (a view).
using ActionSender = std::variant<std::monostate, MenuItem*, View*>;

// An object that handles actions: a controller implements this for its menu items and buttons. Main thread only.
class ActionTarget {
public:
    ActionTarget() = default;
    ActionTarget(const ActionTarget&) = default;
    ActionTarget& operator=(const ActionTarget&) = default;
    virtual ~ActionTarget() = default;

    // True when perform() handles `action`. Asked before every send and when menu items are validated.
    virtual bool respondsTo(std::string_view action) const = 0;
    // Handles `action`; only called when respondsTo(action) is true.
    virtual void perform(std::string_view action, const ActionSender& sender) = 0;
};

// Where a menu item or control sends its action.
class Target {
public:
    enum class Kind {
        ResponderChain, // the first handler along the responder chain (see Application::targetForAction)
        Application, // the Application object itself
        Object, // a given ActionTarget
    };

    // No target: the responder chain decides.
    constexpr Target() = default;
    static constexpr Target responderChain() { return Target(); }
    static constexpr Target application() { return Target(Kind::Application, nullptr); }
    // `object` is not owned: it must outlive every item or control that targets it (or be replaced first).
    static constexpr Target object(ActionTarget& object) { return Target(Kind::Object, &object); }

    constexpr Kind kind() const { return kind_; }
    // The object of Kind::Object; nullptr otherwise.
    constexpr ActionTarget* object() const { return object_; }

    friend constexpr bool operator==(const Target&, const Target&) = default;

private:
    constexpr Target(Kind kind, ActionTarget* object)
        : kind_(kind)
        , object_(object)
    {
    }

    Kind kind_ = Kind::ResponderChain;
    ActionTarget* object_ = nullptr;
};

} // namespace cvii::platform
