#include "platform/desktop/internal/DesktopGLVideo.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <epoxy/gl.h>

#include "platform/desktop/DesktopGLProbe.h"
#include "platform/desktop/internal/DesktopGLProcs.h"
#include "platform/desktop/internal/DesktopVideo.h"
#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiVideoView.h"

namespace cvii::platform {

namespace {

constexpr int kGLUnavailable = 2;

Error glError(const std::string& why)
{
    return Error{"Desktop", kGLUnavailable, "GL cannot draw the pictures here: " + why};
}

} // namespace

Result<std::unique_ptr<DesktopGLContext>> DesktopGLContext::probe()
{
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return glError("there is no display.");
    }
    GError* error = nullptr;
    auto context = GObjectRef<GdkGLContext>::adopt(gdk_display_create_gl_context(display, &error));
    if (context && !gdk_gl_context_realize(context.get(), &error)) {
        context.reset();
    }
    if (!context) {
        const std::string why = error != nullptr ? error->message : "GTK gave no reason.";
        g_clear_error(&error);
        return glError(why);
    }
    return std::unique_ptr<DesktopGLContext>(new DesktopGLContext(std::move(context), displayDrawsGLWithEgl(display)));
}

namespace {

constexpr int kGLOnTheProcessor = 3;

// The name of the rasteriser that draws GL in `gl` when it is a software one (Mesa's llvmpipe, softpipe or swrast:
// GL drawn by the processor), empty for a graphics card's.
std::string softwareRasteriser(DesktopGLContext& gl)
{
    if (!gl.makeCurrent()) {
        return {};
    }
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::string renderer = name != nullptr ? name : "";
    for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer"}) {
        if (renderer.find(software) != std::string::npos) {
            return renderer;
        }
    }
    return {};
}

// Whether a test asks for the pictures through GL even where GL is drawn by the processor (a build with test seams
// only: CORVANE_TEST_VIDEO_GL=always).
bool glAskedForAlways()
{
#ifdef CORVANE_TEST_SEAMS
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read on the main thread as the probe runs
    const char* value = std::getenv("CORVANE_TEST_VIDEO_GL");
    return value != nullptr && std::string_view(value) == "always";
#else
    return false;
#endif
}

} // namespace

Result<std::unique_ptr<VideoGLContext>> probeDesktopGLContext()
{
    auto probed = DesktopGLContext::probe();
    if (!probed) {
        return std::move(probed).error();
    }
    // Where the processor draws GL, a frame drawn by libmpv's GL renderer costs several times one drawn by its
    // software renderer (which scales and converts with the processor's vector units), and GTK draws the window
    // anew for each either way: the pictures are better drawn in software there.
    if (const std::string rasteriser = softwareRasteriser(**probed); !rasteriser.empty() && !glAskedForAlways()) {
        return Error{
            "Desktop",
            kGLOnTheProcessor,
            "GL is drawn by the processor here (" + rasteriser + "), where libmpv's software renderer costs less."};
    }
    return std::unique_ptr<VideoGLContext>(std::move(probed).value());
}

DesktopGLContext::DesktopGLContext(GObjectRef<GdkGLContext> context, bool egl)
    : context_(std::move(context))
    , egl_(egl)
{
}

DesktopGLContext::~DesktopGLContext()
{
    if (gdk_gl_context_get_current() == context_.get()) {
        gdk_gl_context_clear_current();
    }
}

Status DesktopGLContext::makeCurrent()
{
    gdk_gl_context_make_current(context_.get());
    if (gdk_gl_context_get_current() != context_.get()) {
        return glError("the context could not be made current.");
    }
    return {};
}

void* DesktopGLContext::procAddress(const char* name) const
{
    return desktopGLProcAddress(name, egl_);
}

namespace {

// The content widget of a GL-drawn video view: the GL area, placed on the picture's rectangle.
struct GLVideoState {
    std::weak_ptr<VideoView> view;
    GObjectRef<GdkGLContext> context;
    GtkWidget* area = nullptr;
    VideoSize laidOutFor; // the picture size the area was last placed for
    const VideoFrameSource* drawnFrom = nullptr; // the source the view was last presented with
    int areaWidth = 0; // the area's size as last placed, in points
    int areaHeight = 0;
};

struct CviiGLVideo {
    GtkWidget parent;
    GLVideoState* state;
};

struct CviiGLVideoClass {
    GtkWidgetClass parent;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast" // GLib's type macros are C
G_DEFINE_TYPE(CviiGLVideo, cvii_gl_video, GTK_TYPE_WIDGET)
#pragma GCC diagnostic pop

GLVideoState& glStateOf(GtkWidget* widget)
{
    return *reinterpret_cast<CviiGLVideo*>(widget)->state;
}

bool isGLVideo(GtkWidget* widget)
{
    return widget != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(widget, cvii_gl_video_get_type());
}

VideoFrameSource* sourceOf(const GLVideoState& state)
{
    const std::shared_ptr<VideoView> view = state.view.lock();
    return view ? view->videoSource() : nullptr;
}

void cvii_gl_video_init(CviiGLVideo* self)
{
    self->state = new GLVideoState();
}

void disposeGLVideo(GObject* object)
{
    GLVideoState& state = glStateOf(GTK_WIDGET(object));
    if (state.area != nullptr) {
        gtk_widget_unparent(state.area);
        state.area = nullptr;
    }
    G_OBJECT_CLASS(cvii_gl_video_parent_class)->dispose(object);
}

void finalizeGLVideo(GObject* object)
{
    GLVideoState* state = reinterpret_cast<CviiGLVideo*>(object)->state;
    delete state;
    G_OBJECT_CLASS(cvii_gl_video_parent_class)->finalize(object);
}

void measureGLVideo(
    GtkWidget* /*widget*/,
    GtkOrientation /*orientation*/,
    int /*forSize*/,
    int* minimum,
    int* natural,
    int* minimumBaseline,
    int* naturalBaseline)
{
    *minimum = 0;
    *natural = 0;
    *minimumBaseline = -1;
    *naturalBaseline = -1;
}

// The area on the picture's rectangle in whole points (its edges rounded), hidden while there is no picture.
void allocateGLVideo(GtkWidget* widget, int width, int height, int /*baseline*/)
{
    GLVideoState& state = glStateOf(widget);
    const VideoFrameSource* source = sourceOf(state);
    state.laidOutFor = source != nullptr ? source->videoSize() : VideoSize{};
    const VideoRect fitted = fittedVideoRect(state.laidOutFor, VideoRect{0, 0, double(width), double(height)});
    if (fitted.isEmpty()) {
        gtk_widget_set_child_visible(state.area, FALSE);
        return;
    }
    const auto left = static_cast<int>(std::lround(fitted.x));
    const auto top = static_cast<int>(std::lround(fitted.y));
    const auto right = static_cast<int>(std::lround(fitted.x + fitted.width));
    const auto bottom = static_cast<int>(std::lround(fitted.y + fitted.height));
    gtk_widget_set_child_visible(state.area, right > left && bottom > top ? TRUE : FALSE);
    const graphene_point_t at = makePoint(static_cast<float>(left), static_cast<float>(top));
    gtk_widget_allocate(state.area, right - left, bottom - top, -1, gsk_transform_translate(nullptr, &at));
    // The area draws on new frames only: at a new size the frame shown is drawn again to fit it.
    if (right - left != state.areaWidth || bottom - top != state.areaHeight) {
        state.areaWidth = right - left;
        state.areaHeight = bottom - top;
        gtk_gl_area_queue_render(GTK_GL_AREA(state.area));
    }
}

void cvii_gl_video_class_init(CviiGLVideoClass* klass)
{
    G_OBJECT_CLASS(klass)->dispose = disposeGLVideo;
    G_OBJECT_CLASS(klass)->finalize = finalizeGLVideo;
    GTK_WIDGET_CLASS(klass)->measure = measureGLVideo;
    GTK_WIDGET_CLASS(klass)->size_allocate = allocateGLVideo;
}

GdkGLContext* onCreateContext(GtkGLArea* /*area*/, gpointer video)
{
    // The source's own context: the frames are drawn where the source set its GL objects up.
    return GObjectRef<GdkGLContext>(glStateOf(static_cast<GtkWidget*>(video)).context).release(); // GTK takes it
}

gboolean onRender(GtkGLArea* area, GdkGLContext* /*context*/, gpointer video)
{
    VideoFrameSource* source = sourceOf(glStateOf(static_cast<GtkWidget*>(video)));
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(area));
    const GLFramebuffer target{
        static_cast<unsigned>(framebuffer),
        gtk_widget_get_width(GTK_WIDGET(area)) * scale,
        gtk_widget_get_height(GTK_WIDGET(area)) * scale};
    if (source != nullptr && source->drawGLFrame(target)) {
        markFirstVideoFrame(GTK_WIDGET(area));
        if (const std::shared_ptr<VideoView> view = glStateOf(static_cast<GtkWidget*>(video)).view.lock()) {
            videoFrameInPaint(*view, GTK_WIDGET(area));
        }
        return TRUE;
    }
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    return TRUE;
}

GtkWidget* glVideoNew(GdkGLContext* context)
{
    GtkWidget* video = GTK_WIDGET(g_object_new(cvii_gl_video_get_type(), nullptr));
    GLVideoState& state = glStateOf(video);
    state.context = GObjectRef<GdkGLContext>::share(context);
    state.area = gtk_gl_area_new();
    // Drawn when the source has a new frame (or the area a new size), not at every redraw of the window: a redraw for
    // the subviews above the picture shows the frame drawn last.
    gtk_gl_area_set_auto_render(GTK_GL_AREA(state.area), FALSE);
    g_signal_connect(state.area, "create-context", G_CALLBACK(onCreateContext), video);
    g_signal_connect(state.area, "render", G_CALLBACK(onRender), video);
    gtk_widget_set_parent(state.area, video);
    return video;
}

// A new frame: drawn again, and the area placed again when the picture's size changed with it.
void frameAnnounced(GtkWidget* video)
{
    GLVideoState& state = glStateOf(video);
    const VideoFrameSource* source = sourceOf(state);
    if ((source != nullptr ? source->videoSize() : VideoSize{}) != state.laidOutFor) {
        gtk_widget_queue_allocate(video);
    }
    gtk_gl_area_queue_render(GTK_GL_AREA(state.area));
}

} // namespace

bool presentGLVideo(const std::shared_ptr<VideoView>& view, GtkWidget* widget, ViewDrawing& drawing)
{
    VideoFrameSource* source = view->videoSource();
    const auto* gl = source != nullptr ? dynamic_cast<const DesktopGLContext*>(source->glContext()) : nullptr;
    GtkWidget* content = viewWidgetContent(widget);
    const bool shown = isGLVideo(content);
    if (gl == nullptr) {
        if (shown) {
            viewWidgetSetContent(widget, nullptr);
        }
        return false;
    }
    if (!shown || glStateOf(content).context.get() != gl->context()) {
        content = glVideoNew(gl->context());
        viewWidgetSetContent(widget, content);
    }
    GLVideoState& state = glStateOf(content);
    // Presented again from the same source (a tool tip changed, say), the area keeps the frame it drew.
    const bool sameSource = state.view.lock() == view && state.drawnFrom == source;
    state.view = view;
    state.drawnFrom = source;
    drawing.picture = nullptr;
    // The watch lives in the view widget's state, which goes before its content.
    viewWidgetSetWatch(widget, source->observeNewFrame([content] { frameAnnounced(content); }));
    gtk_widget_queue_allocate(content);
    if (!sameSource) {
        gtk_gl_area_queue_render(GTK_GL_AREA(state.area));
    }
    return true;
}

} // namespace cvii::platform
