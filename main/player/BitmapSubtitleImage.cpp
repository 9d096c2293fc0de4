/*
 * Decodes PNG data into straight RGBA pixels, gives such a picture another colour and an outline
 * or shadow, and writes a picture back as PNG. Decoding checks the header by hand before libpng
 * starts, then runs libpng inside readInto, where an error jumps back to the setjmp and comes out
 * as false. Restyling recolours first, then builds a plane of edge alpha on a larger canvas and
 * lays the picture over that edge in black. The larger canvas moves the picture's corner; the
 * extents record by how much, and styledBitmapSubtitleRect applies them to the rectangle on
 * screen.
 */
#include "main/player/BitmapSubtitleImage.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "platform/graphics/GaussianBlur.h"

namespace cvii::player {

namespace {

// What libpng may allocate for one ancillary chunk, and how many of them it keeps.
constexpr png_alloc_size_t kMaxChunkBytes = 1024 * 1024;
constexpr png_uint_32 kMaxCachedChunks = 128;

constexpr double kRedWeight = 0.2126;
constexpr double kGreenWeight = 0.7152;
constexpr double kBlueWeight = 0.0722;

Error damaged(std::string detail)
{
    return Error{std::string(kBitmapSubtitleImageErrorDomain), 1, "The subtitle picture cannot be read: " + detail};
}

Error outOfLimits(std::uint32_t width, std::uint32_t height)
{
    return Error{
        std::string(kBitmapSubtitleImageErrorDomain),
        2,
        "The subtitle picture is " + std::to_string(width) + " × " + std::to_string(height) +
            " pixels; a side must have 1 to " + std::to_string(kMaxBitmapSubtitleSide) + "."};
}

bool withinLimits(std::uint32_t width, std::uint32_t height)
{
    return width > 0 && height > 0 && width <= kMaxBitmapSubtitleSide && height <= kMaxBitmapSubtitleSide;
}

// PNG stores its numbers with the highest byte first: 00 00 07 80 reads as 1920. Each byte is
// widened before the shift, so a top byte of 128 or more cannot reach the sign bit of an int.
std::uint32_t bigEndian32(const unsigned char* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
        std::uint32_t{bytes[3]};
}

// The encoded bytes and how far libpng has read them. It borrows the data, so the bytes have to
// outlive the read; offset never passes size, which keeps size - offset from wrapping.
struct ReadSource {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0;
};

void readBytes(png_structp png, png_bytep out, png_size_t length)
{
    auto& source = *static_cast<ReadSource*>(png_get_io_ptr(png));
    if (length > source.size - source.offset) {
        png_error(png, "the data ends inside the picture");
    }
    std::memcpy(out, source.data + source.offset, length);
    source.offset += length;
}

// libpng requires that an error handler never returns. The message is dropped, and the jump lands
// in readInto, whose call must still be running at that point.
[[noreturn]] void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// The part that libpng may leave by longjmp: it touches only what the caller owns, so nothing of this frame is
// used after a jump.
bool readInto(png_structp png, png_infop info, BitmapSubtitleImage& image, std::vector<png_bytep>& rows)
{
    // setjmp answers 0 when it is set and 1 when onError jumps back, so a libpng error in the
    // calls below leaves through this return.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_user_limits(png, kMaxBitmapSubtitleSide, kMaxBitmapSubtitleSide);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxCachedChunks);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!withinLimits(width, height)) {
        return false;
    }
    const int colorType = png_get_color_type(png, info);
    png_set_expand(png); // palettes, grey below 8 bits and tRNS transparency
    if (png_get_bit_depth(png, info) == 16) {
        png_set_strip_16(png);
    }
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(png);
    }
    // Transparency from tRNS already becomes an alpha channel through png_set_expand; other
    // pictures without alpha get an opaque fourth byte after the colour, so that the order is
    // RGBA.
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(png, info, PNG_INFO_tRNS) == 0) {
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The rows below are laid out at 4 bytes a pixel; with larger rows libpng would write over the
    // next row and past the end of the buffer. The size is that of the converted rows, because
    // png_read_update_info has run.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) {
        return false;
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.resize(static_cast<std::size_t>(width) * 4 * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    }
    png_read_image(png, rows.data());
    return true;
}

// Alpha in 0…1 of a picture, placed `margin` pixels in from every side of a larger plane.
std::vector<float> alphaPlane(const BitmapSubtitleImage& picture, int margin, int width, int height)
{
    std::vector<float> plane(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
    for (int y = 0; y < picture.height; ++y) {
        float* row = plane.data() + static_cast<std::size_t>(y + margin) * width + margin;
        const std::uint8_t* source = picture.pixel(0, y);
        for (int x = 0; x < picture.width; ++x) {
            row[x] = static_cast<float>(source[x * 4 + 3]) / 255.0f;
        }
    }
    return plane;
}

// The largest value within a disc of `radius` about each sample: the widest run of each row of the disc first (a
// run of half-width w is the larger of two runs of w − 1 one sample either side), then the rows.
std::vector<float> dilateByDisc(const std::vector<float>& plane, int width, int height, double radius)
{
    const int reach = static_cast<int>(std::floor(radius));
    std::vector<std::vector<float>> runs(static_cast<std::size_t>(reach) + 1);
    runs[0] = plane;
    for (int w = 1; w <= reach; ++w) {
        const std::vector<float>& narrower = runs[static_cast<std::size_t>(w) - 1];
        std::vector<float>& wider = runs[static_cast<std::size_t>(w)];
        wider.assign(plane.size(), 0.0f);
        for (int y = 0; y < height; ++y) {
            const float* in = narrower.data() + static_cast<std::size_t>(y) * width;
            float* out = wider.data() + static_cast<std::size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                // Beyond the plane counts as transparent. The sample itself matters at w = 1,
                // where the neighbours' runs are single samples that leave out the middle; from w
                // = 2 on the two runs meet there.
                const float left = x > 0 ? in[x - 1] : 0.0f;
                const float right = x + 1 < width ? in[x + 1] : 0.0f;
                out[x] = std::max({in[x], left, right});
            }
        }
    }
    std::vector<float> result(plane.size(), 0.0f);
    for (int dy = -reach; dy <= reach; ++dy) {
        // Half the width of the disc's row at distance dy from its centre: radius 2 gives 2, 1 and
        // 0 for dy 0, 1 and 2, so rows of 5, 3 and 1 samples.
        const auto half = static_cast<int>(std::floor(std::sqrt(radius * radius - static_cast<double>(dy * dy))));
        const std::vector<float>& run = runs[static_cast<std::size_t>(std::min(half, reach))];
        for (int y = std::max(0, -dy); y < std::min(height, height - dy); ++y) {
            const float* in = run.data() + static_cast<std::size_t>(y + dy) * width;
            float* out = result.data() + static_cast<std::size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                out[x] = std::max(out[x], in[x]);
            }
        }
    }
    return result;
}

// The picture's alpha moved `dx` right and `dy` down (both at least 0, less than `margin` − 1) on a larger plane,
// sampled between pixels linearly: each opaque source pixel is spread over the four plane pixels it now overlaps,
// which is the same as sampling every plane pixel at its place moved back, and skips the transparent ones.
std::vector<float> movedAlphaPlane(
    const BitmapSubtitleImage& picture, int margin, int width, int height, double dx, double dy)
{
    std::vector<float> plane(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
    const int shiftX = static_cast<int>(std::floor(dx));
    const int shiftY = static_cast<int>(std::floor(dy));
    const auto fx = static_cast<float>(dx - shiftX);
    const auto fy = static_cast<float>(dy - shiftY);
    // Shares of the top left, top right, bottom left and bottom right pixel; they add up to 1, so
    // the total alpha is kept. A move of 2.25 both ways shifts by 2 and gives 0.5625, 0.1875,
    // 0.1875 and 0.0625.
    const float weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* source = picture.pixel(0, y);
        float* top = plane.data() + static_cast<std::size_t>(y + margin + shiftY) * width + margin + shiftX;
        float* bottom = top + width;
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t alpha = source[x * 4 + 3];
            if (alpha == 0) {
                continue;
            }
            const float value = static_cast<float>(alpha) / 255.0f;
            top[x] += value * weights[0];
            top[x + 1] += value * weights[1];
            bottom[x] += value * weights[2];
            bottom[x + 1] += value * weights[3];
        }
    }
    return plane;
}

} // namespace

Result<BitmapSubtitleImage> decodeBitmapSubtitlePng(std::string_view bytes)
{
    // Signature, then the IHDR chunk: length, type, width, height.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The reads below need 24 bytes: 8 of signature, 4 of length, 4 of type and 4 each of width
    // and height.
    if (bytes.size() < 24 || png_sig_cmp(data, 0, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0) {
        return damaged("it is not a PNG.");
    }
    const std::uint32_t width = bigEndian32(data + 16);
    const std::uint32_t height = bigEndian32(data + 20);
    // Checked before libpng gets any data, so an oversized picture is reported with its measures;
    // the same test in readInto can only lead to the answer that the data is damaged.
    if (!withinLimits(width, height)) {
        return outOfLimits(width, height);
    }

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (png == nullptr) {
        return damaged("no decoder.");
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return damaged("no decoder.");
    }
    ReadSource source{data, bytes.size(), 0};
    png_set_read_fn(png, &source, readBytes);
    BitmapSubtitleImage image;
    std::vector<png_bytep> rows;
    const bool read = readInto(png, info, image, rows);
    // Reached after a failed read too, because readInto turns the jump into a plain return.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) {
        return damaged("the data is damaged.");
    }
    return image;
}

// Grows with the picture between fixed ends: height 42 gives 2, 126 gives 3, and 252 or more gives
// 6.
double bitmapSubtitleEdgeRadius(int height)
{
    return std::max(2.0, std::min(6.0, height / 42.0));
}

BitmapSubtitleStyled restyleBitmapSubtitle(const BitmapSubtitleImage& picture, const LibrarySubtitleAppearance& look)
{
    BitmapSubtitleStyled styled;
    styled.image = picture;
    // A colour without an rgb value leaves the picture's own colours. Alpha is not rewritten here,
    // so an edge built from the unchanged picture still fits the recoloured one.
    if (const auto rgb = LibrarySubtitleAppearance::rgb(look.color)) {
        const auto red = static_cast<float>(rgb->red / 255);
        const auto green = static_cast<float>(rgb->green / 255);
        const auto blue = static_cast<float>(rgb->blue / 255);
        for (std::size_t i = 0; i + 3 < styled.image.pixels.size(); i += 4) {
            std::uint8_t* p = styled.image.pixels.data() + i;
            // Luminance 0…255 from the sRGB-encoded values: the weights add up to 1, so white stays 255.
            const float luminance = std::min(
                255.0f,
                static_cast<float>(kRedWeight) * p[0] + static_cast<float>(kGreenWeight) * p[1] +
                    static_cast<float>(kBlueWeight) * p[2]);
            p[0] = static_cast<std::uint8_t>(std::min(255.0f, red * luminance * 255 + 0.5f));
            p[1] = static_cast<std::uint8_t>(std::min(255.0f, green * luminance * 255 + 0.5f));
            p[2] = static_cast<std::uint8_t>(std::min(255.0f, blue * luminance * 255 + 0.5f));
        }
    }
    if (look.edge == LibrarySubtitleAppearance::Edge::Original || picture.isEmpty()) {
        return styled;
    }
    const double radius = bitmapSubtitleEdgeRadius(picture.height);
    // The shadow moves by one radius and is then blurred with the same radius, so three radii of
    // room stay on its far sides. For a picture of 100 × 126 the radius is 3 and the margin 12,
    // which makes a canvas of 124 × 150.
    const int margin = static_cast<int>(std::ceil(4 * radius));
    const int width = picture.width + 2 * margin;
    const int height = picture.height + 2 * margin;
    std::vector<float> edge;
    if (look.edge == LibrarySubtitleAppearance::Edge::Outline) {
        edge = dilateByDisc(alphaPlane(picture, margin, width, height), width, height, radius);
    } else {
        edge = movedAlphaPlane(picture, margin, width, height, radius, radius);
        platform::gaussianBlur(edge, width, height, radius);
    }

    BitmapSubtitleImage result;
    result.width = width;
    result.height = height;
    result.pixels.assign(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        const float* edgeRow = edge.data() + static_cast<std::size_t>(y) * width;
        std::uint8_t* out = result.pixels.data() + static_cast<std::size_t>(y) * width * 4;
        const int py = y - margin;
        const bool pictureRow = py >= 0 && py < picture.height;
        for (int x = 0; x < width; ++x, out += 4) {
            const float under = std::clamp(edgeRow[x], 0.0f, 1.0f);
            const int px = x - margin;
            const std::uint8_t* over =
                pictureRow && px >= 0 && px < picture.width ? styled.image.pixel(px, py) : nullptr;
            const float overAlpha = over != nullptr ? static_cast<float>(over[3]) / 255.0f : 0.0f;
            // The picture over the edge: with both at 0.5 the result is 0.5 + 0.5 × 0.5 = 0.75,
            // the picture's share is 2/3, and a colour of 240 becomes 160.
            const float alpha = overAlpha + under * (1 - overAlpha);
            if (alpha <= 0) {
                continue;
            }
            // Black under the picture: only the picture's own colour counts, weighed by its share of the alpha.
            if (overAlpha > 0) {
                const float share = overAlpha / alpha;
                for (int c = 0; c < 3; ++c) {
                    out[c] = static_cast<std::uint8_t>(std::min(255.0f, static_cast<float>(over[c]) * share + 0.5f));
                }
            }
            out[3] = static_cast<std::uint8_t>(std::min(255.0f, alpha * 255.0f + 0.5f));
        }
    }
    // The old image can be replaced only now, since the loop above still read the picture's pixels
    // from it.
    styled.image = std::move(result);
    styled.extentX = -margin;
    styled.extentY = -margin;
    return styled;
}

// Takes the width and height of the picture before restyling, since rect was made for that one. A
// picture 100 wide in a rectangle 200 wide has sx = 2, so a margin of 12 starts the result 24 to
// the left and makes it 248 wide, while the picture itself stays in place.
platform::Rect styledBitmapSubtitleRect(
    const platform::Rect& rect, const BitmapSubtitleStyled& styled, int width, int height)
{
    if (width <= 0 || height <= 0) {
        return rect;
    }
    const double sx = rect.width() / width;
    const double sy = rect.height() / height;
    return platform::Rect(
        rect.minX() + styled.extentX * sx,
        rect.minY() + styled.extentY * sy,
        styled.image.width * sx,
        styled.image.height * sy);
}

Result<std::string> encodeBitmapSubtitlePng(const BitmapSubtitleImage& image)
{
    // libpng reads the rows by width and height alone, so a buffer of another length is turned
    // down first.
    if (image.isEmpty() || image.pixels.size() != image.cost()) {
        return damaged("there is no picture to write.");
    }
    png_image description{};
    description.version = PNG_IMAGE_VERSION;
    description.width = static_cast<png_uint_32>(image.width);
    description.height = static_cast<png_uint_32>(image.height);
    description.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // This call only measures; the second one writes into a string of that size and sets size to
    // the bytes it used. A row stride of 0 means rows without padding, which is how pixels holds
    // them.
    if (png_image_write_get_memory_size(description, size, 0, image.pixels.data(), 0, nullptr) == 0) {
        return damaged("it cannot be written.");
    }
    std::string bytes(size, '\0');
    if (png_image_write_to_memory(&description, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr) == 0) {
        return damaged("it cannot be written.");
    }
    bytes.resize(size);
    return bytes;
}

} // namespace cvii::player
