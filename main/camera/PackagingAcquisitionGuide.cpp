/*
 * Keeps the drawing record of a framing outline and parses palette colours. setState() rewrites
 * the style and layout() the geometry, so a new accent shows only after a state change or a forced
 * setState(), and a new region or mapping only after layout().
 */
#include "main/camera/PackagingAcquisitionGuide.h"

#include <utility>

#include "common/Hex.h"

namespace cvii::camera {

PackagingAcquisitionGuide::PackagingAcquisitionGuide(std::function<bool()> reduceMotion)
    : reduceMotion_(std::move(reduceMotion))
{
    // state_ already starts as Searching, so without force the call would return early and leave
    // the accent unapplied.
    setState(State::Searching, true);
}

void PackagingAcquisitionGuide::setState(State state, bool force)
{
    if (state == state_ && !force) {
        return;
    }
    state_ = state;
    // Pulse and dashes are cleared first, so nothing of the acquiring style survives into another
    // state.
    outline_.pulsing = false;
    outline_.stroke = accent_;
    outline_.dashPattern.clear();
    outline_.opacity = state == State::Searching ? 0.5 : 1.0;
    outline_.lineWidth = state == State::Confirmed ? 4 : 3;
    if (state == State::Acquiring) {
        // An empty callback counts as motion allowed.
        if (reduceMotion_ && reduceMotion_()) {
            outline_.dashPattern = {8, 4};
        } else {
            outline_.pulsing = true;
        }
    }
}

void PackagingAcquisitionGuide::setRegion(const NormalizedRect& region)
{
    region_ = region;
    needsLayout_ = true;
}

void PackagingAcquisitionGuide::layout(const platform::Rect& bounds)
{
    outline_.frame = bounds;
    if (mappedRect_) {
        outline_.path = mappedRect_(region_);
    } else {
        // Without a mapping the region is a fraction of the whole bounds: the initial region in
        // 200x100 gives x 55, y 34, width 90, height 32.
        outline_.path = platform::Rect(
            bounds.origin.x + region_.x * bounds.size.width,
            bounds.origin.y + region_.y * bounds.size.height,
            region_.width * bounds.size.width,
            region_.height * bounds.size.height);
    }
    needsLayout_ = false;
}

std::optional<platform::Color> paletteColor(const std::optional<Palette>& palette, const std::string& key)
{
    if (!palette) {
        return std::nullopt;
    }
    const auto found = palette->find(key);
    if (found == palette->end()) {
        return std::nullopt;
    }
    const std::string& value = found->second;
    // A whole-string match: a trailing line break does not pass.
    if ((value.size() != 7 && value.size() != 9) || value[0] != '#') {
        return std::nullopt;
    }
    // The optional last two digits are checked as well, though their value is unused.
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (hexDigitValue(value[i]) < 0) {
            return std::nullopt;
        }
    }
    const auto byte = [&](std::size_t at) {
        // "#336699" gives 51, 102 and 153 over 255: 0.2, 0.4 and 0.6.
        return (hexDigitValue(value[at]) * 16 + hexDigitValue(value[at + 1])) / 255.0;
    };
    return platform::Color::sRGB(byte(1), byte(3), byte(5), 1.0);
}

} // namespace cvii::camera
