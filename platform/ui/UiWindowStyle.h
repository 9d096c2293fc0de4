// The style of a window: which controls its frame has, and how it is backed.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace cvii::platform {

// The height of a titled window's title bar, in points.
inline constexpr double kTitleBarHeight = 28;

enum class WindowStyle : std::uint8_t {
    Titled,
    Closable,
    Miniaturizable,
    Resizable,
};

// A set of window styles; the empty set is a borderless window.
class WindowStyleMask {
public:
    constexpr WindowStyleMask() = default;
    constexpr WindowStyleMask(std::initializer_list<WindowStyle> styles)
    {
        for (WindowStyle style : styles) {
            bits_ |= static_cast<std::uint8_t>(1U << static_cast<unsigned>(style));
        }
    }
    constexpr bool includes(WindowStyle style) const { return (bits_ >> static_cast<unsigned>(style) & 1U) != 0; }
    friend constexpr bool operator==(WindowStyleMask, WindowStyleMask) = default;

private:
    std::uint8_t bits_ = 0;
};

enum class BackingStore {
    Buffered,
    Retained,
    Nonretained,
};

} // namespace cvii::platform
