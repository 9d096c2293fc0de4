/*
 * Makes pictures for the icon tests and reads results back. solidImage() gives pixels in memory
 * that writePng() stores through cairo, while pngHeaderOnly() assembles a PNG byte by byte from
 * chunks, so that it can announce a size without holding a picture. In the other direction
 * pngSize() looks at the header bytes alone and pngPixel() lets cairo decode the whole PNG. The
 * remaining helpers ask the file system about the custom-icon flag and about folders that refuse
 * user attributes. No state is shared between calls.
 */
#include "tests/platform/finder/IconFixtures.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <zlib.h>

#include "platform/finder/FinderAttributes.h"

namespace cvii::icon_fixtures {

using platform::finder::IconImage;
using platform::finder::kCustomIconBit;
using platform::finder::kCustomIconByte;
using platform::finder::kFinderInfoAttribute;
using platform::finder::kFinderInfoSize;
using platform::finder::readAttribute;

namespace {

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

// PNG stores its numbers with the highest byte first, whatever the machine's own order: 20001 is
// 0x4e21 and becomes 00 00 4e 21.
void appendBigEndian(std::string& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

// The length counts the data alone, but the checksum covers the type and the data, so both are
// joined in one string before crc32() sees them.
void appendChunk(std::string& png, std::string_view type, std::string_view data)
{
    appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    std::string typed(type);
    typed.append(data);
    png.append(typed);
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    appendBigEndian(png, static_cast<std::uint32_t>(crc));
}

// The bytes are borrowed, so the string must outlive the read; the offset starts at 0 and only
// moves forward.
struct ReadState {
    const std::string* bytes;
    std::size_t offset;
};

cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length)
{
    auto* state = static_cast<ReadState*>(closure);
    // The offset grows only after this check has passed, so it stays within the size and the
    // subtraction cannot wrap. A short rest is an error, not a partial read.
    if (state->bytes->size() - state->offset < length) {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(data, state->bytes->data() + state->offset, length);
    state->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

IconImage solidImage(int width, int height, std::uint32_t colour)
{
    IconImage image;
    image.width = width;
    image.height = height;
    image.stride = width * 4;
    const std::uint32_t alpha = colour >> 24;
    // Adding 127 rounds to the nearest value: red 0xff at alpha 0x80 gives (255 * 128 + 127) / 255
    // = 128.
    const auto premultiplied = [alpha](std::uint32_t channel) {
        return (channel * alpha + 127) / 255;
    };
    const std::uint32_t pixel = (alpha << 24) | (premultiplied((colour >> 16) & 0xff) << 16) |
        (premultiplied((colour >> 8) & 0xff) << 8) | premultiplied(colour & 0xff);
    image.pixels.resize(static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(height));
    for (std::size_t offset = 0; offset < image.pixels.size(); offset += 4) {
        // The pixel is copied as a native 32-bit number, which is how cairo lays out ARGB32, so
        // the byte order in memory follows the machine.
        std::memcpy(image.pixels.data() + offset, &pixel, 4);
    }
    return image;
}

void writePng(const std::filesystem::path& path, const IconImage& image)
{
    // cairo asks for a mutable pointer, though writing a PNG only reads the pixels. The surface
    // borrows them, and it is destroyed before the caller's image can go.
    const SurfacePtr surface(cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(image.pixels.data()), CAIRO_FORMAT_ARGB32, image.width, image.height, image.stride));
    // A failed ASSERT leaves this function only; the calling test runs on.
    ASSERT_EQ(cairo_surface_write_to_png(surface.get(), path.c_str()), CAIRO_STATUS_SUCCESS) << path;
}

std::string pngHeaderOnly(int width, int height)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    appendBigEndian(header, static_cast<std::uint32_t>(width));
    appendBigEndian(header, static_cast<std::uint32_t>(height));
    // The explicit length matters, because the zero bytes would end a plain C string after two
    // bytes.
    header.append("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    appendChunk(png, "IHDR", header);
    // The chunk is well formed and its checksum is right; only the text inside is no zlib stream,
    // so a reader fails when it starts to decompress.
    appendChunk(png, "IDAT", "not compressed data");
    appendChunk(png, "IEND", "");
    return png;
}

std::optional<std::pair<int, int>> pngSize(const std::string& png)
{
    // 24 bytes are the signature (8), the chunk length (4), the type (4), the width (4) and the
    // height (4). With fewer, the reads at 16 and 20 would run past the end.
    if (png.size() < 24 || png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0 ||
        png.compare(12, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    const auto word = [&png](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            // Without the cast a byte from 0x80 up could be negative as a char and overwrite the
            // higher bits with ones.
            value = (value << 8) | static_cast<unsigned char>(png[at + i]);
        }
        return static_cast<int>(value);
    };
    return std::pair{word(16), word(20)};
}

// Decodes the whole PNG for one pixel. The caller must keep x and y inside the picture.
std::optional<std::uint32_t> pngPixel(const std::string& png, int x, int y)
{
    ReadState state{&png, 0};
    const SurfacePtr surface(cairo_image_surface_create_from_png_stream(readBytes, &state));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return std::nullopt;
    }
    // cairo wants a flush before the pixel memory is read directly.
    cairo_surface_flush(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    std::uint32_t argb = 0;
    std::memcpy(&argb, data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4, 4);
    // cairo hands the pixels back premultiplied (RGB24 for an opaque PNG has an undefined top byte).
    const std::uint32_t alpha = cairo_image_surface_get_format(surface.get()) == CAIRO_FORMAT_RGB24 ? 255 : argb >> 24;
    // Full transparency carries no colour, and the division below needs an alpha above zero.
    if (alpha == 0) {
        return 0;
    }
    // Reverses the premultiplying with rounding: a stored 128 at alpha 128 gives (128 * 255 + 64)
    // / 128 = 255.
    const auto unpremultiplied = [alpha](std::uint32_t channel) {
        return (channel * 255 + alpha / 2) / alpha;
    };
    return (alpha << 24) | (unpremultiplied((argb >> 16) & 0xff) << 16) | (unpremultiplied((argb >> 8) & 0xff) << 8) |
        unpremultiplied(argb & 0xff);
}

// A file system without "user." attributes: ramfs, FAT, or tmpfs before Linux 6.6. Answers a fresh folder on one
// of the mounted file systems of such kinds, or an empty path when none is at hand.
std::filesystem::path folderWithoutUserAttributes()
{
    std::vector<std::string> candidates = {"/dev/shm", "/run/lock", "/run"};
    std::ifstream mounts("/proc/mounts");
    std::string device;
    std::string point;
    std::string type;
    std::string rest;
    // The first three fields of a mount line are taken, and getline() swallows the rest so that
    // the next round starts on a new line.
    while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
        if (type == "ramfs" || type == "tmpfs" || type == "vfat" || type == "msdos" || type == "exfat") {
            candidates.push_back(point);
        }
    }
    for (const std::string& candidate : candidates) {
        std::string pattern = candidate + "/cvii-noxattr-XXXXXX";
        // mkdtemp() replaces the X characters in place, so from here on the pattern holds the real
        // folder name. A candidate that cannot be written to is skipped.
        if (::mkdtemp(pattern.data()) == nullptr) {
            continue;
        }
        const std::string probe = "user.probe";
        // The listed kinds are only a guess; the probe decides. A folder that accepts the
        // attribute, or fails for another reason, is removed again and the search goes on.
        if (::setxattr(pattern.c_str(), probe.c_str(), "1", 1, 0) != 0 && errno == ENOTSUP) {
            return pattern;
        }
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
    }
    return {};
}

std::optional<bool> customIconFlag(const std::filesystem::path& path)
{
    const Result<std::string> info = readAttribute(path, kFinderInfoAttribute);
    if (!info) {
        // Only a missing attribute is an expected reason for nullopt; another error also fails the
        // test.
        EXPECT_EQ(info.error().code, ENODATA) << path << ": " << info.error().message;
        return std::nullopt;
    }
    EXPECT_EQ(info->size(), kFinderInfoSize) << path;
    // EXPECT does not stop on a wrong size, so the length is checked again before the byte is
    // read.
    return info->size() > kCustomIconByte &&
        (static_cast<unsigned char>((*info)[kCustomIconByte]) & kCustomIconBit) != 0;
}

} // namespace cvii::icon_fixtures
