#include "platform/desktop/internal/DesktopVideo.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/core/TimeMarks.h"
#include "platform/desktop/internal/DesktopGLVideo.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiVideoView.h"

namespace cvii::platform {

namespace {

constexpr std::size_t kPixelBytes = 4;

// Pixel buffers of one size, each back here once GTK has let go of the texture made of it: a playing movie cycles
// through a few buffers instead of taking fresh memory from the system (and faulting it in) for every frame.
class VideoFrameBuffers : public std::enable_shared_from_this<VideoFrameBuffers> {
public:
    VideoFrameBuffers() = default;
    VideoFrameBuffers(const VideoFrameBuffers&) = delete;
    VideoFrameBuffers& operator=(const VideoFrameBuffers&) = delete;
    ~VideoFrameBuffers()
    {
        for (std::uint8_t* buffer : spare_) {
            g_free(buffer);
        }
    }

    // A buffer of `size` bytes, aligned for any scalar (so for the pixels): a spare one when there is one.
    std::uint8_t* take(std::size_t size)
    {
        if (size != size_) {
            for (std::uint8_t* buffer : spare_) {
                g_free(buffer);
            }
            spare_.clear();
            size_ = size;
        }
        if (spare_.empty()) {
            return static_cast<std::uint8_t*>(g_malloc(size));
        }
        std::uint8_t* buffer = spare_.back();
        spare_.pop_back();
        return buffer;
    }

    // `buffer` (from take) as the bytes of a texture; it comes back here when the bytes' last reference goes.
    GBytes* wrap(std::uint8_t* buffer, std::size_t size)
    {
        auto* back = new Return{shared_from_this(), buffer, size};
        return g_bytes_new_with_free_func(buffer, size, &Return::release, back);
    }

private:
    struct Return {
        std::shared_ptr<VideoFrameBuffers> owner;
        std::uint8_t* buffer;
        std::size_t size;

        static void release(gpointer data)
        {
            const std::unique_ptr<Return> back(static_cast<Return*>(data));
            back->owner->giveBack(back->buffer, back->size);
        }
    };

    void giveBack(std::uint8_t* buffer, std::size_t size)
    {
        if (size == size_ && spare_.size() < kKept) {
            spare_.push_back(buffer);
        } else {
            g_free(buffer);
        }
    }

    static constexpr std::size_t kKept = 3; // the one drawn, the one GTK still shows, one in between
    std::size_t size_ = 0;
    std::vector<std::uint8_t*> spare_;
};

GdkTexture* videoFrameTexture(VideoFrameSource& source, int width, int height, VideoFrameBuffers& buffers)
{
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    const std::size_t stride = static_cast<std::size_t>(width) * kPixelBytes;
    const std::size_t size = stride * static_cast<std::size_t>(height);
    std::uint8_t* pixels = buffers.take(size);
    GBytes* bytes = buffers.wrap(pixels, size);
    const PixelBuffer buffer{pixels, width, height, stride, PixelFormat::Bgr0};
    if (!source.drawFrame(buffer)) {
        g_bytes_unref(bytes);
        return nullptr;
    }
    // The fourth byte is left undefined by the source: the picture is opaque. Opaque, premultiplied and straight
    // alpha are the same bytes; premultiplied is what GTK's renderers take without converting the frame first.
    for (std::size_t at = 3; at < size; at += kPixelBytes) {
        pixels[at] = 0xFF;
    }
    GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes, stride);
    g_bytes_unref(bytes);
    return texture;
}

} // namespace

GdkTexture* videoFrameTexture(VideoFrameSource& source, int width, int height)
{
    const auto buffers = std::make_shared<VideoFrameBuffers>();
    return videoFrameTexture(source, width, height, *buffers);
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

// One presented video view's picture: the newest frame drawn, kept as a texture until the source announces another
// (a redraw of the widget for anything else, a subtitle canvas or the control strip above it, shows the same
// texture), and the buffers its frames are drawn into.
struct VideoPicture {
    std::weak_ptr<VideoView> view;
    std::shared_ptr<VideoFrameBuffers> buffers = std::make_shared<VideoFrameBuffers>();
    GObjectRef<GdkTexture> texture;
    const VideoFrameSource* drawnFrom = nullptr;
    bool newFrame = true;

    VideoPicture() = default;
    VideoPicture(const VideoPicture&) = delete;
    VideoPicture& operator=(const VideoPicture&) = delete;
    ~VideoPicture() = default;
};

// Where the picture goes in a widget of `width` × `height` points: the source's frame fitted with its aspect kept;
// empty when there is no source or no picture.
VideoRect pictureRect(const VideoPicture& picture, VideoFrameSource*& source, float width, float height)
{
    const std::shared_ptr<VideoView> view = picture.view.lock();
    source = view ? view->videoSource() : nullptr;
    if (source == nullptr) {
        return {};
    }
    // The widget's own size, not the kit's frame (which the layout writes back afterwards).
    return fittedVideoRect(source->videoSize(), VideoRect{0, 0, width, height});
}

// The newest frame at `fitted`'s size in device pixels: the kept texture while no new frame has come and the size
// is the same, or the frame drawn now. Null when it could not be drawn.
GdkTexture* currentTexture(VideoPicture& picture, VideoFrameSource& source, GtkWidget* widget, VideoRect fitted)
{
    const int scale = gtk_widget_get_scale_factor(widget);
    const int width = devicePixels(fitted.width, scale);
    const int height = devicePixels(fitted.height, scale);
    if (picture.texture && !picture.newFrame && picture.drawnFrom == &source &&
        gdk_texture_get_width(picture.texture.get()) == width &&
        gdk_texture_get_height(picture.texture.get()) == height) {
        return picture.texture.get();
    }
    picture.texture.reset();
    picture.texture = GObjectRef<GdkTexture>::adopt(videoFrameTexture(source, width, height, *picture.buffers));
    picture.drawnFrom = &source;
    picture.newFrame = false;
    return picture.texture.get();
}

void drawPicture(VideoPicture& picture, GtkWidget* widget, GtkSnapshot* snapshot, float width, float height)
{
    VideoFrameSource* source = nullptr;
    const VideoRect fitted = pictureRect(picture, source, width, height);
    if (fitted.isEmpty()) {
        return;
    }
    GdkTexture* texture = currentTexture(picture, *source, widget, fitted);
    if (texture == nullptr) {
        return;
    }
    const graphene_rect_t at = makeRect(
        static_cast<float>(fitted.x),
        static_cast<float>(fitted.y),
        static_cast<float>(fitted.width),
        static_cast<float>(fitted.height));
    gtk_snapshot_append_texture(snapshot, texture, &at);
    markFirstFrame(widget);
    if (const std::shared_ptr<VideoView> view = picture.view.lock()) {
        videoFrameInPaint(*view, widget);
    }
}

// A new frame announced: drawn at once while the widget is on screen, so that the source gets its frame taken as
// soon as it is ready rather than at the next paint, then shown by the redraw queued.
void newFrame(VideoPicture& picture, GtkWidget* widget)
{
    picture.newFrame = true;
    if (gtk_widget_get_mapped(widget)) {
        VideoFrameSource* source = nullptr;
        const VideoRect fitted = pictureRect(
            picture,
            source,
            static_cast<float>(gtk_widget_get_width(widget)),
            static_cast<float>(gtk_widget_get_height(widget)));
        if (!fitted.isEmpty()) {
            currentTexture(picture, *source, widget, fitted);
        }
    }
    gtk_widget_queue_draw(widget);
}

// The picture kept with `widget` for `view`: the one of the widget's last presenting when it showed the same view
// from the same source (its kept frame stays good), a fresh one otherwise.
std::shared_ptr<VideoPicture> keptPicture(const std::shared_ptr<VideoView>& view, GtkWidget* widget)
{
    constexpr const char* kKey = "cvii-video-picture";
    auto* kept = static_cast<std::shared_ptr<VideoPicture>*>(g_object_get_data(G_OBJECT(widget), kKey));
    if (kept != nullptr && (*kept)->view.lock() == view && (*kept)->drawnFrom == view->videoSource()) {
        return *kept;
    }
    auto picture = std::make_shared<VideoPicture>();
    picture->view = view;
    g_object_set_data_full(G_OBJECT(widget), kKey, new std::shared_ptr<VideoPicture>(picture), [](gpointer data) {
        delete static_cast<std::shared_ptr<VideoPicture>*>(data);
    });
    return picture;
}

// A wait for a paint that shows a frame of a view's source.
struct FrameWatch {
    const VideoView* view = nullptr;
    MainQueue* queue = nullptr;
    std::function<void()> drawn; // empty once answered
    bool inPaint = false; // a paint that shows a frame is under way: its end answers
};

// The waits not yet ended, in the order they began.
std::vector<std::shared_ptr<FrameWatch>>& frameWatches()
{
    static std::vector<std::shared_ptr<FrameWatch>> watches;
    return watches;
}

void endFrameWatch(const FrameWatch* watch)
{
    std::erase_if(frameWatches(), [watch](const auto& kept) { return kept.get() == watch; });
}

// The waits one paint of a frame clock answers; handed to the clock's after-paint handler, which owns it.
struct PaintedWatches {
    std::vector<std::weak_ptr<FrameWatch>> watches;
    gulong handler = 0;
    bool painted = false;

    // A clock that went without painting leaves its waits to a later paint.
    static void release(gpointer data, GClosure* /*closure*/)
    {
        const std::unique_ptr<PaintedWatches> owned(static_cast<PaintedWatches*>(data));
        if (owned->painted) {
            return;
        }
        for (const auto& weak : owned->watches) {
            if (const auto watch = weak.lock()) {
                watch->inPaint = false;
            }
        }
    }
};

// The paint is over: each wait is answered from the main queue, as GTK's handlers hand everything to the kit.
void onFramePainted(GdkFrameClock* clock, gpointer data)
{
    auto* painted = static_cast<PaintedWatches*>(data);
    painted->painted = true;
    for (const auto& weak : painted->watches) {
        if (const auto watch = weak.lock()) {
            watch->queue->post([weak] {
                const auto answered = weak.lock();
                if (!answered || !answered->drawn) {
                    return;
                }
                const std::function<void()> drawn = std::move(answered->drawn);
                answered->drawn = nullptr;
                endFrameWatch(answered.get());
                drawn();
            });
        }
    }
    g_signal_handler_disconnect(clock, painted->handler); // releases `painted`
}

} // namespace

void markFirstVideoFrame(GtkWidget* widget)
{
    markFirstFrame(widget);
}

Subscription watchVideoFrameDrawn(const VideoView& view, MainQueue& mainQueue, std::function<void()> drawn)
{
    auto watch = std::make_shared<FrameWatch>();
    watch->view = &view;
    watch->queue = &mainQueue;
    watch->drawn = std::move(drawn);
    frameWatches().push_back(watch);
    return Subscription([weak = std::weak_ptr<FrameWatch>(watch)] {
        if (const auto ended = weak.lock()) {
            ended->drawn = nullptr;
            endFrameWatch(ended.get());
        }
    });
}

void videoFrameInPaint(const VideoView& view, GtkWidget* widget)
{
    auto painted = std::make_unique<PaintedWatches>();
    for (const auto& watch : frameWatches()) {
        if (watch->view == &view && watch->drawn && !watch->inPaint) {
            painted->watches.push_back(watch);
        }
    }
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    if (painted->watches.empty() || clock == nullptr) {
        return;
    }
    for (const auto& weak : painted->watches) {
        weak.lock()->inPaint = true;
    }
    PaintedWatches* handed = painted.release();
    handed->handler = g_signal_connect_data(
        clock, "after-paint", G_CALLBACK(onFramePainted), handed, &PaintedWatches::release, GConnectFlags{});
}

void presentVideo(const std::shared_ptr<VideoView>& view, GtkWidget* widget, ViewDrawing& drawing)
{
    if (presentGLVideo(view, widget, drawing)) {
        return;
    }
    std::shared_ptr<VideoPicture> picture = keptPicture(view, widget);
    drawing.picture = [picture](GtkWidget* drawn, GtkSnapshot* snapshot, float width, float height) {
        drawPicture(*picture, drawn, snapshot, width, height);
    };
    Subscription watch;
    if (VideoFrameSource* source = view->videoSource()) {
        // The watch lives in the widget's state, so the widget outlives every call.
        watch = source->observeNewFrame([widget, picture] { newFrame(*picture, widget); });
    }
    viewWidgetSetWatch(widget, std::move(watch));
}

} // namespace cvii::platform
