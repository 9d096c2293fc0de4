/*
 * Draws vector shapes with cairo onto one square icon surface, in points whose y axis grows
 * upward. A Shape is a function that only adds a path; the painting calls wrap it and go through
 * draw, which paints directly or, while a shadow is set, uses a scratch surface so that the
 * blurred shadow lands before the shape. The save and restore calls keep that shadow in step with
 * cairo's own state stack. finish gives the surface away, so it belongs after the last drawing.
 */
#include "tools/folder_livery/Canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "platform/graphics/GaussianBlur.h"

namespace cvii::folder_livery {

namespace {

constexpr double kShadowAlpha = 0.4;

void setSource(cairo_t* context, const Rgba& color)
{
    cairo_set_source_rgba(context, color.red, color.green, color.blue, color.alpha);
}

} // namespace

Rgba blended(const Rgba& color, double x, const Rgba& target)
{
    return {
        (1 - x) * color.red + x * target.red,
        (1 - x) * color.green + x * target.green,
        (1 - x) * color.blue + x * target.blue,
        (1 - x) * color.alpha + x * target.alpha};
}

Rgba withAlpha(Rgba color, double alpha)
{
    color.alpha = alpha;
    return color;
}

Rgba white(double level)
{
    return {level, level, level, 1};
}

Shades shadesOf(const Rgba& tier)
{
    // The values are positional, so their order must follow the fields of Shades.
    return {tier, white(0.075), blended(tier, 0.68, kBlack), blended(tier, 0.25, kBlack), blended(tier, 0.48, kWhite)};
}

Canvas::Canvas()
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize))
    , context_(cairo_create(surface_.get()))
{
    // The one mapping from icon points (lower-left origin, y up) to cairo's pixels (upper-left origin, y down).
    cairo_matrix_init(&toPixels_, 1, 0, 0, -1, 0, kIconSize);
    cairo_set_matrix(context_, &toPixels_);
}

Canvas::~Canvas()
{
    // The context holds its own reference to the surface, so destroying it leaves a surface
    // already handed out by finish intact.
    cairo_destroy(context_);
}

Canvas::Shape Canvas::roundedRect(const Rect& rect, double radius)
{
    return [rect, radius](cairo_t* context) {
        // Half the shorter side is the most a corner can take: a 10 by 4 rectangle with radius 5
        // gets 2. A negative result becomes 0.
        const double r = std::max(0.0, std::min({radius, rect.width / 2, rect.height / 2}));
        const double left = rect.x;
        const double right = rect.x + rect.width;
        const double bottom = rect.y;
        const double top = rect.y + rect.height;
        constexpr double quarter = std::numbers::pi / 2;
        cairo_new_sub_path(context);
        // The arcs run counterclockwise from the lower right corner; cairo_arc itself adds the
        // straight edge from the end of one arc to the start of the next.
        cairo_arc(context, right - r, bottom + r, r, -quarter, 0);
        cairo_arc(context, right - r, top - r, r, 0, quarter);
        cairo_arc(context, left + r, top - r, r, quarter, 2 * quarter);
        cairo_arc(context, left + r, bottom + r, r, 2 * quarter, 3 * quarter);
        cairo_close_path(context);
    };
}

Canvas::Shape Canvas::oval(const Rect& rect)
{
    return [rect](cairo_t* context) {
        // A scale of zero would make the matrix singular and put the context in an error state
        // that stops later drawing.
        if (rect.width <= 0 || rect.height <= 0) {
            return;
        }
        cairo_save(context);
        cairo_translate(context, rect.x + rect.width / 2, rect.y + rect.height / 2);
        cairo_scale(context, rect.width / 2, rect.height / 2);
        cairo_new_sub_path(context);
        cairo_arc(context, 0, 0, 1, 0, 2 * std::numbers::pi);
        cairo_close_path(context);
        // The path survives the restore but the scaling does not, so a later stroke has an even
        // width all round.
        cairo_restore(context);
    };
}

Canvas::Shape Canvas::circle(Point center, double radius)
{
    return oval({center.x - radius, center.y - radius, 2 * radius, 2 * radius});
}

Canvas::Shape Canvas::polygon(std::vector<Point> corners)
{
    return [corners = std::move(corners)](cairo_t* context) {
        if (corners.empty()) {
            return;
        }
        cairo_move_to(context, corners.front().x, corners.front().y);
        for (std::size_t i = 1; i < corners.size(); ++i) {
            cairo_line_to(context, corners[i].x, corners[i].y);
        }
        cairo_close_path(context);
    };
}

// Leaves the path open and without area, so it shows only when stroked.
Canvas::Shape Canvas::line(Point from, Point to)
{
    return [from, to](cairo_t* context) {
        cairo_move_to(context, from.x, from.y);
        cairo_line_to(context, to.x, to.y);
    };
}

void Canvas::gradient(const Shape& shape, const Rgba& top, const Rgba& bottom)
{
    paintGradient(shape, top, bottom, true);
}

void Canvas::gradientLeftToRight(const Shape& shape, const Rgba& left, const Rgba& right)
{
    paintGradient(shape, left, right, false);
}

void Canvas::paintGradient(const Shape& shape, const Rgba& first, const Rgba& second, bool downward)
{
    draw([&](cairo_t* context) {
        cairo_save(context);
        cairo_new_path(context);
        shape(context);
        double x1 = 0;
        double y1 = 0;
        double x2 = 0;
        double y2 = 0;
        // Measured before cairo_clip, which consumes the path. The bounds set the ends of the
        // gradient, so its two colours fall on the edges of the shape whatever its size.
        cairo_path_extents(context, &x1, &y1, &x2, &y2);
        cairo_clip(context);
        // Icon y grows upward: the larger y is the top of the bounds.
        cairo_pattern_t* pattern =
            downward ? cairo_pattern_create_linear(0, y2, 0, y1) : cairo_pattern_create_linear(x1, 0, x2, 0);
        cairo_pattern_add_color_stop_rgba(pattern, 0, first.red, first.green, first.blue, first.alpha);
        cairo_pattern_add_color_stop_rgba(pattern, 1, second.red, second.green, second.blue, second.alpha);
        cairo_set_source(context, pattern);
        cairo_paint(context);
        // The context keeps its own reference to the pattern; this drops only the local one.
        cairo_pattern_destroy(pattern);
        cairo_restore(context);
    });
}

void Canvas::fill(const Shape& shape, const Rgba& color)
{
    draw([&](cairo_t* context) {
        cairo_new_path(context);
        shape(context);
        setSource(context, color);
        cairo_fill(context);
    });
}

void Canvas::stroke(const Shape& shape, const Rgba& color, double width)
{
    draw([&](cairo_t* context) {
        cairo_new_path(context);
        shape(context);
        setSource(context, color);
        cairo_set_line_width(context, width);
        cairo_stroke(context);
    });
}

void Canvas::metal(const Shape& shape)
{
    gradient(shape, white(0.77), white(0.24));
    // Stroked after the gradient, which would otherwise cover the inner half of the edge.
    stroke(shape, white(0.12), 2);
}

void Canvas::screw(const Rgba& color, Point at)
{
    const Shape head = circle(at, 4);
    gradient(head, white(0.8), white(0.22));
    stroke(head, withAlpha(color, 0.6), 1);
    stroke(line({at.x - 2, at.y + 1}, {at.x + 2, at.y - 1}), color, 1.1);
}

void Canvas::save()
{
    cairo_save(context_);
    // Pushed together with cairo's state so that one restore brings back both.
    savedShadows_.push_back(shadow_);
}

void Canvas::saveWithShadow(const Shadow& shadow)
{
    save();
    shadow_ = shadow;
}

void Canvas::restore()
{
    // cairo_restore without a matching save puts the context in an error state, so a surplus call
    // does nothing.
    if (savedShadows_.empty()) {
        return;
    }
    cairo_restore(context_);
    shadow_ = savedShadows_.back();
    savedShadows_.pop_back();
}

// Narrows the current clip and cannot widen it; restoring an earlier save undoes it.
void Canvas::clip(const Shape& shape)
{
    cairo_new_path(context_);
    shape(context_);
    cairo_clip(context_);
}

// Uses the base mapping, not the context's current matrix: the point (10, 20) becomes (10,
// kIconSize - 20).
Point Canvas::toDevice(Point point) const
{
    cairo_matrix_transform_point(&toPixels_, &point.x, &point.y);
    return point;
}

void Canvas::draw(const std::function<void(cairo_t*)>& paint)
{
    if (!shadow_) {
        paint(context_);
        return;
    }
    // Each shape casts its own shadow, beneath it and over whatever is already drawn.
    const SurfacePtr drawn(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize));
    cairo_t* scratch = cairo_create(drawn.get());
    // The scratch context gets the current matrix but not the clip, so the shadow is cast from the
    // whole shape; the clip applies once shadow and shape are painted on context_.
    cairo_matrix_t matrix;
    cairo_get_matrix(context_, &matrix);
    cairo_set_matrix(scratch, &matrix);
    paint(scratch);
    cairo_destroy(scratch);
    cairo_surface_flush(drawn.get());

    castShadow(drawn.get(), *shadow_);

    cairo_save(context_);
    // The scratch surface is already in pixels, so keeping the matrix would flip it a second time.
    cairo_identity_matrix(context_);
    cairo_set_source_surface(context_, drawn.get(), 0, 0);
    cairo_paint(context_);
    cairo_restore(context_);
}

void Canvas::castShadow(cairo_surface_t* drawn, const Shadow& shadow)
{
    const unsigned char* pixels = cairo_image_surface_get_data(drawn);
    const int stride = cairo_image_surface_get_stride(drawn);
    const auto alphaAt = [&](int x, int y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
        // An ARGB32 pixel is one native-endian 32-bit word with alpha in its top byte, so the
        // shift works in either byte order.
        return static_cast<float>(row[x] >> 24) / 255.0f;
    };

    // Only the part around what was drawn is blurred.
    int left = kIconSize;
    int right = -1;
    int top = kIconSize;
    int bottom = -1;
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            if (alphaAt(x, y) > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        return;
    }
    // A blur of 6 gives a sigma of 3 and a margin of ceil(9) + 1 = 10 pixels; a Gaussian has
    // almost faded out three sigmas away.
    const double sigma = shadow.blur / 2;
    const int margin = static_cast<int>(std::ceil(3 * sigma)) + 1;
    // The shadow falls `drop` points down the icon: down the pixel rows too.
    const int drop = static_cast<int>(std::lround(shadow.drop));
    const int x0 = std::max(0, left - margin);
    const int x1 = std::min(kIconSize - 1, right + margin);
    const int y0 = std::max(0, top + drop - margin);
    const int y1 = std::min(kIconSize - 1, bottom + drop + margin);
    // A large drop can carry the whole shadow off the icon.
    if (x0 > x1 || y0 > y1) {
        return;
    }
    const int width = x1 - x0 + 1;
    const int height = y1 - y0 + 1;
    std::vector<float> plane(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
    for (int y = y0; y <= y1; ++y) {
        // The drop is applied while copying: with a drop of 3, row 10 of the shadow reads row 7 of
        // the shape. Rows whose source lies outside the icon stay 0.
        const int source = y - drop;
        if (source < 0 || source >= kIconSize) {
            continue;
        }
        for (int x = x0; x <= x1; ++x) {
            plane
                [static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x - x0)] = alphaAt(x, source);
        }
    }
    platform::gaussianBlur(plane, width, height, sigma);

    const SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
    unsigned char* maskPixels = cairo_image_surface_get_data(mask.get());
    const int maskStride = cairo_image_surface_get_stride(mask.get());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float value = std::clamp(
                plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)],
                0.0f,
                1.0f);
            // Rows are placed by the stride, which may exceed the width because cairo pads them.
            maskPixels[static_cast<std::ptrdiff_t>(y) * maskStride + x] =
                static_cast<unsigned char>(std::lround(value * 255.0f));
        }
    }
    // Needed after writing pixels directly, so that cairo does not go on using anything it cached
    // from the surface.
    cairo_surface_mark_dirty(mask.get());

    cairo_save(context_);
    cairo_identity_matrix(context_);
    cairo_set_source_rgba(context_, 0, 0, 0, kShadowAlpha);
    // The mask scales the black source: a mask value of 128 gives an alpha of about 0.5 * 0.4 =
    // 0.2. Under the identity matrix x0 and y0 are pixels, which puts the cropped mask back in its
    // place.
    cairo_mask_surface(context_, mask.get(), x0, y0);
    cairo_restore(context_);
}

SurfacePtr Canvas::finish()
{
    // Completes pending drawing, so the caller may read the pixels directly.
    cairo_surface_flush(surface_.get());
    return std::move(surface_);
}

} // namespace cvii::folder_livery
