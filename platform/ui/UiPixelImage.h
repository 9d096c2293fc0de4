// Pixels a program drew itself (a subtitle canvas, say) for a view's layer to show: 8-bit RGBA rows in memory. An
// image is made once and never changed: a new picture is a new image, shared by the layer that shows it and by
// whoever still draws from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/Result.h"

namespace cvii::platform {

class PixelImage {
public:
    // How the colour bytes relate to the alpha byte.
    enum class Alpha : std::uint8_t {
        Straight, // colours as they are, alpha apart
        Premultiplied, // colours already multiplied by alpha
    };

    // The largest side accepted, in pixels.
    static constexpr int kMaxSide = 16384;

    // Takes `pixels`: `height` rows of `stride` bytes, the first `width` pixels of each row shown, 4 bytes a pixel
    // in the order red, green, blue, alpha. Errors, domain "PixelImage": code 1 when a side is not between 1 and
    // kMaxSide, code 2 when the stride is below width × 4 or the bytes are fewer than the rows take (the last row
    // needs only its width × 4).
    static Result<std::shared_ptr<const PixelImage>> make(
        int width, int height, std::size_t stride, std::vector<std::uint8_t> pixels, Alpha alpha);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t stride() const { return stride_; }
    Alpha alpha() const { return alpha_; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    // A number no other image of this process has had: a backend can tell the image it shows from a new one made
    // at the same address.
    std::uint64_t serial() const { return serial_; }

    PixelImage(const PixelImage&) = delete;
    PixelImage& operator=(const PixelImage&) = delete;
    ~PixelImage() = default;

private:
    PixelImage(int width, int height, std::size_t stride, std::vector<std::uint8_t> pixels, Alpha alpha);

    int width_;
    int height_;
    std::size_t stride_;
    std::vector<std::uint8_t> pixels_;
    Alpha alpha_;
    std::uint64_t serial_;
};

} // namespace cvii::platform
