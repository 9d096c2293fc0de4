// The user's subtitle appearance: size, colour, opacity and edge. One setting for all movies, kept in the user
// defaults under "LibrarySubtitleAppearance.v1" as data holding its JSON, and read by the player item's text style
// rules, the bitmap subtitle renderer and the application's own text subtitle drawing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/player/MediaSelection.h"
#include "platform/ui/UiGeometry.h"

namespace cvii::platform {
class UserDefaults;
} // namespace cvii::platform

namespace cvii::player {

// The defaults key of the appearance.
inline constexpr std::string_view kSubtitleAppearanceKey = "LibrarySubtitleAppearance.v1";
// Stored data longer than this is not decoded (the longest valid text is well under 100 bytes).
inline constexpr std::size_t kMaxSubtitleAppearanceBytes = 4096;

struct LibrarySubtitleAppearance {
    // Raw value: a percentage, 80 + 20 × the case's position.
    enum class Size : std::uint8_t {
        Smaller = 80,
        Original = 100,
        Larger = 120,
        Largest = 140,
    };
    // Raw value: its menu title.
    enum class Color : std::uint8_t {
        Original,
        White,
        Yellow,
        Cyan,
        Green,
    };
    // Raw value: a percentage.
    enum class Opacity : std::uint8_t {
        Full = 100,
        High = 85,
        Medium = 70,
        Low = 50,
    };
    // Raw value: its menu title.
    enum class Edge : std::uint8_t {
        Original,
        Outline,
        Shadow,
    };

    struct Rgb {
        double red = 0;
        double green = 0;
        double blue = 0;
        friend bool operator==(const Rgb&, const Rgb&) = default;
    };

    Size size = Size::Original;
    Color color = Color::Original;
    Opacity opacity = Opacity::Full;
    Edge edge = Edge::Original;

    friend bool operator==(const LibrarySubtitleAppearance&, const LibrarySubtitleAppearance&) = default;

    bool isDefault() const { return *this == LibrarySubtitleAppearance{}; }
    // The opacity as the fraction the subtitle canvases are drawn with (raw value / 100).
    double alpha() const;
    // Size raw value / 100.
    double scale() const;

    // Every case in menu order.
    static constexpr std::array<Size, 4> kSizes{Size::Smaller, Size::Original, Size::Larger, Size::Largest};
    static constexpr std::array<Color, 5> kColors{
        Color::Original, Color::White, Color::Yellow, Color::Cyan, Color::Green};
    static constexpr std::array<Opacity, 4> kOpacities{Opacity::Full, Opacity::High, Opacity::Medium, Opacity::Low};
    static constexpr std::array<Edge, 3> kEdges{Edge::Original, Edge::Outline, Edge::Shadow};

    static int rawValue(Size size) { return static_cast<int>(size); }
    static int rawValue(Opacity opacity) { return static_cast<int>(opacity); }
    static std::string_view rawValue(Color color);
    static std::string_view rawValue(Edge edge);
    // The size's menu title ("Smaller", "Original", "Larger", "Largest").
    static std::string_view title(Size size);
    // Nothing for Original: the subtitle keeps its own colours.
    static std::optional<Rgb> rgb(Color color);

    // Exactly the listed raw values; nothing for any other.
    static std::optional<Size> sizeFromRaw(std::int64_t raw);
    static std::optional<Opacity> opacityFromRaw(std::int64_t raw);
    static std::optional<Color> colorFromRaw(std::string_view raw);
    static std::optional<Edge> edgeFromRaw(std::string_view raw);

    // {"color":…,"edge":…,"opacity":…,"size":…}: compact, keys sorted.
    std::string json() const;
    // The value of a JSON object with all four keys of the right types and listed values (other keys are
    // ignored); nothing otherwise.
    static std::optional<LibrarySubtitleAppearance> fromJson(std::string_view text);

    // The stored appearance, or the default when the key is absent or its data is rejected. Nothing is written.
    static LibrarySubtitleAppearance load(const platform::UserDefaults& defaults);
    // Stores the appearance's JSON under the key; a failed write leaves the stored value as it was.
    void save(platform::UserDefaults& defaults) const;

    // The text style rules that restyle the subtitles a player draws itself; nothing for the default.
    std::optional<platform::TextStyleRules> textStyleRules() const;

    // Where the pictures of one bitmap cue are drawn for this size: `rects` (view coordinates, y down) scaled about
    // the block's bottom centre and kept inside `video`. Returned in the same order; unchanged for the original
    // size, no rectangles, or a block without area.
    std::vector<platform::Rect> bitmapRects(
        const std::vector<platform::Rect>& rects, const platform::Rect& video) const;
};

} // namespace cvii::player
