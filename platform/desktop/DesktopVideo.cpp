#include "platform/desktop/DesktopVideo.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/core/TimeMarks.h"
#include "platform/desktop/DesktopGLVideo.h"
#include "platform/ui/UiVideoView.h"

namespace cvii::platform {

GdkTexture* videoFrameTexture(VideoFrameSource& source, int width, int height)
{
    constexpr std::size_t kPixelBytes = 4;
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    const std::size_t stride = static_cast<std::size_t>(width) * kPixelBytes;
    const std::size_t size = stride * static_cast<std::size_t>(height);
    auto* pixels = static_cast<std::uint8_t*>(g_malloc(size)); // aligned for any scalar, so for the pixels
    const PixelBuffer buffer{pixels, width, height, stride, PixelFormat::Bgr0};
    if (!source.drawFrame(buffer)) {
        g_free(pixels);
        return nullptr;
    }
    // The fourth byte is left undefined by the source: the picture is opaque.
    for (std::size_t at = 3; at < size; at += kPixelBytes) {
        pixels[at] = 0xFF;
    }
    GBytes* bytes = g_bytes_new_take(pixels, size);
    GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_B8G8R8A8, bytes, stride);
    g_bytes_unref(bytes);
    return texture;
}

namespace {

void onFirstFramePainted(GdkFrameClock* clock, gpointer /*data*/)
{
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(onFirstFramePainted), nullptr);
    markTime("video-frame-drawn");
}

// With time marks on, the paint that puts the process's first video frame on the window's surface is marked (for
// the player benchmark): the frame clock's after-paint follows the rendering of the snapshot the frame is in.
void markFirstFrame(GtkWidget* widget)
{
    static bool marked = false;
    if (marked || !timeMarksOn()) {
        return;
    }
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) {
        marked = true;
        g_signal_connect(clock, "after-paint", G_CALLBACK(onFirstFramePainted), nullptr);
    }
}

int devicePixels(double points, int scale)
{
    const double pixels = std::round(points * scale);
    return std::isfinite(pixels) && pixels > 0 ? static_cast<int>(pixels) : 0;
}

void drawPicture(
    const std::weak_ptr<VideoView>& weak, GtkWidget* widget, GtkSnapshot* snapshot, float width, float height)
{
    const std::shared_ptr<VideoView> view = weak.lock();
    VideoFrameSource* source = view ? view->videoSource() : nullptr;
    if (source == nullptr) {
        return;
    }
    // The widget's own size, not the kit's frame (which the layout writes back afterwards).
    const VideoRect fitted = fittedVideoRect(source->videoSize(), VideoRect{0, 0, width, height});
    if (fitted.isEmpty()) {
        return;
    }
    const int scale = gtk_widget_get_scale_factor(widget);
    GdkTexture* texture =
        videoFrameTexture(*source, devicePixels(fitted.width, scale), devicePixels(fitted.height, scale));
    if (texture == nullptr) {
        return;
    }
    const graphene_rect_t at = makeRect(
        static_cast<float>(fitted.x),
        static_cast<float>(fitted.y),
        static_cast<float>(fitted.width),
        static_cast<float>(fitted.height));
    gtk_snapshot_append_texture(snapshot, texture, &at);
    g_object_unref(texture);
    markFirstFrame(widget);
}

} // namespace

void markFirstVideoFrame(GtkWidget* widget)
{
    markFirstFrame(widget);
}

void presentVideo(const std::shared_ptr<VideoView>& view, GtkWidget* widget, ViewDrawing& drawing)
{
    if (presentGLVideo(view, widget, drawing)) {
        return;
    }
    std::weak_ptr<VideoView> weak = view;
    drawing.picture = [weak](GtkWidget* drawn, GtkSnapshot* snapshot, float width, float height) {
        drawPicture(weak, drawn, snapshot, width, height);
    };
    Subscription watch;
    if (VideoFrameSource* source = view->videoSource()) {
        // The watch lives in the widget's state, so the widget outlives every call.
        watch = source->observeNewFrame([widget] { gtk_widget_queue_draw(widget); });
    }
    viewWidgetSetWatch(widget, std::move(watch));
}

} // namespace cvii::platform
