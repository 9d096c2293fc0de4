// A printed-number reader that never finds a digit.
#pragma once

#include <set>
#include <string>

#include "main/camera/FrameLoop.h"

namespace cvii::camera {

class NoDigits final : public PrintedNumberReader {
public:
    std::set<std::string> printedNumbers(const platform::GreyFrame& /*frame*/) override { return {}; }
};

} // namespace cvii::camera
