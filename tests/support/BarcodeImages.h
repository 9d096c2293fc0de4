// Barcodes drawn for tests: EAN-13 and ITF-14 bars as grey pixels, on a white page, top row first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvii::test {

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // top row first

    void fill(int left, int top, int w, int h, std::uint8_t value)
    {
        for (int y = top; y < top + h; ++y) {
            for (int x = left; x < left + w; ++x) {
                if (x >= 0 && y >= 0 && x < width && y < height) {
                    pixels[static_cast<std::size_t>(y) * width + x] = value;
                }
            }
        }
    }
};

inline GreyImage whitePage(int width, int height, std::uint8_t value = 255)
{
    return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, value)};
}

// The modules of an EAN-13 code of 13 digits, '1' for a bar, '0' for a space, without quiet zones (95 modules).
inline std::string ean13Modules(std::string_view digits)
{
    static const char* const kL[] = {
        "0001101", "0011001", "0010011", "0111101", "0100011", "0110001", "0101111", "0111011", "0110111", "0001011"};
    static const char* const kG[] = {
        "0100111", "0110011", "0011011", "0100001", "0011101", "0111001", "0000101", "0010001", "0001001", "0010111"};
    static const char* const kR[] = {
        "1110010", "1100110", "1101100", "1000010", "1011100", "1001110", "1010000", "1000100", "1001000", "1110100"};
    static const char* const kParity[] = {
        "LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG", "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
    const char* parity = kParity[digits[0] - '0'];
    std::string modules = "101";
    for (int i = 1; i <= 6; ++i) {
        const int d = digits[i] - '0';
        modules += parity[i - 1] == 'L' ? kL[d] : kG[d];
    }
    modules += "01010";
    for (int i = 7; i <= 12; ++i) {
        modules += kR[digits[i] - '0'];
    }
    modules += "101";
    return modules;
}

// The modules of an ITF-14 code of 14 digits, wide elements three modules wide.
inline std::string itf14Modules(std::string_view digits)
{
    static const char* const kWidths[] = {
        "nnwwn", "wnnnw", "nwnnw", "wwnnn", "nnwnw", "wnwnn", "nwwnn", "nnnww", "wnnwn", "nwnwn"};
    std::string modules = "1010";
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const char* bars = kWidths[digits[i] - '0'];
        const char* spaces = kWidths[digits[i + 1] - '0'];
        for (int k = 0; k < 5; ++k) {
            modules += std::string(bars[k] == 'w' ? 3 : 1, '1');
            modules += std::string(spaces[k] == 'w' ? 3 : 1, '0');
        }
    }
    modules += "11101";
    return modules;
}

// Draws `modules` with its top-left corner at (left, top), each module `moduleWidth` pixels wide, bars `height`
// pixels high.
inline void drawBars(
    GreyImage& image, std::string_view modules, int left, int top, int moduleWidth, int height, std::uint8_t ink = 0)
{
    for (std::size_t i = 0; i < modules.size(); ++i) {
        if (modules[i] == '1') {
            image.fill(left + static_cast<int>(i) * moduleWidth, top, moduleWidth, height, ink);
        }
    }
}

} // namespace cvii::test
