#include "platform/graphics/GaussianBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace cvii::platform {

namespace {

// Widths of three box filters whose succession approximates a Gaussian of `sigma`.
std::array<int, 3> boxWidths(double sigma)
{
    constexpr int passes = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) {
        --lower;
    }
    const int upper = lower + 2;
    const double lowerCount =
        (12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) / (-4.0 * lower - 4);
    const int useLower = static_cast<int>(std::lround(lowerCount));
    std::array<int, 3> widths{};
    for (int i = 0; i < passes; ++i) {
        widths[static_cast<std::size_t>(i)] = i < useLower ? lower : upper;
    }
    return widths;
}

// One box pass along lines of `count` samples `step` apart; samples beyond the ends are zero.
void boxPass(
    std::vector<float>& plane, std::vector<float>& line, int lines, int count, int lineStep, int step, int radius)
{
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    for (int l = 0; l < lines; ++l) {
        const std::size_t start = static_cast<std::size_t>(l) * static_cast<std::size_t>(lineStep);
        for (int i = 0; i < count; ++i) {
            line[static_cast<std::size_t>(i)] =
                plane[start + static_cast<std::size_t>(i) * static_cast<std::size_t>(step)];
        }
        float sum = 0;
        for (int i = 0; i <= std::min(radius, count - 1); ++i) {
            sum += line[static_cast<std::size_t>(i)];
        }
        for (int i = 0; i < count; ++i) {
            plane[start + static_cast<std::size_t>(i) * static_cast<std::size_t>(step)] = sum * scale;
            const int entering = i + radius + 1;
            const int leaving = i - radius;
            if (entering < count) {
                sum += line[static_cast<std::size_t>(entering)];
            }
            if (leaving >= 0) {
                sum -= line[static_cast<std::size_t>(leaving)];
            }
        }
    }
}

} // namespace

void gaussianBlur(std::vector<float>& plane, int width, int height, double sigma)
{
    if (sigma <= 0 || width <= 0 || height <= 0) {
        return;
    }
    std::vector<float> line(static_cast<std::size_t>(std::max(width, height)));
    for (const int boxWidth : boxWidths(sigma)) {
        const int radius = (boxWidth - 1) / 2;
        if (radius <= 0) {
            continue;
        }
        boxPass(plane, line, height, width, width, 1, radius);
        boxPass(plane, line, width, height, 1, width, radius);
    }
}

} // namespace cvii::platform
