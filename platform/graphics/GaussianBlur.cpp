/*
 * Blurs a plane of floats in place by running three box filters in succession, each applied along
 * the rows and then down the columns. The box widths are worked out once from sigma, and the
 * scratch buffers are shared by all rounds. Each pass keeps a running sum, so its cost per sample
 * does not grow with the radius.
 */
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
    // The width three equal boxes would need for their variances, (w * w - 1) / 12 each, to add up
    // to sigma squared.
    const double ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = static_cast<int>(std::floor(ideal));
    // Widths stay odd so that each box has a centre sample and shifts nothing; an even floor drops
    // by one.
    if (lower % 2 == 0) {
        --lower;
    }
    const int upper = lower + 2;
    // Solves for how many boxes take the smaller width so that the total variance comes nearest
    // sigma squared. For sigma 2, ideal is about 4.12, lower 3 and upper 5; the count is -24 / -16
    // = 1.5, rounded to 2, giving widths 3, 3, 5.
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
            // Output overwrites the plane, yet samples leaving the window later must still have
            // their old values, hence the copy.
            line[static_cast<std::size_t>(i)] =
                plane[start + static_cast<std::size_t>(i) * static_cast<std::size_t>(step)];
        }
        float sum = 0;
        // Primes the window for sample 0, whose left half lies outside; the bound covers a radius
        // longer than the line.
        for (int i = 0; i <= std::min(radius, count - 1); ++i) {
            sum += line[static_cast<std::size_t>(i)];
        }
        for (int i = 0; i < count; ++i) {
            // The divisor stays the full box width at the ends, so edges fade: with radius 1, 3 0
            // 0 becomes 1 1 0.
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

// The same box pass down every column at once, a row at a time, so memory is read in order: the running sums of
// all columns advance together, each by the very additions and subtractions a pass down that column alone makes.
void columnPass(
    std::vector<float>& plane, std::vector<float>& copy, std::vector<float>& sums, int width, int height, int radius)
{
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    const auto row = [width](std::vector<float>& values, int y) {
        return values.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    };
    copy = plane;
    // The sums still hold the previous round's remainders.
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (int y = 0; y <= std::min(radius, height - 1); ++y) {
        const float* in = row(copy, y);
        for (int x = 0; x < width; ++x) {
            sums[static_cast<std::size_t>(x)] += in[x];
        }
    }
    for (int y = 0; y < height; ++y) {
        float* out = row(plane, y);
        for (int x = 0; x < width; ++x) {
            out[x] = sums[static_cast<std::size_t>(x)] * scale;
        }
        const int entering = y + radius + 1;
        const int leaving = y - radius;
        if (entering < height) {
            const float* in = row(copy, entering);
            for (int x = 0; x < width; ++x) {
                sums[static_cast<std::size_t>(x)] += in[x];
            }
        }
        if (leaving >= 0) {
            const float* in = row(copy, leaving);
            for (int x = 0; x < width; ++x) {
                sums[static_cast<std::size_t>(x)] -= in[x];
            }
        }
    }
}

} // namespace

void gaussianBlur(std::vector<float>& plane, int width, int height, double sigma)
{
    // Leaves the plane untouched; otherwise it must hold at least width * height samples, row
    // after row.
    if (sigma <= 0 || width <= 0 || height <= 0) {
        return;
    }
    std::vector<float> line(static_cast<std::size_t>(width));
    std::vector<float> copy;
    std::vector<float> sums(static_cast<std::size_t>(width));
    for (const int boxWidth : boxWidths(sigma)) {
        const int radius = (boxWidth - 1) / 2;
        // A box of width 1 changes nothing; sigma 1 gives widths 1, 1, 3, so just the last round
        // does work.
        if (radius <= 0) {
            continue;
        }
        boxPass(plane, line, height, width, width, 1, radius);
        columnPass(plane, copy, sums, width, height, radius);
    }
}

} // namespace cvii::platform
