/*
 * Makes the PosterShrinker test images and reads facts back from written files, through the
 * libvips C interface. The three public functions start libvips first and release each image by
 * hand. In the writer an ASSERT_ returns at once, so each one stands after the release of what it
 * would otherwise leak. The two readers answer with nullopt or -1 and empty the libvips error
 * buffer, so an old message cannot turn up in a later failure.
 */
#include "tests/tools/PosterShrinker/ImageFixtures.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

namespace cvii::poster_shrinker::test {

namespace {

// The static makes initialisation happen once, on the first call. The comma expression is there
// because vips_cache_set_max returns nothing.
void startVips()
{
    // No operation cache: a test reads the same file name again after the tool has replaced the file.
    static const bool started = VIPS_INIT("PosterShrinkerTest") == 0 && (vips_cache_set_max(0), true);
    ASSERT_TRUE(started);
}

std::string lastVipsError()
{
    std::string message = vips_error_buffer();
    vips_error_clear();
    return message;
}

} // namespace

void writeImage(const std::filesystem::path& path, int width, int height, int whiteRows, int orientation)
{
    startVips();
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0) << lastVipsError();
    VipsImage* image = nullptr;
    const int copied = vips_copy(black, &image, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    // The copy holds its own reference to its input, so this one can go before the result is
    // checked.
    g_object_unref(black);
    ASSERT_EQ(copied, 0) << lastVipsError();
    if (whiteRows > 0) {
        // Drawing needs the pixels in memory.
        VipsImage* drawn = vips_image_copy_memory(image);
        g_object_unref(image);
        ASSERT_NE(drawn, nullptr) << lastVipsError();
        image = drawn;
        EXPECT_EQ(vips_draw_rect1(image, 255.0, 0, 0, width, whiteRows, "fill", TRUE, nullptr), 0) << lastVipsError();
    }
    if (orientation != 0) {
        vips_image_set_int(image, "orientation", orientation);
    }
    EXPECT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0) << path << ": " << lastVipsError();
    g_object_unref(image);
}

std::optional<ImageFacts> readImageFacts(const std::filesystem::path& path)
{
    startVips();
    VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
    if (image == nullptr) {
        vips_error_clear();
        return std::nullopt;
    }
    ImageFacts facts;
    facts.width = vips_image_get_width(image);
    facts.height = vips_image_get_height(image);
    const char* loader = nullptr;
    if (vips_image_get_string(image, "vips-loader", &loader) == 0 && loader != nullptr) {
        facts.loader = loader;
    }
    // A missing field has type 0. Asking for its value would be an error, so orientation then
    // stays 0.
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION) != 0) {
        EXPECT_EQ(vips_image_get_int(image, VIPS_META_ORIENTATION, &facts.orientation), 0);
    }
    facts.hasExif = vips_image_get_typeof(image, VIPS_META_EXIF_NAME) != 0;
    g_object_unref(image);
    vips_error_clear();
    return facts;
}

double meanOver(const std::filesystem::path& path, int left, int top, int width, int height)
{
    startVips();
    VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
    if (image == nullptr) {
        vips_error_clear();
        return -1;
    }
    VipsImage* area = nullptr;
    double mean = -1;
    // This only sets up the pipeline and fails for a rectangle outside the image. Pixels are
    // decoded in vips_avg, so damage behind a good header shows there.
    if (vips_extract_area(image, &area, left, top, width, height, nullptr) == 0) {
        if (vips_avg(area, &mean, nullptr) != 0) {
            mean = -1;
        }
        g_object_unref(area);
    }
    g_object_unref(image);
    vips_error_clear();
    return mean;
}

} // namespace cvii::poster_shrinker::test
