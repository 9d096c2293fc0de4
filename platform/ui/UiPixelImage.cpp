/*
 * Validates pixel buffers and wraps them in immutable, shared images, each with its own serial
 * number. The checks are all in make, since the private constructor stores what it is given.
 */
#include "platform/ui/UiPixelImage.h"

#include <atomic>
#include <utility>

namespace cvii::platform {

namespace {

std::uint64_t nextSerial()
{
    // Atomic, so images made on different threads still get distinct numbers; the first is 1.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

} // namespace

Result<std::shared_ptr<const PixelImage>> PixelImage::make(
    int width, int height, std::size_t stride, std::vector<std::uint8_t> pixels, Alpha alpha)
{
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        return Error{"PixelImage", 1, "an image side is outside 1 to 16384 pixels"};
    }
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    // The rows before the last take a whole stride each (counted without overflowing).
    const auto before = static_cast<std::size_t>(height - 1);
    // The order matters: checking the size against one row first keeps the subtraction from
    // wrapping, and a single-row image never divides by zero. For width 2, height 3 and stride 10,
    // 28 bytes pass (20 / 2 = 10) and 27 fail (19 / 2 = 9).
    if (stride < row || pixels.size() < row || (before > 0 && stride > (pixels.size() - row) / before)) {
        return Error{"PixelImage", 2, "the pixel rows do not fit the image's size"};
    }
    return std::shared_ptr<const PixelImage>(new PixelImage(width, height, stride, std::move(pixels), alpha));
}

PixelImage::PixelImage(int width, int height, std::size_t stride, std::vector<std::uint8_t> pixels, Alpha alpha)
    : width_(width)
    , height_(height)
    , stride_(stride)
    , pixels_(std::move(pixels))
    , alpha_(alpha)
    , serial_(nextSerial())
{
}

} // namespace cvii::platform
