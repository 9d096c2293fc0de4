#include "platform/player/internal/LibmpvRenderer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include "platform/player/MediaItem.h"
#include "platform/player/internal/GLReadback.h"

namespace cvii::platform::internal {

namespace {

Error drawError(std::string message)
{
    return mediaError(MediaErrorCode::DrawFailed, std::move(message));
}

const char* formatName(PixelFormat format)
{
    return format == PixelFormat::Bgr0 ? "bgr0" : "rgb0";
}

// The buffer rules of VideoFrameSource: a picture of some pixels, rows long enough for them, four-byte alignment.
Status checkTarget(const PixelBuffer& target)
{
    constexpr std::size_t kPixelBytes = 4;
    if (target.data == nullptr || target.width <= 0 || target.height <= 0) {
        return drawError("The frame's buffer is empty.");
    }
    if (target.stride < static_cast<std::size_t>(target.width) * kPixelBytes || target.stride % kPixelBytes != 0) {
        return drawError("The frame buffer's rows are too short or not whole pixels.");
    }
    if (reinterpret_cast<std::uintptr_t>(target.data) % kPixelBytes != 0) {
        return drawError("The frame buffer is not aligned to its pixels.");
    }
    return {};
}

// libmpv asks the GL context for GL's functions while it sets its renderer up.
void* glProcAddress(void* context, const char* name)
{
    return static_cast<const VideoGLContext*>(context)->procAddress(name);
}

// Draws the newest frame into `target` with libmpv's software renderer.
Status renderInto(mpv_render_context* context, const PixelBuffer& target)
{
    std::array<int, 2> size{target.width, target.height};
    std::string format = formatName(target.format);
    std::size_t stride = target.stride;
    // Nothing waits here for the frame's display time: libmpv announces each frame when it is due (the player sets
    // no timing offset), so drawing it at once shows it on time.
    int block = 0;
    std::array<mpv_render_param, 6> params{{
        {MPV_RENDER_PARAM_SW_SIZE, size.data()},
        {MPV_RENDER_PARAM_SW_FORMAT, format.data()},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        {MPV_RENDER_PARAM_SW_POINTER, target.data},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    }};
    if (const int error = mpv_render_context_render(context, params.data()); error < 0) {
        return drawError(std::string("The frame could not be drawn: ") + mpv_error_string(error));
    }
    return {};
}

} // namespace

// Shared with libmpv's threads: what the update callback needs to post a drain (or to wake the frame taker), and the
// frame taker to post its notice. It lives until the callback has been taken away and the taker has stopped.
struct LibmpvRenderer::Update {
    MainQueue* queue = nullptr;
    LibmpvRenderer* renderer = nullptr;
    FrameTaker* taker = nullptr;
    LifetimeWatch alive;
    std::atomic<bool> posted{false};

    // At most one posted call of `step` at a time; it finds the renderer gone if it went.
    void post(void (LibmpvRenderer::*step)())
    {
        if (!posted.exchange(true)) {
            queue->post([renderer = renderer, alive = alive, step] {
                if (alive) {
                    (renderer->*step)();
                }
            });
        }
    }

    static void onUpdate(void* context);
};

// The software renderer's own thread, which draws each frame libmpv announces as soon as it is announced, so that
// neither a busy main thread nor one waiting on libmpv's core holds libmpv's video output up. A dedicated thread, not
// the worker pool: a frame is due within a frame's time, behind no other work. Every call into the render context
// is made under one lock, the main thread's included (libmpv allows any thread, one call at a time).
class LibmpvRenderer::FrameTaker {
public:
    FrameTaker(mpv_render_context* context, Update& update)
        : context_(context)
        , update_(update)
        , thread_([this] { run(); })
    {
    }
    FrameTaker(const FrameTaker&) = delete;
    FrameTaker& operator=(const FrameTaker&) = delete;
    ~FrameTaker()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wakeUp_.notify_one();
        thread_.join();
    }

    // libmpv's update callback: only wakes the thread.
    void wake()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
        }
        wakeUp_.notify_one();
    }

    // Main thread: the newest frame into `target` (checked), copied from the one taken for a buffer like it, or drawn
    // now. Such buffers are what the taker draws the next frames for.
    Status draw(const PixelBuffer& target)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const Shape shape{target.width, target.height, target.format};
        wanted_ = shape;
        if (taken_ && takenShape_ == shape) {
            const std::size_t row = static_cast<std::size_t>(target.width) * kPixelBytes;
            for (std::size_t y = 0; y < static_cast<std::size_t>(target.height); ++y) {
                std::memcpy(target.data + (y * target.stride), &frame_[y * row], row);
            }
            return {};
        }
        return renderInto(context_, target);
    }

private:
    static constexpr std::size_t kPixelBytes = 4;

    struct Shape {
        int width = 0;
        int height = 0;
        PixelFormat format = PixelFormat::Rgb0;
        friend bool operator==(const Shape&, const Shape&) = default;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wakeUp_.wait(lock, [this] { return woken_ || stopping_; });
            if (stopping_) {
                return;
            }
            woken_ = false;
            if ((mpv_render_context_update(context_) & MPV_RENDER_UPDATE_FRAME) != 0) {
                take();
                update_.post(&LibmpvRenderer::frameTaken);
            }
        }
    }

    // Draws the new frame for the buffers last asked for, or into a few pixels before any was: libmpv counts it
    // drawn, and a view's first buffer gets it drawn anew at its size.
    void take()
    {
        const Shape shape = wanted_.width > 0 ? wanted_ : Shape{kFewPixels, kFewPixels, PixelFormat::Rgb0};
        const std::size_t stride = static_cast<std::size_t>(shape.width) * kPixelBytes;
        frame_.resize(stride * static_cast<std::size_t>(shape.height));
        const PixelBuffer into{frame_.data(), shape.width, shape.height, stride, shape.format};
        taken_ = static_cast<bool>(renderInto(context_, into)) && wanted_.width > 0;
        takenShape_ = shape;
    }

    static constexpr int kFewPixels = 2;

    mpv_render_context* context_;
    Update& update_;
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    bool woken_ = false;
    bool stopping_ = false;
    Shape wanted_; // the buffers drawFrame was last asked to fill
    Shape takenShape_; // what frame_ holds
    bool taken_ = false; // frame_ holds the newest frame, for buffers of takenShape_
    std::vector<std::uint8_t> frame_;
    std::thread thread_; // last: it starts once everything it reaches is there
};

void LibmpvRenderer::Update::onUpdate(void* context)
{
    // libmpv's thread: only wake the taker, or post (at most one drain at a time).
    auto* update = static_cast<Update*>(context);
    if (update->taker != nullptr) {
        update->taker->wake();
    } else {
        update->post(&LibmpvRenderer::drain);
    }
}

Result<std::unique_ptr<LibmpvRenderer>> LibmpvRenderer::createSoftware(
    mpv_handle* mpv, MainQueue& queue, std::function<VideoSize()> size)
{
    std::unique_ptr<LibmpvRenderer> renderer(new LibmpvRenderer(queue, std::move(size)));
    std::array<char, sizeof(MPV_RENDER_API_TYPE_SW)> api{};
    std::copy(std::begin(MPV_RENDER_API_TYPE_SW), std::end(MPV_RENDER_API_TYPE_SW), api.begin());
    std::array<mpv_render_param, 2> params{{
        {MPV_RENDER_PARAM_API_TYPE, api.data()},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    }};
    if (const int error = mpv_render_context_create(&renderer->context_, mpv, params.data()); error < 0) {
        renderer->context_ = nullptr;
        return mediaError(MediaErrorCode::LoadFailed, std::string("render context: ") + mpv_error_string(error));
    }
    renderer->taker_ = std::make_unique<FrameTaker>(renderer->context_, *renderer->update_);
    renderer->update_->taker = renderer->taker_.get();
    renderer->watchUpdates();
    return renderer;
}

Result<std::unique_ptr<LibmpvRenderer>> LibmpvRenderer::createOpenGL(
    mpv_handle* mpv, MainQueue& queue, std::function<VideoSize()> size, VideoGLContext* gl)
{
    if (gl == nullptr) {
        return mediaError(MediaErrorCode::LoadFailed, "render context: there is no GL context to draw in.");
    }
    if (Status current = gl->makeCurrent(); !current) {
        return mediaError(MediaErrorCode::LoadFailed, "render context: " + current.error().message);
    }
    std::unique_ptr<LibmpvRenderer> renderer(new LibmpvRenderer(queue, std::move(size)));
    std::array<char, sizeof(MPV_RENDER_API_TYPE_OPENGL)> api{};
    std::copy(std::begin(MPV_RENDER_API_TYPE_OPENGL), std::end(MPV_RENDER_API_TYPE_OPENGL), api.begin());
    mpv_opengl_init_params init{&glProcAddress, gl};
    std::array<mpv_render_param, 3> params{{
        {MPV_RENDER_PARAM_API_TYPE, api.data()},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    }};
    if (const int error = mpv_render_context_create(&renderer->context_, mpv, params.data()); error < 0) {
        renderer->context_ = nullptr;
        return mediaError(MediaErrorCode::LoadFailed, std::string("render context: ") + mpv_error_string(error));
    }
    renderer->gl_ = gl;
    renderer->watchUpdates();
    return renderer;
}

void LibmpvRenderer::watchUpdates()
{
    update_->queue = &queue_;
    update_->renderer = this;
    update_->alive = lifetime_.watch();
    mpv_render_context_set_update_callback(context_, &Update::onUpdate, update_.get());
}

LibmpvRenderer::LibmpvRenderer(MainQueue& queue, std::function<VideoSize()> size)
    : queue_(queue)
    , size_(std::move(size))
    , update_(std::make_unique<Update>())
{
}

LibmpvRenderer::~LibmpvRenderer()
{
    if (context_ != nullptr) {
        // Once the callback is taken away libmpv calls it no more, so the update state can go with the context.
        mpv_render_context_set_update_callback(context_, nullptr, nullptr);
        taker_.reset();
        if (gl_ != nullptr) {
            // libmpv deletes its GL objects as it goes: in the context they were made in.
            static_cast<void>(gl_->makeCurrent());
        }
        mpv_render_context_free(context_);
        context_ = nullptr;
    }
}

void LibmpvRenderer::drain()
{
    update_->posted.store(false);
    if ((mpv_render_context_update(context_) & MPV_RENDER_UPDATE_FRAME) != 0) {
        frameTaken();
    }
}

// A new frame (taken by the frame taker, or there to be drawn): announced, or held until the picture's size is known.
void LibmpvRenderer::frameTaken()
{
    update_->posted.store(false);
    if (size_().isEmpty()) {
        frameHeld_ = true;
        return;
    }
    frameSubscribers_.notify();
}

MediaSubscription LibmpvRenderer::observeNewFrame(std::function<void()> callback)
{
    return frameSubscribers_.add(std::move(callback));
}

void LibmpvRenderer::pictureSizeChanged(VideoSize was)
{
    if (std::exchange(frameHeld_, false) || !was.isEmpty()) {
        frameSubscribers_.notify();
    }
}

Status LibmpvRenderer::drawFrame(const PixelBuffer& target)
{
    if (!queue_.isMainThread()) {
        return drawError("Frames are drawn on the main thread only.");
    }
    if (Status checked = checkTarget(target); !checked) {
        return checked;
    }
    if (taker_ != nullptr) {
        return taker_->draw(target);
    }
    if (Status current = gl_->makeCurrent(); !current) {
        return drawError("The frame could not be drawn: " + current.error().message);
    }
    return drawAndReadBack(
        target, [this](const GLFramebuffer& framebuffer) { return renderOpenGL(framebuffer, false); });
}

Status LibmpvRenderer::drawGLFrame(const GLFramebuffer& target)
{
    if (gl_ == nullptr) {
        return VideoFrameSource::drawGLFrame(target);
    }
    if (!queue_.isMainThread()) {
        return drawError("Frames are drawn on the main thread only.");
    }
    if (target.width <= 0 || target.height <= 0) {
        return drawError("The framebuffer is empty.");
    }
    // A view's framebuffer is shown the GL way up: libmpv draws the picture's first row at its top.
    return renderOpenGL(target, true);
}

Status LibmpvRenderer::renderOpenGL(const GLFramebuffer& target, bool flipped)
{
    mpv_opengl_fbo framebuffer{static_cast<int>(target.name), target.width, target.height, 0};
    int flipY = flipped ? 1 : 0;
    int block = 0; // as in renderInto: the main thread never waits for the frame's display time
    std::array<mpv_render_param, 4> params{{
        {MPV_RENDER_PARAM_OPENGL_FBO, &framebuffer},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    }};
    if (const int error = mpv_render_context_render(context_, params.data()); error < 0) {
        return drawError(std::string("The frame could not be drawn: ") + mpv_error_string(error));
    }
    return {};
}

VideoSize LibmpvRenderer::videoSize() const
{
    return size_();
}

} // namespace cvii::platform::internal
