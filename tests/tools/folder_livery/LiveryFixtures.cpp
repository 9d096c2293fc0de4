/*
 * Turns drawn icons and PNG files into values a test can compare. A test draws with drawIcon or
 * reads a picture with loadPng, samples it at an icon point with pixelAt, compares the result with
 * near and prints it with describe; pixelOf brings a colour to the same 0-255 scale. Linking these
 * helpers in also registers a clean-up that releases the drawing caches after the last test.
 */
#include "tests/tools/folder_livery/LiveryFixtures.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tools/folder_livery/Icon.h"

namespace cvii::folder_livery::test {

namespace {

// The font and drawing caches go once every test has run, so the leak checker reports only real leaks.
class DrawingEnvironment : public ::testing::Environment {
public:
    void TearDown() override { releaseDrawingCaches(); }
};

// Registered while statics are initialised, before main runs the tests; googletest takes ownership
// of the object and deletes it.
[[maybe_unused]] const ::testing::Environment* const kDrawingEnvironment =
    ::testing::AddGlobalTestEnvironment(new DrawingEnvironment); // NOLINT(cppcoreguidelines-owning-memory)

} // namespace

std::filesystem::path programPath()
{
    return CVII_FOLDER_LIVERY_BIN;
}

Pixel pixelAt(cairo_surface_t* image, double x, double y)
{
    cairo_surface_flush(image);
    const int column = static_cast<int>(std::floor(x));
    // Rows count down from the top while y counts up: in a 512-point icon y = 490 is row 22. y = 0
    // would be row 512, one past the last.
    const int row = static_cast<int>(std::floor(kIconSize - y));
    EXPECT_GE(column, 0);
    EXPECT_GE(row, 0);
    EXPECT_LT(column, cairo_image_surface_get_width(image));
    EXPECT_LT(row, cairo_image_surface_get_height(image));
    const unsigned char* data = cairo_image_surface_get_data(image);
    const auto* line = reinterpret_cast<const std::uint32_t*>(
        data + static_cast<std::ptrdiff_t>(row) * cairo_image_surface_get_stride(image));
    const std::uint32_t value = line[column];
    Pixel pixel;
    pixel.alpha = static_cast<int>(value >> 24);
    if (pixel.alpha == 0) {
        return pixel;
    }
    // Undoes the premultiplication: a stored 64 at alpha 128 is 64 * 255 / 128 = 127.5, rounded to
    // 128.
    const auto straight = [&](unsigned shift) {
        return static_cast<int>(std::lround(((value >> shift) & 0xFFu) * 255.0 / pixel.alpha));
    };
    pixel.red = straight(16);
    pixel.green = straight(8);
    pixel.blue = straight(0);
    return pixel;
}

SurfacePtr loadPng(const std::filesystem::path& path)
{
    SurfacePtr image(cairo_image_surface_create_from_png(path.c_str()));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    return image;
}

Pixel pixelOf(const Rgba& color)
{
    return {
        static_cast<int>(std::lround(color.red * 255)),
        static_cast<int>(std::lround(color.green * 255)),
        static_cast<int>(std::lround(color.blue * 255)),
        static_cast<int>(std::lround(color.alpha * 255))};
}

bool near(const Pixel& actual, const Pixel& expected, int tolerance)
{
    // The tolerance does not extend to alpha, and the alpha of `expected` is not looked at.
    return actual.alpha == 255 && std::abs(actual.red - expected.red) <= tolerance &&
        std::abs(actual.green - expected.green) <= tolerance && std::abs(actual.blue - expected.blue) <= tolerance;
}

SurfacePtr drawIcon(int tier, const std::string& badge, const Json& appearance, const std::filesystem::path& assets)
{
    Json request = Json::object();
    request["appearance"] = appearance;
    const AppearanceSettings settings = readAppearanceSettings(request);
    return make(settings.colors[static_cast<std::size_t>(tier)], badge, settings, assets);
}

std::string describe(const Pixel& pixel)
{
    return "rgba(" + std::to_string(pixel.red) + ", " + std::to_string(pixel.green) + ", " +
        std::to_string(pixel.blue) + ", " + std::to_string(pixel.alpha) + ")";
}

} // namespace cvii::folder_livery::test
