// Shared helpers of the folder_livery tests: pixels of drawn icons read in icon points, and the built program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <cairo.h>

#include "tools/folder_livery/AppearanceRules.h"
#include "tools/folder_livery/Canvas.h"

namespace cvii::folder_livery::test {

// The built program; its "appearance-assets" folder lies beside it.
std::filesystem::path programPath();

// A pixel with straight (not premultiplied) components, 0-255.
struct Pixel {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
};

// The pixel under the icon point (x, y) (origin lower left, y up), read from a 512 x 512 image.
Pixel pixelAt(cairo_surface_t* image, double x, double y);

// A PNG file as an image (nullptr when it cannot be read).
SurfacePtr loadPng(const std::filesystem::path& path);

// `color` as 0-255 components.
Pixel pixelOf(const Rgba& color);

// True when every colour component is within `tolerance` of `expected` and the pixel is opaque.
bool near(const Pixel& actual, const Pixel& expected, int tolerance);

// The icon for `tier` (a default colour) and `badge` with the given appearance object.
SurfacePtr drawIcon(int tier, const std::string& badge, const Json& appearance, const std::filesystem::path& assets);

std::string describe(const Pixel& pixel);

} // namespace cvii::folder_livery::test
