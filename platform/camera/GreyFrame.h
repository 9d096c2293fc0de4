// Camera frames as the barcode camera reads them, and the two rectangle conventions that meet over them.
//
// A frame is 8-bit grey, one byte a pixel, rows top-down with nothing between rows. Rectangles handed between the
// detectors, the guide and the framing samples are normalised with their origin at the LOWER left, y upwards; pixel
// rectangles over a frame use the same lower-left convention. `rowRangeOf` is the one place that turns such a pixel
// rectangle into the top-down rows of the frame's memory; every crop and every reader goes through it.
#pragma once

#include <cstdint>
#include <vector>

namespace cvii::platform {

// The largest width or height of a frame a camera hands on.
inline constexpr int kMaxFrameSide = 16384;

struct GreyFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width × height bytes, top row first

    bool empty() const
    {
        return width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height;
    }
    std::uint8_t at(int column, int topDownRow) const
    {
        return pixels[static_cast<std::size_t>(topDownRow) * width + column];
    }
};

// A rectangle in fractions of a frame's extent, origin at the lower left.
struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    friend bool operator==(const NormalizedRect&, const NormalizedRect&) = default;
};

// A rectangle in pixels of a frame, origin at the frame's lower-left corner, y upwards.
struct PixelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The smallest rectangle with integral edges that contains `rect`.
PixelRect integralRect(const PixelRect& rect);
// The common part of two rectangles; an empty rectangle (all zero) when they do not overlap.
PixelRect intersection(const PixelRect& a, const PixelRect& b);
// The frame's extent: (0, 0, width, height).
PixelRect extentOf(const GreyFrame& frame);

// The top-down memory rows [first, first + count) that an integral lower-left pixel rectangle of a frame of
// `frameHeight` rows covers.
struct RowRange {
    int first = 0;
    int count = 0;
};
RowRange rowRangeOf(const PixelRect& integral, int frameHeight);

// The pixels of an integral rectangle inside the frame, as a frame of its own (rows top-down as always).
GreyFrame cropFrame(const GreyFrame& frame, const PixelRect& integral);

// A box given in top-down pixel coordinates of a frame (as decoders report their points), normalised with the
// origin at the lower left.
NormalizedRect normalizedFromTopDown(double left, double top, double right, double bottom, int width, int height);

} // namespace cvii::platform
