// Whether text reads against what lies behind it, from its pixels: WCAG's contrast ratio of two colours, and the
// colours of a box of text (its background, the colour most of its pixels have; its text, the pixel that stands out
// most from it).
#pragma once

#include <array>
#include <string>
#include <vector>

namespace cvii::test {

using Rgb = std::array<int, 3>;

// WCAG's contrast ratio of two colours, from 1 to 21.
double contrast(const Rgb& a, const Rgb& b);

// What a box of text shows; contrast 1 when nothing stands out.
struct TextColours {
    Rgb background{};
    Rgb text{};
    double contrast = 1;
    std::string describe() const;
};
TextColours textColours(const std::vector<Rgb>& pixels);

} // namespace cvii::test
