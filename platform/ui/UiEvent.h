// Input events: a mouse, key or scroll event as a window receives it before its normal dispatch.
#pragma once

#include <cstdint>

#include "platform/ui/UiAction.h"
#include "platform/ui/UiGeometry.h"

namespace cvii::platform {

// The kind of an input event. The numbers are the desktop's own event type numbers, so that a recorded or scripted
// event keeps its meaning.
enum class EventType : std::uint8_t {
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    RightMouseUp = 4,
    MouseMoved = 5,
    LeftMouseDragged = 6,
    RightMouseDragged = 7,
    MouseEntered = 8,
    MouseExited = 9,
    KeyDown = 10,
    KeyUp = 11,
    FlagsChanged = 12,
    ScrollWheel = 22,
    OtherMouseDown = 25,
    OtherMouseUp = 26,
    OtherMouseDragged = 27,
};

// Hardware key codes the kit's users test for.
namespace key_code {
inline constexpr std::uint16_t kSpace = 49;
inline constexpr std::uint16_t kHome = 115;
inline constexpr std::uint16_t kEnd = 119;
inline constexpr std::uint16_t kLeftArrow = 123;
inline constexpr std::uint16_t kRightArrow = 124;
} // namespace key_code

// One input event. Value type.
struct InputEvent {
    EventType type = EventType::MouseMoved;
    std::uint16_t keyCode = 0; // key events only
    KeyModifiers modifiers;
    bool isRepeat = false; // a key held down sends repeats
    Point locationInWindow; // in the window's content coordinates

    bool isKeyDown() const { return type == EventType::KeyDown; }
    bool isMouseDown() const
    {
        return type == EventType::LeftMouseDown || type == EventType::RightMouseDown ||
            type == EventType::OtherMouseDown;
    }

    static InputEvent keyDown(std::uint16_t code, KeyModifiers modifiers = {}, bool repeat = false)
    {
        return InputEvent{EventType::KeyDown, code, modifiers, repeat, {}};
    }
    static InputEvent mouse(EventType type, Point locationInWindow)
    {
        return InputEvent{type, 0, {}, false, locationInWindow};
    }
};

// What assistive technologies are switched on. Both off unless a test or a backend says otherwise.
struct AccessibilityStatus {
    bool voiceOverEnabled = false;
    bool switchControlEnabled = false;
};

} // namespace cvii::platform
