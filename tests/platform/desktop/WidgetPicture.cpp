/*
 * Renders a widget off screen with its own window's renderer and copies the result into plain RGB
 * values. The steps run from paintable to snapshot to render node to texture to bytes, each
 * intermediate object being released once the next exists.
 */
#include "tests/platform/desktop/WidgetPicture.h"

namespace cvii::platform::test_desktop {

WidgetPicture pictureOf(GtkWidget* widget)
{
    WidgetPicture picture;
    GtkNative* native = gtk_widget_get_native(widget);
    GskRenderer* renderer = native == nullptr ? nullptr : gtk_native_get_renderer(native);
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    // Width and height are set only at the end, so an early return gives 0 x 0 with no pixels.
    if (renderer == nullptr || width <= 0 || height <= 0) {
        return picture;
    }
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    g_object_unref(paintable);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    // A widget that draws nothing leaves a null node, which cannot be rendered.
    if (node == nullptr) {
        return picture;
    }
    graphene_rect_t viewport;
    graphene_rect_init(&viewport, 0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    std::vector<guchar> argb(static_cast<std::size_t>(width) * height * 4);
    gdk_texture_download(texture, argb.data(), static_cast<gsize>(width) * 4);
    g_object_unref(texture);
    picture.width = width;
    picture.height = height;
    // cairo's ARGB32 in the machine's order: blue first here.
    for (std::size_t i = 0; i < argb.size(); i += 4) {
        // Four bytes become three: in a 2 x 1 picture the second pixel starts at byte 4 and its
        // red is byte 6. Alpha is dropped.
        picture.pixels.push_back(Pixel{argb[i + 2], argb[i + 1], argb[i]});
    }
    return picture;
}

} // namespace cvii::platform::test_desktop
