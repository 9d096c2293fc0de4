// What a layer-backed view draws behind its content: a background colour, a picture of pixels over it and a
// border, with the layer's rounded corners, solid or dashed. The headless kit draws nothing and keeps these as values, so that a test can see what the view asked for.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/UiPixelImage.h"
#include "platform/ui/UiStyle.h"

namespace cvii::platform {

struct ViewLayer {
    std::optional<Color> backgroundColor; // none: transparent
    std::optional<Color> borderColor; // none: no border is drawn, whatever the width
    double borderWidth = 0;
    double cornerRadius = 0; // the background and the border round their corners by this much
    std::vector<double> borderDashPattern = {}; // on, off, on, … lengths in points; empty: a solid border
    // Drawn over the background and under the subviews, stretched to the view's bounds, its alpha blended over what
    // lies beneath (the views behind it too). None: nothing. A drawing backend shows a new picture when this is given
    // another image (the same image is never drawn again for being set again), so a view that draws its own picture
    // sets a new image for each change and none for an empty picture.
    std::shared_ptr<const PixelImage> contents = nullptr; // (initialised: a layer may be written field by field)

    friend bool operator==(const ViewLayer&, const ViewLayer&) = default;
};

} // namespace cvii::platform
