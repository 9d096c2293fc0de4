/*
 * Draws centred text with pango on a cairo surface, copies it pixel by pixel into a leptonica
 * image and has leptonica encode that to disk. writeFrame drives the path: render builds a 32-bit
 * image, the format switch converts it or picks the encoder, and pixWrite decides success.
 * dejaVuInstalled compares against the same family name that render asks for. Drawing uses pango's
 * default font map, which releaseRenderingCaches drops, so that call belongs after the last frame.
 */
#include "tests/support/text/RenderedFrame.h"

#include <cstring>
#include <memory>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <leptonica/allheaders.h>
#include <pango/pangocairo.h>

namespace cvii::test {

namespace {

constexpr const char* kFamily = "DejaVu Sans";

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
struct LayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
struct FontDeleter {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
struct PixDeleter {
    // pixDestroy clears the pointer it is given; here that is only the local parameter.
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPointer = std::unique_ptr<Pix, PixDeleter>;

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        // The newline goes between lines, not after the last one, so no blank line adds to the
        // height measured for centring: "A" and "B" become "A\nB".
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
    }
    return text;
}

// Draws the frame into a 32-bit leptonica image.
PixPointer render(const FrameText& text)
{
    const std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, text.width, text.height));
    const std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(surface.get()));
    cairo_t* cr = context.get();
    if (text.lightOnDark) {
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.08);
    } else {
        cairo_set_source_rgb(cr, 1, 1, 1);
    }
    cairo_paint(cr);

    const std::unique_ptr<PangoLayout, LayoutDeleter> layout(pango_cairo_create_layout(cr));
    const std::unique_ptr<PangoFontDescription, FontDeleter> font(pango_font_description_new());
    pango_font_description_set_family(font.get(), kFamily);
    pango_font_description_set_weight(font.get(), PANGO_WEIGHT_BOLD);
    // An absolute size is in pango units per pixel rather than points, so screen resolution has no
    // say: 44 pixels become 44 * 1024 = 45056.
    pango_font_description_set_absolute_size(font.get(), text.pixelSize * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
    const std::string content = joined(text.lines);
    pango_layout_set_text(layout.get(), content.c_str(), static_cast<int>(content.size()));
    int textWidth = 0;
    int textHeight = 0;
    pango_layout_get_pixel_size(layout.get(), &textWidth, &textHeight);
    // The alignment only centres lines against each other, as the layout has no set width; this
    // places the whole block. A block 400 wide in a 1280 frame starts at 440, and one wider than
    // the frame starts at a negative x and is clipped on both sides.
    cairo_move_to(cr, (text.width - textWidth) / 2.0, (text.height - textHeight) / 2.0);
    if (text.lightOnDark) {
        cairo_set_source_rgb(cr, 0.96, 0.95, 0.88);
    } else {
        cairo_set_source_rgb(cr, 0, 0, 0);
    }
    pango_cairo_show_layout(cr, layout.get());
    // Pending drawing must reach the surface's memory before the loop below reads it directly.
    cairo_surface_flush(surface.get());

    PixPointer pix(pixCreate(text.width, text.height, 32));
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < text.height; ++y) {
        for (int x = 0; x < text.width; ++x) {
            std::uint32_t pixel = 0; // cairo: native-endian 0x00RRGGBB
            const std::ptrdiff_t offset = (static_cast<std::ptrdiff_t>(y) * stride) + (std::ptrdiff_t{x} * 4);
            // Copying into an integer keeps the native byte order, so the shifts below pick the
            // right channels on any machine.
            std::memcpy(&pixel, data + offset, sizeof pixel);
            const auto red = static_cast<l_int32>((pixel >> 16U) & 0xFFU);
            const auto green = static_cast<l_int32>((pixel >> 8U) & 0xFFU);
            const auto blue = static_cast<l_int32>(pixel & 0xFFU);
            pixSetRGBPixel(pix.get(), x, y, red, green, blue);
        }
    }
    return pix;
}

} // namespace

bool dejaVuInstalled()
{
    PangoFontMap* fontMap = pango_cairo_font_map_get_default();
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(fontMap, &families, &count);
    bool found = false;
    for (int i = 0; i < count; ++i) {
        found = found || std::strcmp(pango_font_family_get_name(families[i]), kFamily) == 0;
    }
    // Only the array is the caller's to free; the families in it belong to the font map.
    g_free(static_cast<void*>(families));
    return found;
}

bool writeFrame(const std::filesystem::path& path, const FrameText& text, FrameFormat format)
{
    setMsgSeverity(L_SEVERITY_NONE);
    PixPointer pix = render(text);
    l_int32 fileFormat = IFF_PNG;
    switch (format) {
    case FrameFormat::Png:
        break;
    case FrameFormat::GreyPng:
        // The grey copy is made before reset destroys the colour image. If the conversion fails,
        // pix becomes empty and the final check returns false.
        pix.reset(pixConvertRGBToLuminance(pix.get()));
        break;
    case FrameFormat::AlphaPng:
        // Four samples per pixel make leptonica write the alpha byte as well; filling it with 255
        // makes the image opaque.
        pixSetSpp(pix.get(), 4);
        pixSetComponentArbitrary(pix.get(), L_ALPHA_CHANNEL, 255);
        break;
    case FrameFormat::Jpeg:
        fileFormat = IFF_JFIF_JPEG;
        break;
    case FrameFormat::Tiff:
        fileFormat = IFF_TIFF_ZIP;
        break;
    case FrameFormat::Bmp:
        fileFormat = IFF_BMP;
        break;
    case FrameFormat::WebP:
        fileFormat = IFF_WEBP;
        break;
    case FrameFormat::Pnm:
        fileFormat = IFF_PNM;
        break;
    case FrameFormat::Jpeg2000:
        fileFormat = IFF_JP2;
        break;
    case FrameFormat::Gif:
        fileFormat = IFF_GIF;
        // GIF holds at most 256 colours, and 8-bit grey fits within that.
        pix.reset(pixConvertRGBToLuminance(pix.get()));
        break;
    }
    return pix && pixWrite(path.c_str(), pix.get(), fileFormat) == 0;
}

void releaseRenderingCaches()
{
    // Only pango's own font map goes. cairo's and fontconfig's static caches stay until the process ends: tearing
    // them down while a cached font is still referenced trips cairo's hash-table assertion and aborts the test
    // program after its tests have passed; what fontconfig keeps is its own (tests/lsan.supp).
    pango_cairo_font_map_set_default(nullptr);
}

} // namespace cvii::test
