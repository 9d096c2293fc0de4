/*
 * Turns the four subtitle choices into what is stored and what is drawn. Loading passes the stored
 * bytes to fromJson, which looks each raw value up in the header's case lists, and falls back to
 * the default as a whole if one part fails; saving goes the other way through json. For drawing,
 * textStyleRules restyles text subtitles, while bitmapRects applies the size alone to picture
 * subtitles.
 */
#include "main/player/LibrarySubtitleAppearance.h"

#include <algorithm>
#include <cmath>

#include "common/Json.h"
#include "platform/system/UserDefaults.h"

namespace cvii::player {

namespace {

using Appearance = LibrarySubtitleAppearance;

template <typename Enum, std::size_t N, typename Raw>
std::optional<Enum> fromRaw(const std::array<Enum, N>& cases, const Raw& raw)
{
    // Integers are compared without first being narrowed to the enum's byte: 336 is refused,
    // although its low byte is 80, the value of Smaller. Text must match exactly, capitals
    // included.
    for (const Enum value : cases) {
        if (Appearance::rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

double LibrarySubtitleAppearance::alpha() const
{
    // The 100.0 keeps this a floating-point division: 85 gives 0.85, where whole numbers would
    // give 0.
    return rawValue(opacity) / 100.0;
}

double LibrarySubtitleAppearance::scale() const
{
    return rawValue(size) / 100.0;
}

std::string_view LibrarySubtitleAppearance::rawValue(Color color)
{
    switch (color) {
    case Color::Original:
        return "Original";
    case Color::White:
        return "White";
    case Color::Yellow:
        return "Yellow";
    case Color::Cyan:
        return "Cyan";
    case Color::Green:
        return "Green";
    }
    return "Original";
}

// These texts are also what json stores. Rewording one makes fromJson reject appearances saved
// with the old wording, and load then returns the default for all four fields.
std::string_view LibrarySubtitleAppearance::rawValue(Edge edge)
{
    switch (edge) {
    case Edge::Original:
        return "Original";
    case Edge::Outline:
        return "Add Black Outline";
    case Edge::Shadow:
        return "Add Drop Shadow";
    }
    return "Original";
}

std::string_view LibrarySubtitleAppearance::title(Size size)
{
    switch (size) {
    case Size::Smaller:
        return "Smaller";
    case Size::Original:
        return "Original";
    case Size::Larger:
        return "Larger";
    case Size::Largest:
        return "Largest";
    }
    return "Original";
}

std::optional<LibrarySubtitleAppearance::Rgb> LibrarySubtitleAppearance::rgb(Color color)
{
    switch (color) {
    case Color::Original:
        return std::nullopt;
    case Color::White:
        return Rgb{1.0, 1.0, 1.0};
    case Color::Yellow:
        return Rgb{1.0, 0.89, 0.28};
    case Color::Cyan:
        return Rgb{0.35, 0.91, 1.0};
    case Color::Green:
        return Rgb{0.45, 1.0, 0.54};
    }
    return std::nullopt;
}

std::optional<LibrarySubtitleAppearance::Size> LibrarySubtitleAppearance::sizeFromRaw(std::int64_t raw)
{
    return fromRaw(kSizes, raw);
}

std::optional<LibrarySubtitleAppearance::Opacity> LibrarySubtitleAppearance::opacityFromRaw(std::int64_t raw)
{
    return fromRaw(kOpacities, raw);
}

std::optional<LibrarySubtitleAppearance::Color> LibrarySubtitleAppearance::colorFromRaw(std::string_view raw)
{
    return fromRaw(kColors, raw);
}

std::optional<LibrarySubtitleAppearance::Edge> LibrarySubtitleAppearance::edgeFromRaw(std::string_view raw)
{
    return fromRaw(kEdges, raw);
}

std::string LibrarySubtitleAppearance::json() const
{
    const Json object{
        {"size", rawValue(size)},
        {"color", std::string(rawValue(color))},
        {"opacity", rawValue(opacity)},
        {"edge", std::string(rawValue(edge))},
    };
    auto text = writeJson(object);
    return text ? std::move(text).value() : std::string(); // only ASCII goes in: writing cannot fail
}

std::optional<LibrarySubtitleAppearance> LibrarySubtitleAppearance::fromJson(std::string_view text)
{
    if (text.size() > kMaxSubtitleAppearanceBytes) {
        return std::nullopt;
    }
    const auto object = parseJsonObject(text);
    if (!object) {
        return std::nullopt;
    }
    const auto size = getInt64(*object, "size");
    const auto color = getString(*object, "color");
    const auto opacity = getInt64(*object, "opacity");
    const auto edge = getString(*object, "edge");
    if (!size || !color || !opacity || !edge) {
        return std::nullopt;
    }
    const auto sizeCase = sizeFromRaw(*size);
    const auto colorCase = colorFromRaw(*color);
    const auto opacityCase = opacityFromRaw(*opacity);
    const auto edgeCase = edgeFromRaw(*edge);
    // One unlisted value rejects the whole object: a stored size of 90 also discards a valid
    // colour.
    if (!sizeCase || !colorCase || !opacityCase || !edgeCase) {
        return std::nullopt;
    }
    return LibrarySubtitleAppearance{*sizeCase, *colorCase, *opacityCase, *edgeCase};
}

LibrarySubtitleAppearance LibrarySubtitleAppearance::load(const platform::UserDefaults& defaults)
{
    const auto stored = defaults.data(kSubtitleAppearanceKey);
    if (!stored) {
        return {};
    }
    return fromJson(*stored).value_or(LibrarySubtitleAppearance{});
}

void LibrarySubtitleAppearance::save(platform::UserDefaults& defaults) const
{
    const std::string text = json();
    // Empty text means the JSON could not be written; the value stored before then stays.
    if (text.empty()) {
        return;
    }
    static_cast<void>(defaults.setData(kSubtitleAppearanceKey, text));
}

std::optional<platform::TextStyleRules> LibrarySubtitleAppearance::textStyleRules() const
{
    platform::TextStyleRules style;
    if (size != Size::Original) {
        style.relativeFontSize = rawValue(size);
    }
    if (color != Color::Original || opacity != Opacity::Full) {
        // One colour value carries both tint and opacity, so a lower opacity needs a tint even
        // when the colour is Original. White stands in: Medium then gives {0.7, 1, 1, 1}, alpha
        // first.
        const Rgb tint = rgb(color).value_or(Rgb{1.0, 1.0, 1.0});
        style.foregroundArgb = std::array<double, 4>{alpha(), tint.red, tint.green, tint.blue};
    }
    if (edge != Edge::Original) {
        style.edgeStyle = edge == Edge::Outline ? platform::TextStyleRules::EdgeStyle::Uniform
                                                : platform::TextStyleRules::EdgeStyle::DropShadow;
    }
    if (style == platform::TextStyleRules{}) {
        return std::nullopt;
    }
    return style;
}

// For example, a block from (400, 400) to (600, 480) in a 1000 × 500 video at (0, 0), drawn at
// Largest: s = 1.4, the block becomes 280 × 112, x = 500 - 140 = 360 and y = 480 - 112 = 368, so
// its bottom stays at 480.
std::vector<platform::Rect> LibrarySubtitleAppearance::bitmapRects(
    const std::vector<platform::Rect>& rects, const platform::Rect& video) const
{
    if (size == Size::Original || rects.empty()) {
        return rects;
    }
    double left = rects.front().minX();
    double top = rects.front().minY();
    double right = rects.front().maxX();
    double bottom = rects.front().maxY();
    for (const platform::Rect& rect : rects) {
        left = std::min(left, rect.minX());
        top = std::min(top, rect.minY());
        right = std::max(right, rect.maxX());
        bottom = std::max(bottom, rect.maxY());
    }
    const double unionWidth = right - left;
    const double unionHeight = bottom - top;
    // Negated tests, so that a NaN extent also returns here, before the divisions below.
    if (!(unionWidth > 0) || !(unionHeight > 0)) {
        return rects;
    }
    // One factor for both directions keeps the proportions. The video caps it, so a block twice as
    // wide as the video is drawn at 0.5 at most, even when Larger is chosen.
    const double s = std::min({scale(), video.width() / unionWidth, video.height() / unionHeight});
    const double midX = left + unionWidth / 2;
    // The inner min pulls the block back from the right or bottom edge, the outer max from the
    // left or top, which wins if both apply.
    const double x = std::max(video.minX(), std::min(video.maxX() - unionWidth * s, midX - unionWidth * s / 2));
    const double y = std::max(video.minY(), std::min(video.maxY() - unionHeight * s, bottom - unionHeight * s));
    std::vector<platform::Rect> placed;
    placed.reserve(rects.size());
    for (const platform::Rect& rect : rects) {
        // Offsets from the block's corner are scaled too, so the gaps between pictures shrink or
        // grow with them.
        placed.emplace_back(
            x + (rect.minX() - left) * s, y + (rect.minY() - top) * s, rect.width() * s, rect.height() * s);
    }
    return placed;
}

} // namespace cvii::player
