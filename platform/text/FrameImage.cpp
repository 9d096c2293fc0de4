#include "platform/text/FrameImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <png.h>

#include "common/Files.h"
#include "platform/text/internal/TextLibraries.h"

namespace cvii::platform::text {

namespace {

using internal::leptonica;

// A progressive JPEG may hold any number of scans, each a pass over the whole image; no encoder writes more
// than a few dozen, and thousands would keep the decoder busy for minutes.
constexpr int kMaxJpegScans = 100;

// findFileFormatBuffer looks at up to this many leading bytes without being told the size.
constexpr std::size_t kFormatSniffBytes = 12;

Error frameError(FrameImageError code, std::string message)
{
    return Error{
        .domain = std::string(kFrameImageDomain), .code = static_cast<int>(code), .message = std::move(message)};
}

// Where leptonica, which holds every frame's pixels, cannot be loaded.
Error unavailable(const Error& why)
{
    return frameError(FrameImageError::Unavailable, "Images cannot be read here: " + why.message);
}

Error damaged()
{
    return frameError(FrameImageError::Damaged, "The image data could not be decoded.");
}

bool withinLimits(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide &&
        width * height <= kMaxFramePixels;
}

Error tooLarge(std::int64_t width, std::int64_t height)
{
    return frameError(
        FrameImageError::TooLarge,
        "The image is " + std::to_string(width) + " by " + std::to_string(height) + " pixels, more than is read.");
}

void discardMessage(const char* /*message*/) {}

bool startsWith(std::string_view bytes, std::string_view prefix)
{
    return bytes.substr(0, prefix.size()) == prefix;
}

struct PixDeleter {
    void operator()(Pix* pix) const { leptonica().pixDestroy(&pix); }
};
using PixPointer = std::unique_ptr<Pix, PixDeleter>;

// The first byte of row `y`: the decoders write each row in the file's own sample order (R, G, B, X or grey), and
// inOwnByteOrder then puts the samples where leptonica keeps them within its 32-bit words.
unsigned char* rowStart(Pix* pix, int y)
{
    return reinterpret_cast<unsigned char*>(
        leptonica().pixGetData(pix) + (static_cast<std::ptrdiff_t>(y) * leptonica().pixGetWpl(pix)));
}

std::size_t rowBytes(Pix* pix)
{
    return static_cast<std::size_t>(leptonica().pixGetWpl(pix)) * sizeof(l_uint32);
}

PixPointer inOwnByteOrder(PixPointer pix)
{
    leptonica().pixEndianByteSwap(pix.get());
    return pix;
}

// An image ready for the recognizer: 8-bit grey without a colour map, or 32-bit RGB with anything transparent
// composited over white, as tesseract's own program shows transparent PNGs to it.
Result<FrameImage> frameFrom(PixPointer pix)
{
    if (!pix) {
        return damaged();
    }
    if (leptonica().pixGetColormap(pix.get()) != nullptr) {
        pix.reset(leptonica().pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
    }
    if (pix && leptonica().pixGetDepth(pix.get()) == 32) {
        if (leptonica().pixGetSpp(pix.get()) == 4) {
            pix.reset(leptonica().pixRemoveAlpha(pix.get()));
        }
        if (pix) {
            leptonica().pixSetSpp(pix.get(), 3);
        }
    } else if (pix && leptonica().pixGetDepth(pix.get()) != 8) {
        pix.reset(leptonica().pixConvertTo8(pix.get(), 0));
    }
    if (!pix) {
        return damaged();
    }
    return FrameImage(pix.release());
}

// ---- PNG, through libpng's simplified interface, which keeps its messages in the image record.

Result<FrameImage> decodePng(std::string_view bytes)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        return damaged();
    }
    if (!withinLimits(image.width, image.height)) {
        const Error error = tooLarge(image.width, image.height);
        png_image_free(&image);
        return error;
    }
    // Colour or transparency: R, G, B and alpha (opaque when the file has none) in each 32-bit pixel; else grey.
    const bool grey = (image.format & (PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_ALPHA)) == 0;
    const bool transparent = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
    PixPointer pix(leptonica().pixCreateNoInit(
        static_cast<l_int32>(image.width), static_cast<l_int32>(image.height), grey ? 8 : 32));
    if (!pix) {
        png_image_free(&image);
        return damaged();
    }
    // Finishing frees the image record whether it succeeds or not.
    if (png_image_finish_read(
            &image, nullptr, rowStart(pix.get(), 0), static_cast<png_int_32>(rowBytes(pix.get())), nullptr) == 0) {
        return damaged();
    }
    pix = inOwnByteOrder(std::move(pix));
    if (transparent) {
        leptonica().pixSetSpp(pix.get(), 4);
    }
    return frameFrom(std::move(pix));
}

// ---- JPEG, through libjpeg with an error manager that never prints and leaves by longjmp.

// The handlers a decompressor reports to.
struct JpegHandlers {
    jpeg_error_mgr errors; // first, so the library's pointer to it is also a pointer to the whole
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
};

[[noreturn]] void leaveJpeg(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegHandlers*>(info->err)->jump, 1); // NOLINT(cert-err52-cpp): as above
}

// Warnings ("premature end of data", "extraneous bytes") are dropped: like other image loaders, the decoder shows
// what it could read of a damaged file.
void dropJpegMessage(j_common_ptr /*info*/) {}

void limitJpegScans(j_common_ptr info)
{
    if (info->is_decompressor != 0 && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) {
        leaveJpeg(info);
    }
}

// Destroys a decompressor on every way out of the function that declared it.
class JpegDecompressorGuard {
public:
    explicit JpegDecompressorGuard(jpeg_decompress_struct& info)
        : info_(info)
    {
    }
    ~JpegDecompressorGuard() { jpeg_destroy_decompress(&info_); }
    JpegDecompressorGuard(const JpegDecompressorGuard&) = delete;
    JpegDecompressorGuard& operator=(const JpegDecompressorGuard&) = delete;
    JpegDecompressorGuard(JpegDecompressorGuard&&) = delete;
    JpegDecompressorGuard& operator=(JpegDecompressorGuard&&) = delete;

private:
    jpeg_decompress_struct& info_;
};

enum class JpegOutcome {
    Decoded,
    TooLarge,
    Damaged,
};

// The decompression, between a setjmp and the longjmp of any error. Nothing with a destructor is declared in this
// function, and nothing assigned after setjmp is read after a jump back to it; the caller owns `info` and `pix` and
// destroys both on every path. On TooLarge, `size` holds the width and height the header announced.
JpegOutcome decompressJpeg(
    jpeg_decompress_struct& info,
    JpegHandlers& handlers,
    std::string_view bytes,
    PixPointer& pix,
    std::pair<std::int64_t, std::int64_t>& size)
{
    if (setjmp(handlers.jump) != 0) { // NOLINT(cert-err52-cpp): libjpeg reports errors only by this jump
        return JpegOutcome::Damaged;
    }
    jpeg_create_decompress(&info);
    // Creating the decompressor clears every field but the error manager, the progress monitor included.
    info.progress = &handlers.progress;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    size = {info.image_width, info.image_height};
    if (!withinLimits(info.image_width, info.image_height)) {
        return JpegOutcome::TooLarge;
    }
    const bool grey = info.num_components == 1;
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_RGBX;
    jpeg_start_decompress(&info);
    pix.reset(leptonica().pixCreateNoInit(
        static_cast<l_int32>(info.output_width), static_cast<l_int32>(info.output_height), grey ? 8 : 32));
    if (!pix) {
        return JpegOutcome::Damaged;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rowStart(pix.get(), static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return JpegOutcome::Decoded;
}

Result<FrameImage> decodeJpeg(std::string_view bytes)
{
    if (bytes.size() > std::numeric_limits<unsigned long>::max()) {
        return damaged();
    }
    jpeg_decompress_struct info{};
    JpegHandlers handlers{};
    info.err = jpeg_std_error(&handlers.errors);
    handlers.errors.error_exit = leaveJpeg;
    handlers.errors.output_message = dropJpegMessage;
    handlers.progress.progress_monitor = limitJpegScans;
    const JpegDecompressorGuard guard(info);

    PixPointer pix;
    std::pair<std::int64_t, std::int64_t> size;
    switch (decompressJpeg(info, handlers, bytes, pix, size)) {
    case JpegOutcome::Decoded:
        return frameFrom(inOwnByteOrder(std::move(pix)));
    case JpegOutcome::TooLarge:
        return tooLarge(size.first, size.second);
    case JpegOutcome::Damaged:
        break;
    }
    return damaged();
}

// ---- The other formats, through leptonica once their dimensions are known.

std::uint32_t littleEndian32(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// Leptonica's header reader decodes a whole BMP to learn its size, so the header is read here.
Result<std::pair<std::int64_t, std::int64_t>> bmpDimensions(std::string_view bytes)
{
    constexpr std::size_t kInfoHeaderAt = 14;
    constexpr std::size_t kCoreHeaderSize = 12;
    if (bytes.size() < kInfoHeaderAt + kCoreHeaderSize) {
        return damaged();
    }
    const std::uint32_t headerSize = littleEndian32(bytes, kInfoHeaderAt);
    if (headerSize == kCoreHeaderSize) {
        const std::uint32_t sizes = littleEndian32(bytes, kInfoHeaderAt + 4);
        return std::pair<std::int64_t, std::int64_t>{sizes & 0xFFFFU, sizes >> 16U};
    }
    if (headerSize < 40 || bytes.size() < kInfoHeaderAt + 12) {
        return damaged();
    }
    const auto width = static_cast<std::int32_t>(littleEndian32(bytes, kInfoHeaderAt + 4));
    const auto height = static_cast<std::int32_t>(littleEndian32(bytes, kInfoHeaderAt + 8));
    // A negative height marks rows stored top-down.
    return std::pair<std::int64_t, std::int64_t>{width, height < 0 ? -std::int64_t{height} : height};
}

Result<FrameImage> decodeWithLeptonica(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    l_int32 format = IFF_UNKNOWN;
    if (leptonica().findFileFormatBuffer(data, &format) != 0) {
        format = IFF_UNKNOWN;
    }
    std::int64_t width = 0;
    std::int64_t height = 0;
    switch (format) {
    case IFF_BMP: {
        const auto dimensions = bmpDimensions(bytes);
        if (!dimensions) {
            return dimensions.error();
        }
        std::tie(width, height) = *dimensions;
        break;
    }
    case IFF_TIFF:
    case IFF_TIFF_PACKBITS:
    case IFF_TIFF_RLE:
    case IFF_TIFF_G3:
    case IFF_TIFF_G4:
    case IFF_TIFF_LZW:
    case IFF_TIFF_ZIP:
    case IFF_TIFF_JPEG:
    case IFF_PNM:
    case IFF_JP2:
    case IFF_WEBP: {
        l_int32 headerWidth = 0;
        l_int32 headerHeight = 0;
        if (leptonica().pixReadHeaderMem(
                data, bytes.size(), nullptr, &headerWidth, &headerHeight, nullptr, nullptr, nullptr) != 0) {
            return damaged();
        }
        width = headerWidth;
        height = headerHeight;
        break;
    }
    default:
        return frameError(FrameImageError::UnknownFormat, "The data is not an image in a format that is read.");
    }
    if (!withinLimits(width, height)) {
        return tooLarge(width, height);
    }
    PixPointer pix(leptonica().pixReadMem(data, bytes.size()));
    if (!pix) {
        return damaged();
    }
    // The header and the data may disagree; the limits hold for what was decoded.
    if (!withinLimits(leptonica().pixGetWidth(pix.get()), leptonica().pixGetHeight(pix.get()))) {
        return tooLarge(leptonica().pixGetWidth(pix.get()), leptonica().pixGetHeight(pix.get()));
    }
    return frameFrom(std::move(pix));
}

} // namespace

FrameImage::FrameImage(Pix* pix)
    : pix_(pix)
{
}

FrameImage::FrameImage(FrameImage&& other) noexcept
    : pix_(std::exchange(other.pix_, nullptr))
{
}

FrameImage& FrameImage::operator=(FrameImage&& other) noexcept
{
    if (this != &other) {
        if (pix_ != nullptr) {
            leptonica().pixDestroy(&pix_);
        }
        pix_ = std::exchange(other.pix_, nullptr);
    }
    return *this;
}

FrameImage::~FrameImage()
{
    // A frame with pixels exists only once leptonica is loaded; one moved from holds none.
    if (pix_ != nullptr) {
        leptonica().pixDestroy(&pix_);
    }
}

int FrameImage::width() const
{
    return leptonica().pixGetWidth(pix_);
}

int FrameImage::height() const
{
    return leptonica().pixGetHeight(pix_);
}

bool FrameImage::isColour() const
{
    return leptonica().pixGetDepth(pix_) == 32;
}

std::uint8_t FrameImage::greyAt(int x, int y) const
{
    if (isColour()) {
        l_int32 red = 0;
        l_int32 green = 0;
        l_int32 blue = 0;
        leptonica().pixGetRGBPixel(pix_, x, y, &red, &green, &blue);
        return static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
    }
    l_uint32 value = 0;
    leptonica().pixGetPixel(pix_, x, y, &value);
    return static_cast<std::uint8_t>(value);
}

void quietImageLibraries()
{
    if (!internal::leptonicaLibrary()) {
        return; // nothing of leptonica runs, so nothing of it speaks
    }
    // Set once, before any decoding that follows: threads that decode side by side only read them.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        leptonica().setMsgSeverity(L_SEVERITY_NONE);
        leptonica().leptSetStderrHandler(discardMessage);
    });
}

Result<FrameImage> greyFrameImage(int width, int height, std::span<const std::uint8_t> pixels)
{
    if (width <= 0 || height <= 0) {
        return damaged();
    }
    if (!withinLimits(width, height)) {
        return tooLarge(width, height);
    }
    if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return damaged();
    }
    if (const auto& library = internal::leptonicaLibrary(); !library) {
        return unavailable(library.error());
    }
    PixPointer pix(leptonica().pixCreateNoInit(width, height, 8));
    if (!pix) {
        return damaged();
    }
    for (int y = 0; y < height; ++y) {
        std::memcpy(
            rowStart(pix.get(), y),
            pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width)),
            static_cast<std::size_t>(width));
    }
    return frameFrom(inOwnByteOrder(std::move(pix)));
}

Result<FrameImage> decodeFrameImage(std::string_view bytes)
{
    if (const auto& library = internal::leptonicaLibrary(); !library) {
        return unavailable(library.error());
    }
    quietImageLibraries();
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n")) {
        return decodePng(bytes);
    }
    if (startsWith(bytes, "\xFF\xD8\xFF")) {
        return decodeJpeg(bytes);
    }
    if (bytes.size() < kFormatSniffBytes || startsWith(bytes, "GIF8")) {
        return frameError(FrameImageError::UnknownFormat, "The data is not an image in a format that is read.");
    }
    return decodeWithLeptonica(bytes);
}

Result<FrameImage> readFrameImage(const std::filesystem::path& path)
{
    const auto bytes = readRegularFile(path, kMaxFrameFileBytes, Links::Follow);
    if (!bytes) {
        return bytes.error();
    }
    return decodeFrameImage(*bytes);
}

} // namespace cvii::platform::text
