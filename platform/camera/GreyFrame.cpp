/*
 * These functions convert between the lower-left rectangles used for framing and the top-down rows
 * of a grey frame, and copy pixels out along that path. A crop rounds its rectangle outwards,
 * clips it to the frame, turns the result into memory rows and then copies row by row. Nothing
 * here keeps state.
 */
#include "platform/camera/GreyFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cvii::platform {

PixelRect integralRect(const PixelRect& rect)
{
    const double minX = std::floor(rect.x);
    const double minY = std::floor(rect.y);
    return {minX, minY, std::ceil(rect.maxX()) - minX, std::ceil(rect.maxY()) - minY};
}

PixelRect intersection(const PixelRect& a, const PixelRect& b)
{
    const double minX = std::max(a.x, b.x);
    const double minY = std::max(a.y, b.y);
    const double maxX = std::min(a.maxX(), b.maxX());
    const double maxY = std::min(a.maxY(), b.maxY());
    // Written as negated comparisons so that a NaN edge also gives the empty rectangle; rectangles
    // that merely touch have no common area and are empty too.
    if (!(maxX > minX) || !(maxY > minY)) {
        return {};
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

PixelRect extentOf(const GreyFrame& frame)
{
    return {0, 0, static_cast<double>(frame.width), static_cast<double>(frame.height)};
}

RowRange rowRangeOf(const PixelRect& integral, int frameHeight)
{
    // Lower-left y counts rows from the bottom; memory counts them from the top.
    return {frameHeight - static_cast<int>(integral.maxY()), static_cast<int>(integral.height)};
}

GreyFrame cropFrame(const GreyFrame& frame, const PixelRect& integral)
{
    // Clipping comes before any pointer arithmetic, so the copies below stay within the frame's
    // rows and columns.
    const PixelRect inside = intersection(integralRect(integral), extentOf(frame));
    GreyFrame out;
    if (frame.empty() || inside.isEmpty()) {
        return out;
    }
    out.width = static_cast<int>(inside.width);
    out.height = static_cast<int>(inside.height);
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    const RowRange rows = rowRangeOf(inside, frame.height);
    const int left = static_cast<int>(inside.x);
    for (int row = 0; row < rows.count; ++row) {
        std::memcpy(
            out.pixels.data() + static_cast<std::size_t>(row) * out.width,
            frame.pixels.data() + static_cast<std::size_t>(rows.first + row) * frame.width + left,
            static_cast<std::size_t>(out.width));
    }
    return out;
}

NormalizedRect normalizedFromTopDown(double left, double top, double right, double bottom, int width, int height)
{
    const double w = width;
    const double h = height;
    // The bottom edge gives y: in a 200 × 100 frame, left 50, top 10, right 100, bottom 30 becomes
    // x 0.25, y 0.7, width 0.25, height 0.2.
    return {left / w, (h - bottom) / h, (right - left) / w, (bottom - top) / h};
}

} // namespace cvii::platform
