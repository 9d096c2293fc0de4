// The drawing surface of the folder icon: 512 x 512 points, origin at the lower-left corner, y upward.
//
// cairo's own origin is the upper-left corner. The canvas sets one transform at creation that maps icon points
// onto cairo's pixels, and every shape, gradient, clip and text position goes through it (toDevice() for the
// few calls that must work in pixels). Shapes are kept as functions that trace a path, so the same shape can be
// filled, stroked and clipped to as often as a design needs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <cairo.h>

#include "tools/folder_livery/AppearanceRules.h"

namespace cvii::folder_livery {

inline constexpr int kIconSize = 512;

struct Point {
    double x = 0;
    double y = 0;
};

// x, y of the lower-left corner, width and height, in icon points.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    Point center() const { return {x + width / 2, y + height / 2}; }
};

// A drop shadow: black of alpha 0.4, blurred by `blur` and moved `drop` points straight down.
struct Shadow {
    double blur = 0;
    double drop = 0;
};
inline constexpr Shadow kBodyShadow{12, 7};
inline constexpr Shadow kLabelShadow{4, 2};
inline constexpr Shadow kReelShadow{7, 3};

struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// `color` with x of the way toward `target`, every component and alpha alike.
Rgba blended(const Rgba& color, double x, const Rgba& target);
Rgba withAlpha(Rgba color, double alpha);
// The grey of white level `level`, opaque.
Rgba white(double level);
inline constexpr Rgba kBlack{0, 0, 0, 1};
inline constexpr Rgba kWhite{1, 1, 1, 1};

// The shades of a tier colour that every design paints with.
struct Shades {
    Rgba tier;
    Rgba ink; // the same grey for every tier
    Rgba deep;
    Rgba middle;
    Rgba light;
};
Shades shadesOf(const Rgba& tier);

class Canvas {
public:
    using Shape = std::function<void(cairo_t*)>;

    Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas();

    static Shape roundedRect(const Rect& rect, double radius);
    static Shape oval(const Rect& rect);
    static Shape circle(Point center, double radius);
    static Shape polygon(std::vector<Point> corners);
    static Shape line(Point from, Point to);

    // Paints a two-colour gradient inside `shape`: `top` at the top of the shape's bounds and `bottom` at its
    // bottom (the usual angle of -90 degrees), or, for angle 0, `left` at its left and `right` at its right.
    void gradient(const Shape& shape, const Rgba& top, const Rgba& bottom);
    void gradientLeftToRight(const Shape& shape, const Rgba& left, const Rgba& right);
    void fill(const Shape& shape, const Rgba& color);
    void stroke(const Shape& shape, const Rgba& color, double width);
    void metal(const Shape& shape);
    void screw(const Rgba& color, Point at);

    // Saved graphics states: the shadow and the clip come back on restore().
    void save();
    void saveWithShadow(const Shadow& shadow);
    void restore();
    void clip(const Shape& shape);

    // Runs `paint` so that whatever it draws casts the current shadow, if there is one.
    void draw(const std::function<void(cairo_t*)>& paint);

    // The pixel position of an icon point.
    Point toDevice(Point point) const;

    cairo_t* context() const { return context_; }
    // The finished image; the canvas draws nothing more afterwards.
    SurfacePtr finish();

private:
    // A two-colour gradient inside `shape`: top to bottom of its bounds when `downward`, else left to right.
    void paintGradient(const Shape& shape, const Rgba& first, const Rgba& second, bool downward);
    void castShadow(cairo_surface_t* drawn, const Shadow& shadow);

    SurfacePtr surface_;
    cairo_t* context_ = nullptr;
    cairo_matrix_t toPixels_{};
    std::optional<Shadow> shadow_;
    std::vector<std::optional<Shadow>> savedShadows_;
};

} // namespace cvii::folder_livery
