// What a layer-backed view draws behind its content: a background colour and a border. The headless kit draws
// nothing and keeps these as values, so that a test can see what the view asked for.
#pragma once

#include <optional>

#include "platform/ui/UiStyle.h"

namespace cvii::platform {

struct ViewLayer {
    std::optional<Color> backgroundColor; // none: transparent
    std::optional<Color> borderColor; // none: no border is drawn, whatever the width
    double borderWidth = 0;

    friend bool operator==(const ViewLayer&, const ViewLayer&) = default;
};

} // namespace cvii::platform
