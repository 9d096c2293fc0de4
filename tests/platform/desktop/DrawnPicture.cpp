/*
 * Turns widgets into plain RGB pixels that tests can compare. A picture comes either from
 * rendering a widget's snapshot with its window's own renderer or from a PNG written and loaded
 * again; both end as a texture that one function downloads and unpacks. Failure on either path
 * gives an empty picture, so callers should check for that before reading single pixels.
 */
#include "tests/platform/desktop/DrawnPicture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/desktop/internal/DesktopSnapshots.h"

namespace cvii::platform::test_desktop {

DrawnPicture DrawnPicture::of(GtkWidget* widget)
{
    DrawnPicture picture;
    GtkNative* native = gtk_widget_get_native(widget);
    GskRenderer* renderer = native == nullptr ? nullptr : gtk_native_get_renderer(native);
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    // A widget outside a window, not yet realized or without a size has nothing to render.
    if (renderer == nullptr || width <= 0 || height <= 0) {
        return picture;
    }
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    g_object_unref(paintable);
    // Consumes the snapshot, and gives null when the widget drew nothing.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (node == nullptr) {
        return picture;
    }
    graphene_rect_t viewport;
    // Fixes the texture at the widget's size, so pixel (x, y) matches the widget's own
    // coordinates.
    graphene_rect_init(&viewport, 0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    picture = fromTexture(texture);
    g_object_unref(texture);
    return picture;
}

DrawnPicture DrawnPicture::written(GtkWidget* window, const std::filesystem::path& file)
{
    if (!DesktopSnapshots::writePng(window, file)) {
        return {};
    }
    GdkTexture* texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
    if (texture == nullptr) {
        return {};
    }
    DrawnPicture picture = fromTexture(texture);
    g_object_unref(texture);
    return picture;
}

DrawnPicture DrawnPicture::fromTexture(GdkTexture* texture)
{
    DrawnPicture picture;
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    std::vector<guchar> argb(static_cast<std::size_t>(width) * height * 4);
    // Rows are packed without padding: a 3 by 2 texture fills 24 bytes, 12 a row.
    gdk_texture_download(texture, argb.data(), static_cast<gsize>(width) * 4);
    picture.width_ = width;
    picture.height_ = height;
    picture.pixels_.reserve(static_cast<std::size_t>(width) * height);
    // cairo's ARGB32 in the machine's order (blue first here), premultiplied: a toplevel is opaque where it draws.
    for (std::size_t i = 0; i < argb.size(); i += 4) {
        picture.pixels_.push_back(cvii::test::Rgb{argb[i + 2], argb[i + 1], argb[i]});
    }
    return picture;
}

cvii::test::Rgb DrawnPicture::at(int x, int y) const
{
    // Unchecked: x and y must lie inside the picture. With width 3, (1, 2) is index 7.
    return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

std::vector<cvii::test::Rgb> DrawnPicture::inside(const Box& box) const
{
    std::vector<cvii::test::Rgb> pixels;
    // Clamping keeps at() in range: x = -5 with width 20 in a picture 10 wide reads columns 0 to
    // 9. An empty box gives no pixels.
    for (int y = std::max(box.y, 0); y < std::min(box.y + box.height, height_); ++y) {
        for (int x = std::max(box.x, 0); x < std::min(box.x + box.width, width_); ++x) {
            pixels.push_back(at(x, y));
        }
    }
    return pixels;
}

Box boxOf(GtkWidget* widget, GtkWidget* within)
{
    graphene_rect_t bounds;
    if (widget == nullptr || !gtk_widget_compute_bounds(widget, within, &bounds)) {
        return {};
    }
    // Position and size are rounded separately, to the nearest pixel: 10.4 becomes 10 and 10.5
    // becomes 11.
    return Box{
        static_cast<int>(std::lround(bounds.origin.x)),
        static_cast<int>(std::lround(bounds.origin.y)),
        static_cast<int>(std::lround(bounds.size.width)),
        static_cast<int>(std::lround(bounds.size.height))};
}

} // namespace cvii::platform::test_desktop
