// Test frames with rendered text: centred lines in DejaVu Sans Bold (fonts-dejavu-core), drawn with pango and
// cairo and written in any format leptonica writes. Used by the tests and the benchmark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cvii::test {

struct FrameText {
    std::vector<std::string> lines; // each on its own line, centred
    int width = 1280;
    int height = 720;
    int pixelSize = 44; // font size in pixels
    bool lightOnDark = true; // a title card: pale text on a near-black ground; false: black on white
};

enum class FrameFormat {
    Png, // RGB
    GreyPng, // 8-bit grey
    AlphaPng, // RGBA, fully opaque
    Jpeg,
    Tiff,
    Bmp,
    WebP,
    Pnm,
    Jpeg2000,
    Gif,
};

// Whether the DejaVu Sans family is installed (fontconfig would otherwise pick another font without saying so).
bool dejaVuInstalled();

// Renders `text` and writes it to `path` in `format`; false when the image could not be written.
bool writeFrame(const std::filesystem::path& path, const FrameText& text, FrameFormat format = FrameFormat::Png);

// Frees pango's process-wide font map, so leak checkers see only real leaks. Call once, after the last frame is
// rendered.
void releaseRenderingCaches();

} // namespace cvii::test
