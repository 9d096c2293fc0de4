/*
 * Builds images from a file, from PNG bytes or from a symbol name. The file route reads the bytes
 * within the size limit and hands them to the byte route, which takes the size from the PNG header
 * and fills the image; the path is added last. Pixel data is not decoded here, and failures come
 * back as error results.
 */
#include "platform/ui/UiImage.h"

#include <array>
#include <cstdint>

#include "common/Files.h"

namespace cvii::platform {

namespace {

constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The signature, the first chunk's length and type, the IHDR data and its CRC.
constexpr std::size_t kPngHeaderBytes = 8 + 4 + 4 + 13 + 4;

// Shifts in one byte at a time, high byte first: 00 00 01 2C gives 1, then 1 * 256 + 44 = 300. The
// caller must make sure that four bytes exist from `offset` on.
std::uint32_t readBigEndian32(std::string_view bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
        // would set all the higher bits.
        value = (value << 8U) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

// The pixel size from the PNG header: the signature, then an IHDR chunk of 13 bytes with a non-zero width and
// height of at most 2^31 - 1 (the PNG limits).
Result<Size> pngPixelSize(std::string_view bytes)
{
    const Error notPng{"Image", 1, "not a PNG image"};
    if (bytes.size() < kPngHeaderBytes) {
        return notPng;
    }
    for (std::size_t i = 0; i < kPngSignature.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) != kPngSignature[i]) {
            return notPng;
        }
    }
    // The length is at offset 8, the type at 12, the width at 16 and the height at 20, all within
    // the 33 bytes required above.
    if (readBigEndian32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") {
        return notPng;
    }
    const std::uint32_t width = readBigEndian32(bytes, 16);
    const std::uint32_t height = readBigEndian32(bytes, 20);
    constexpr std::uint32_t kLimit = 0x7fffffffU;
    if (width == 0 || height == 0 || width > kLimit || height > kLimit) {
        return notPng;
    }
    return Size{static_cast<double>(width), static_cast<double>(height)};
}

} // namespace

Result<Image> Image::fromFile(const std::filesystem::path& file)
{
    auto bytes = readRegularFile(file, kMaxBytes, Links::Follow);
    if (!bytes) {
        return std::move(bytes).error();
    }
    auto image = fromPngBytes(std::move(*bytes));
    if (image) {
        image->file_ = file;
    }
    return image;
}

Result<Image> Image::fromPngBytes(std::string bytes)
{
    if (bytes.size() > kMaxBytes) {
        return Error{"Image", 2, "the image is larger than " + std::to_string(kMaxBytes) + " bytes"};
    }
    // Measured before the bytes are moved into the image.
    const auto pixels = pngPixelSize(bytes);
    if (!pixels) {
        return pixels.error();
    }
    Image image;
    image.pngBytes_ = std::move(bytes);
    image.pixelSize_ = *pixels;
    image.size_ = *pixels;
    return image;
}

Image Image::symbol(std::string_view name, std::string_view description)
{
    Image image;
    image.symbolName_ = std::string(name);
    image.accessibilityDescription_ = std::string(description);
    return image;
}

} // namespace cvii::platform
