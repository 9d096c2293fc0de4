/*
 * Draws a fixed picture with cairo, encodes it in memory as PNG and writes it to a file.
 * writeIcon() calls drawIcon(), which paints an image surface, collects the encoding in a string
 * through appendBytes() and strips it with criticalChunksOnly(). The bytes are complete before the
 * output file is opened, so a failed drawing leaves an existing file untouched.
 */
#include "drive/Traykey/TraykeyIcon.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>

#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/UniqueFd.h"

namespace cvii::traykey {

namespace {

constexpr std::string_view kIconErrorDomain = "Traykey.Icon";

struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};

struct Rgb {
    double red = 0;
    double green = 0;
    double blue = 0;
};

// Colours are given to 8 bits a channel: each component becomes round(v x 255) / 255.
double channel(double value)
{
    // 0.15 gives 38.25, rounded to 38, so the channel becomes 38/255.
    return std::round(value * 255.0) / 255.0;
}

void setColor(cairo_t* context, const Rgb& color)
{
    cairo_set_source_rgb(context, channel(color.red), channel(color.green), channel(color.blue));
}

void addGradientStop(cairo_pattern_t* pattern, double offset, const Rgb& color)
{
    cairo_pattern_add_color_stop_rgb(pattern, offset, channel(color.red), channel(color.green), channel(color.blue));
}

// The points (x, y) below are measured from the lower-left corner, y upward.
void roundedRect(cairo_t* context, double x, double y, double width, double height, double radius)
{
    // Runs counter-clockwise from the lower right corner; cairo_arc joins each arc to the end of
    // the one before with a straight line, which draws the sides. The radius may be at most half
    // the shorter side.
    constexpr double quarter = std::numbers::pi / 2;
    cairo_new_sub_path(context);
    cairo_arc(context, x + width - radius, y + radius, radius, -quarter, 0);
    cairo_arc(context, x + width - radius, y + height - radius, radius, 0, quarter);
    cairo_arc(context, x + radius, y + height - radius, radius, quarter, 2 * quarter);
    cairo_arc(context, x + radius, y + radius, radius, 2 * quarter, 3 * quarter);
    cairo_close_path(context);
}

void oval(cairo_t* context, double x, double y, double width, double height)
{
    // A unit circle is stretched to the box. Restoring undoes the scaling but keeps the path,
    // which cairo does not count as saved state.
    cairo_save(context);
    cairo_translate(context, x + width / 2, y + height / 2);
    cairo_scale(context, width / 2, height / 2);
    cairo_new_sub_path(context);
    cairo_arc(context, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_close_path(context);
    cairo_restore(context);
}

void paint(cairo_t* context)
{
    // One flip: cairo's origin is the upper-left corner.
    cairo_translate(context, 0, kIconSize);
    cairo_scale(context, 1, -1);

    roundedRect(context, 62, 62, 900, 900, 190);
    // Offset 0 is at the top edge, y = 962, so the lighter colour is above.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 62 + 900, 0, 62);
    addGradientStop(gradient, 0, {0.15, 0.38, 0.66});
    addGradientStop(gradient, 1, {0.06, 0.15, 0.29});
    cairo_set_source(context, gradient);
    cairo_fill(context);
    cairo_pattern_destroy(gradient);

    // Both ovals are centred on (512, 586): 236 + 552 / 2 and 448 + 128 / 2 both give 512. They
    // run the same way round, so it takes the even-odd rule to leave the inner one as a hole.
    oval(context, 236, 310, 552, 552);
    oval(context, 448, 522, 128, 128);
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_EVEN_ODD);
    setColor(context, {0.92, 0.92, 0.92});
    cairo_fill(context);
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_WINDING);

    const Rgb teal{0.35, 0.88, 0.79};
    cairo_move_to(context, 512, 438);
    cairo_line_to(context, 338, 210);
    cairo_line_to(context, 686, 210);
    cairo_close_path(context);
    setColor(context, teal);
    cairo_fill(context);
    // The bar is as wide as the triangle's base, 686 - 338 = 348, and its top at y = 180 lies 30
    // below that base.
    roundedRect(context, 338, 134, 348, 46, 10);
    setColor(context, teal);
    cairo_fill(context);
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The PNG with only its critical chunks (IHDR, IDAT, IEND): cairo adds a background colour (bKGD), and the icon
// carries no extra properties. Nothing when the chunks do not add up.
std::optional<std::string> criticalChunksOnly(const std::string& png)
{
    constexpr std::size_t signature = 8;
    if (png.size() < signature) {
        return std::nullopt;
    }
    std::string kept = png.substr(0, signature);
    std::size_t at = signature;
    while (at < png.size()) {
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, hence at
        // least 12 bytes.
        if (png.size() - at < 12) {
            return std::nullopt;
        }
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            // Most significant byte first: 00 00 00 0D gives 13, so that chunk takes 25 bytes in
            // all.
            length = (length << 8) | static_cast<unsigned char>(png[at + i]);
        }
        // Compared with what remains instead of being added to the position, so a huge length
        // cannot wrap; the check above keeps the subtraction from going below zero.
        if (length > png.size() - at - 12) {
            return std::nullopt;
        }
        const std::size_t size = 12 + static_cast<std::size_t>(length);
        // The fifth bit of a chunk type's first letter (lower case) marks an ancillary chunk.
        if ((static_cast<unsigned char>(png[at + 4]) & 0x20U) == 0) {
            kept.append(png, at, size);
        }
        at += size;
    }
    return kept;
}

} // namespace

Result<std::string> drawIcon()
{
    const std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return Error{std::string(kIconErrorDomain), 1, "The icon could not be drawn."};
    }
    {
        // The scope ends the context before the surface is flushed and encoded.
        const std::unique_ptr<cairo_t, ContextFree> context(cairo_create(surface.get()));
        paint(context.get());
        // A cairo context keeps its error once one has occurred, so one check covers all of
        // paint().
        if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
            return Error{std::string(kIconErrorDomain), 1, "The icon could not be drawn."};
        }
    }
    cairo_surface_flush(surface.get());
    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), appendBytes, &png) != CAIRO_STATUS_SUCCESS) {
        return Error{std::string(kIconErrorDomain), 2, "The icon could not be encoded as PNG."};
    }
    auto plain = criticalChunksOnly(png);
    if (!plain) {
        return Error{std::string(kIconErrorDomain), 2, "The icon could not be encoded as PNG."};
    }
    return std::move(*plain);
}

Status writeIcon(const std::filesystem::path& path)
{
    auto png = drawIcon();
    if (!png) {
        return std::move(png).error();
    }
    int fd = -1;
    do {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return posixError(errno, "cannot write the icon to " + path.string());
    }
    UniqueFd file(fd);
    std::size_t written = 0;
    // write() may take fewer bytes than offered, so each round goes on from what has been written.
    while (written < png->size()) {
        const ssize_t count = ::write(file.get(), png->data() + written, png->size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return posixError(errno, "cannot write the icon to " + path.string());
        }
        written += static_cast<std::size_t>(count);
    }
    // Closed explicitly because some write errors are reported only at close, and a destructor
    // could not return them.
    if (file.reset() != 0) {
        return posixError(errno, "cannot write the icon to " + path.string());
    }
    return {};
}

} // namespace cvii::traykey
