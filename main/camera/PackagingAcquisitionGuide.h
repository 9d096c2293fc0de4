// The guide over the camera preview: a rounded outline where the barcode should be, styled for searching,
// acquiring (a pulse, or dashes when motion is reduced) and confirmed. The outline is kept as an inspectable shape
// record, as a layer would be drawn. And the sheet's palette colours.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/GreyFrame.h"
#include "platform/ui/UiGeometry.h"
#include "platform/ui/UiStyle.h"

namespace cvii::camera {

using platform::NormalizedRect;

// The outline as drawn: what a shape layer would hold.
struct GuideOutline {
    platform::Color stroke;
    double opacity = 0.5;
    double lineWidth = 3;
    std::vector<double> dashPattern; // empty: a solid line
    bool pulsing = false; // the opacity animation from 0.25 to 1 over 0.24 s, reversing, repeating
    platform::Rect frame; // the view's bounds
    platform::Rect path; // the rounded rectangle, corner radius 7, in view coordinates (origin lower left)
    double cornerRadius = 7;
};

class PackagingAcquisitionGuide {
public:
    enum class State {
        Searching,
        Acquiring,
        Confirmed,
    };

    // `reduceMotion` reads the platform's accessibility setting at every state change.
    explicit PackagingAcquisitionGuide(std::function<bool()> reduceMotion);

    void setState(State state, bool force);
    State state() const { return state_; }

    const NormalizedRect& region() const { return region_; }
    void setRegion(const NormalizedRect& region);
    const platform::Color& accent() const { return accent_; }
    void setAccent(platform::Color accent) { accent_ = std::move(accent); }
    void setMappedRect(std::function<platform::Rect(const NormalizedRect&)> mapping)
    {
        mappedRect_ = std::move(mapping);
    }

    // The layout pass on a view of `bounds`: places the outline.
    void layout(const platform::Rect& bounds);
    bool needsLayout() const { return needsLayout_; }

    const GuideOutline& outline() const { return outline_; }

private:
    std::function<bool()> reduceMotion_;
    GuideOutline outline_;
    platform::Color accent_ = platform::Color::named("controlAccentColor");
    NormalizedRect region_{0.275, 0.34, 0.45, 0.32};
    std::function<platform::Rect(const NormalizedRect&)> mappedRect_;
    State state_ = State::Searching;
    bool needsLayout_ = true;
};

using Palette = std::map<std::string, std::string>;

// The palette's colour under `key` ("#" and six hexadecimal digits, two more accepted and ignored), opaque sRGB;
// none when the palette, the key or a well-formed value is missing.
std::optional<platform::Color> paletteColor(const std::optional<Palette>& palette, const std::string& key);

} // namespace cvii::camera
