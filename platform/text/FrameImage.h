// Frame images: a file read whole under a size limit, its dimensions checked from its header before any pixel is
// decoded, then decoded into the image form the recognizer takes as it is: 8-bit grey, or 32-bit RGB. Transparent
// parts are composited over white.
//
// Formats: PNG and JPEG (decoded here, with the codecs' own messages kept off standard error), and TIFF, WebP,
// JPEG 2000, BMP and PNM (decoded by leptonica). GIF is not read: an animated GIF would be decoded whole, every
// frame of it, before the size of any frame could be checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/Result.h"

// leptonica's image; only the recognizer looks inside.
struct Pix;

namespace cvii::platform::text {

// A decoded frame. Movable, not copyable.
class FrameImage {
public:
    // Takes ownership of `pix`, an 8-bit grey image without a colour map or a 32-bit RGB one.
    explicit FrameImage(Pix* pix);
    FrameImage(FrameImage&& other) noexcept;
    FrameImage& operator=(FrameImage&& other) noexcept;
    FrameImage(const FrameImage&) = delete;
    FrameImage& operator=(const FrameImage&) = delete;
    ~FrameImage();

    int width() const;
    int height() const;
    bool isColour() const; // 32-bit RGB; otherwise 8-bit grey

    // The grey level of pixel (x, y), 0 black to 255 white (the luminance of a colour pixel).
    std::uint8_t greyAt(int x, int y) const;

    // The image, still owned by this frame; for the recognizer, which takes leptonica images as they are.
    Pix* pix() const { return pix_; }

private:
    Pix* pix_ = nullptr;
};

// Limits on a frame file. A video frame is far below them: an 8K UHD frame (7680 x 4320) has 33.2 million pixels.
inline constexpr std::size_t kMaxFrameFileBytes = std::size_t{256} * 1024 * 1024;
inline constexpr std::int64_t kMaxFrameSide = 16384;
inline constexpr std::int64_t kMaxFramePixels = 40'000'000;

// Error domain of decodeFrameImage, with its codes.
inline constexpr std::string_view kFrameImageDomain = "FrameImage";
enum class FrameImageError : int {
    UnknownFormat = 1, // not an image in a format read here
    TooLarge = 2, // a side or the pixel count beyond the limits; refused before decoding
    Damaged = 3, // the data could not be decoded
    Unavailable = 4, // leptonica, which holds the pixels, cannot be loaded (opened at the first frame, not at start)
};

// Decodes one encoded image. Errors: domain "FrameImage" with the codes above. Writes nothing to standard error.
// Any thread; several frames may be decoded at once on as many threads.
Result<FrameImage> decodeFrameImage(std::string_view bytes);

// An 8-bit grey frame of `width` × `height` pixels, rows top-down with nothing between them, copied into a frame
// image. Errors: domain "FrameImage", TooLarge beyond the limits, Damaged when `pixels` does not hold exactly the
// frame's bytes or a side is not positive.
Result<FrameImage> greyFrameImage(int width, int height, std::span<const std::uint8_t> pixels);

// Reads the file at `path` (a symbolic link is followed) and decodes it. Errors: those of readRegularFile (domain
// "POSIX": missing, not a regular file, EFBIG beyond kMaxFrameFileBytes; a FIFO never blocks the open), then those
// of decodeFrameImage.
Result<FrameImage> readFrameImage(const std::filesystem::path& path);

// Switches leptonica's messages off for this process, once (its settings are process-wide); any thread, and safe
// to call again. decodeFrameImage calls it.
void quietImageLibraries();

} // namespace cvii::platform::text
