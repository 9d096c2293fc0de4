/*
 * Counts a box's pixels by colour, takes the commonest as the background, then searches the
 * distinct colours for the one with the highest contrast to it. The ratio rests on relative
 * luminance, a weighted sum of the three linearised channels.
 */
#include "tests/support/TextContrast.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace cvii::test {

namespace {

double channelLuminance(int channel)
{
    const double value = channel / 255.0;
    // Undoes the sRGB curve, which is a straight line near black: channels 0 to 10 are divided, 11
    // and up take the power.
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const Rgb& rgb)
{
    return 0.2126 * channelLuminance(rgb[0]) + 0.7152 * channelLuminance(rgb[1]) + 0.0722 * channelLuminance(rgb[2]);
}

std::string written(const Rgb& rgb)
{
    return "(" + std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]) + ")";
}

} // namespace

double contrast(const Rgb& a, const Rgb& b)
{
    const double lighter = std::max(luminance(a), luminance(b));
    const double darker = std::min(luminance(a), luminance(b));
    // Black on white gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
    return (lighter + 0.05) / (darker + 0.05);
}

TextColours textColours(const std::vector<Rgb>& pixels)
{
    TextColours found;
    std::map<Rgb, int> counts;
    for (const Rgb& pixel : pixels) {
        ++counts[pixel];
    }
    // On a tie the first in map order wins, the colour with the lower red, then green, then blue.
    const auto most = std::max_element(
        counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most == counts.end()) {
        return found;
    }
    found.background = most->first;
    found.text = most->first;
    for (const auto& [pixel, count] : counts) {
        const double seen = contrast(pixel, found.background);
        if (seen > found.contrast) {
            found.contrast = seen;
            found.text = pixel;
        }
    }
    return found;
}

std::string TextColours::describe() const
{
    return "text " + written(text) + " on " + written(background) + ", contrast " + std::to_string(contrast);
}

} // namespace cvii::test
