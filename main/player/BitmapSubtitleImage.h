// The pictures of bitmap subtitles: PNG decoding within limits, and the restyled picture that the user's colour
// and edge make of one (tint, outline, drop shadow), drawn by our own kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "main/player/LibrarySubtitleAppearance.h"
#include "platform/ui/UiGeometry.h"

namespace cvii::player {

// A picture side longer than this, or of no pixels, is refused before anything is decoded.
inline constexpr std::uint32_t kMaxBitmapSubtitleSide = 4096;

// Errors of decoding: domain "BitmapSubtitleImage", code 1 a damaged or unreadable PNG, code 2 a picture of a size
// outside 1…4,096 on a side.
inline constexpr std::string_view kBitmapSubtitleImageErrorDomain = "BitmapSubtitleImage";

// 8-bit RGBA, straight (not premultiplied) colour, rows top to bottom without padding; the colour values are
// sRGB-encoded, as the PNG holds them.
struct BitmapSubtitleImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width × height × 4

    // What keeping the picture costs: bytes per row × height.
    std::size_t cost() const { return static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height); }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    const std::uint8_t* pixel(int x, int y) const
    {
        return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4;
    }
};

// Decodes the first image of a PNG. The header's size is checked before decoding (1…4,096 on a side) and libpng
// runs with the same limits and a cap on what its chunks may allocate; every colour type and bit depth comes out
// as 8-bit RGBA.
Result<BitmapSubtitleImage> decodeBitmapSubtitlePng(std::string_view bytes);

// A picture restyled for an appearance, and the part of the source picture's pixel grid it covers (x, y from the
// top left; larger than the picture when an edge was added).
struct BitmapSubtitleStyled {
    BitmapSubtitleImage image;
    int extentX = 0;
    int extentY = 0;

    std::size_t cost() const { return image.cost(); }
};

// The radius of an outline or a drop shadow for a picture `height` pixels high: height / 42, at most 6, at least 2.
double bitmapSubtitleEdgeRadius(int height);

// The picture in the appearance's colour and edge: a colour tints every pixel to that colour times its luminance
// (0.2126, 0.7152, 0.0722 on the sRGB-encoded values; opaque white becomes exactly the colour) with its alpha kept;
// an edge grows the picture by 4 × the radius on every side (whole pixels) and puts a black outline (the alpha
// dilated by a disc of the radius) or a black drop shadow (the alpha moved the radius right and down, blurred by
// the radius) under it. Colour and edge both original: the picture itself.
BitmapSubtitleStyled restyleBitmapSubtitle(const BitmapSubtitleImage& picture, const LibrarySubtitleAppearance& look);

// Where a restyled picture goes when its plain picture of `width` × `height` pixels is drawn in `rect`: the extent
// scaled the same way. Without an edge this is `rect` itself.
platform::Rect styledBitmapSubtitleRect(
    const platform::Rect& rect, const BitmapSubtitleStyled& styled, int width, int height);

// Encodes an image as an 8-bit RGBA PNG (the subtitle snapshots of tests). Errors: code 1 of the domain above.
Result<std::string> encodeBitmapSubtitlePng(const BitmapSubtitleImage& image);

} // namespace cvii::player
