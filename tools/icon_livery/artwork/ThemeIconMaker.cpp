// Draws the twelve theme pictures of icon_livery into the folder named by its one argument, "<theme>.png" each:
// a rounded tile washed in the theme's colours, carrying a disc with a play mark. Run at build time.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <cairo.h>

#include "tools/icon_livery/Themes.h"

namespace {

constexpr int kSide = 512;
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double red;
    double green;
    double blue;
};

struct Palette {
    Rgb light; // top of the wash
    Rgb deep; // bottom of the wash
    Rgb mark; // the disc and its play mark
};

Rgb hex(unsigned value)
{
    return {((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0};
}

// In the order of kThemeNames.
const Palette kPalettes[] = {
    {hex(0xf3e3c3), hex(0xc9a46a), hex(0x5b4326)}, // sand
    {hex(0xfbfaf6), hex(0xd9d4ca), hex(0x6c6759)}, // pearl
    {hex(0xf0b48a), hex(0xa4542b), hex(0xfff1e6)}, // copper
    {hex(0xd4f5e2), hex(0x74c69d), hex(0x1f5139)}, // mint
    {hex(0x8fd6d3), hex(0x1e7f7b), hex(0xeafffd)}, // teal
    {hex(0x9aa3f0), hex(0x33308f), hex(0xeceeff)}, // indigo
    {hex(0x6b6e73), hex(0x222427), hex(0xe9ebee)}, // charcoal
    {hex(0xa8b4c2), hex(0x4b5a6c), hex(0xf2f5f8)}, // slate
    {hex(0x7cc4f0), hex(0x12508f), hex(0xeaf6ff)}, // ocean
    {hex(0x9cc98f), hex(0x2f5d2a), hex(0xf0f8ec)}, // forest
    {hex(0xc99ad6), hex(0x5b2a6b), hex(0xfaf0fd)}, // plum
    {hex(0xf6c1cc), hex(0xb8546b), hex(0xfff3f5)}, // rose
};
static_assert(std::size(kPalettes) == cvii::icon_livery::kThemeNames.size());

void roundedSquare(cairo_t* cr, double inset, double radius)
{
    const double low = inset;
    const double high = kSide - inset;
    cairo_new_sub_path(cr);
    cairo_arc(cr, high - radius, low + radius, radius, -kPi / 2, 0);
    cairo_arc(cr, high - radius, high - radius, radius, 0, kPi / 2);
    cairo_arc(cr, low + radius, high - radius, radius, kPi / 2, kPi);
    cairo_arc(cr, low + radius, low + radius, radius, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

bool draw(const Palette& palette, const std::filesystem::path& file)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t* cr = cairo_create(surface);

    cairo_pattern_t* wash = cairo_pattern_create_linear(0, 40, 0, kSide - 40);
    cairo_pattern_add_color_stop_rgb(wash, 0, palette.light.red, palette.light.green, palette.light.blue);
    cairo_pattern_add_color_stop_rgb(wash, 1, palette.deep.red, palette.deep.green, palette.deep.blue);
    roundedSquare(cr, 40, 96);
    cairo_set_source(cr, wash);
    cairo_fill(cr);
    cairo_pattern_destroy(wash);

    // The disc: a ring with its centre hole cut out.
    const double centre = kSide / 2.0;
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_arc(cr, centre, centre, 150, 0, 2 * kPi);
    cairo_new_sub_path(cr);
    cairo_arc(cr, centre, centre, 26, 0, 2 * kPi);
    cairo_set_source_rgba(cr, palette.mark.red, palette.mark.green, palette.mark.blue, 0.9);
    cairo_fill(cr);

    // The play mark on the disc, in the wash's deep shade.
    cairo_move_to(cr, centre - 50, centre - 80);
    cairo_line_to(cr, centre + 90, centre);
    cairo_line_to(cr, centre - 50, centre + 80);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, palette.deep.red, palette.deep.green, palette.deep.blue);
    cairo_fill(cr);

    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    const bool written = drawn && cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: ThemeIconMaker <folder>\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1]; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (std::size_t index = 0; index < cvii::icon_livery::kThemeNames.size(); ++index) {
        const std::string name(cvii::icon_livery::kThemeNames[index]);
        if (!draw(kPalettes[index], folder / (name + ".png"))) {
            std::fprintf(stderr, "could not write %s.png in %s\n", name.c_str(), folder.c_str());
            return 1;
        }
    }
    return 0;
}
