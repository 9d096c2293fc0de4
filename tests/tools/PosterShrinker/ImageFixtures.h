// Test images made at test time with libvips, and what a test needs to know about a written image.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace cvii::poster_shrinker::test {

// Writes a width x height RGB image to `path` in the format its suffix names (".jpg", ".png", ".webp", ".tif",
// ".ppm", ...). The top `whiteRows` rows are white, the rest black. A non-zero `orientation` is stored as the
// image's EXIF orientation.
void writeImage(const std::filesystem::path& path, int width, int height, int whiteRows = 0, int orientation = 0);

struct ImageFacts {
    int width = 0;
    int height = 0;
    std::string loader; // "jpegload", "pngload", ...
    int orientation = 0; // 0 when the image carries none
    bool hasExif = false;
};

// What the header of the image at `path` says; nullopt when libvips cannot read it.
std::optional<ImageFacts> readImageFacts(const std::filesystem::path& path);

// The mean of all bands over a rectangle of the image at `path`; -1 when it cannot be read.
double meanOver(const std::filesystem::path& path, int left, int top, int width, int height);

} // namespace cvii::poster_shrinker::test
