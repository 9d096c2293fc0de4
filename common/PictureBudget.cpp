#include "common/PictureBudget.h"

#include <algorithm>

namespace cvii {

std::uint64_t wholeDecodeCost(int width, int height, int bands, int bytesPerSample)
{
    const auto positive = [](int value) {
        return static_cast<std::uint64_t>(std::max(value, 1));
    };
    // Five bytes for an 8-bit sample, eight for a 16-bit one, three more for each byte beyond.
    const std::uint64_t perSample = 2 + 3 * positive(bytesPerSample);
    return positive(width) * positive(height) * positive(bands) * perSample;
}

bool fitsDecodeBudget(int width, int height, int bands, int bytesPerSample, bool interlaced)
{
    return !interlaced || wholeDecodeCost(width, height, bands, bytesPerSample) <= kWholeDecodeBudget;
}

} // namespace cvii
