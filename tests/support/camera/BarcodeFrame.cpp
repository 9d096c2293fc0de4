// cvii-barcode-frame: draws a camera frame for the frame-folder camera of test builds: an EAN-13 code's bars on
// a white 1920 × 1080 page, centred, written as an 8-bit grey PNG with cairo.
//
//   cvii-barcode-frame DIGITS OUTPUT.png
//
// DIGITS: the code's 13 digits (its check digit is not checked). Exit status 0 when the file was written, 2 for
// wrong arguments, 1 when it could not be written.
#include <cstdio>
#include <string>
#include <string_view>

#include <cairo.h>

#include "tests/support/BarcodeImages.h"

int main(int argc, char** argv)
{
    if (argc != 3 || std::string_view(argv[1]).size() != 13 ||
        std::string_view(argv[1]).find_first_not_of("0123456789") != std::string_view::npos) {
        std::fprintf(stderr, "usage: cvii-barcode-frame DIGITS(13) OUTPUT.png\n");
        return 2;
    }
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    constexpr int kModule = 4;
    constexpr int kBarHeight = 200;
    cvii::test::GreyImage page = cvii::test::whitePage(kWidth, kHeight);
    const std::string modules = cvii::test::ean13Modules(argv[1]);
    const int left = (kWidth - static_cast<int>(modules.size()) * kModule) / 2;
    cvii::test::drawBars(page, modules, left, (kHeight - kBarHeight) / 2, kModule, kBarHeight);

    // cairo keeps grey as RGB24; its PNG writer stores that as RGB, which the frame-folder camera reads as grey.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t grey = page.pixels[static_cast<std::size_t>(y) * kWidth + x];
            row[x] = (grey << 16U) | (grey << 8U) | grey;
        }
    }
    cairo_surface_mark_dirty(surface);
    const cairo_status_t status = cairo_surface_write_to_png(surface, argv[2]);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cvii-barcode-frame: %s\n", cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
