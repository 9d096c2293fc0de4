// Points, sizes, rectangles and edge insets of the UI kit, in points.
//
// Screen and window coordinates have their origin at the bottom left and grow up and to the right, as on the
// desktop the kit stands in for: a window's frame origin is its bottom-left corner on the screen, and a view's
// frame origin is its bottom-left corner in its superview.
#pragma once

#include <algorithm>

namespace cvii::platform {

struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

// Space kept free inside an edge, as a stack view keeps around its arranged views.
struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(Point originPoint, Size rectSize)
        : origin(originPoint)
        , size(rectSize)
    {
    }
    constexpr Rect(double x, double y, double width, double height)
        : origin{x, y}
        , size{width, height}
    {
    }

    constexpr double minX() const { return origin.x; }
    constexpr double minY() const { return origin.y; }
    constexpr double maxX() const { return origin.x + size.width; }
    constexpr double maxY() const { return origin.y + size.height; }
    constexpr double midX() const { return origin.x + size.width / 2; }
    constexpr double midY() const { return origin.y + size.height / 2; }
    constexpr double width() const { return size.width; }
    constexpr double height() const { return size.height; }

    // True when the rectangle has no area.
    constexpr bool isEmpty() const { return !(size.width > 0 && size.height > 0); }

    // True when `point` lies inside: the left and bottom edges count, the right and top edges do not.
    constexpr bool contains(Point point) const
    {
        return point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
    }

    // The common part of two rectangles; an empty rectangle at the origin when they do not overlap.
    constexpr Rect intersection(const Rect& other) const
    {
        const double left = std::max(minX(), other.minX());
        const double right = std::min(maxX(), other.maxX());
        const double bottom = std::max(minY(), other.minY());
        const double top = std::min(maxY(), other.maxY());
        if (!(right > left && top > bottom)) {
            return Rect();
        }
        return Rect(left, bottom, right - left, top - bottom);
    }

    // The rectangle with `insets` taken off its edges (top is the high-y edge).
    constexpr Rect inset(const EdgeInsets& insets) const
    {
        return Rect(
            origin.x + insets.left,
            origin.y + insets.bottom,
            size.width - insets.left - insets.right,
            size.height - insets.top - insets.bottom);
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace cvii::platform
