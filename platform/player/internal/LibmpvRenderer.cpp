#include "platform/player/internal/LibmpvRenderer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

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

} // namespace

// Shared with libmpv's threads: what the update callback needs to post a drain. It lives until the callback has been
// taken away again.
struct LibmpvRenderer::Update {
    MainQueue* queue = nullptr;
    LibmpvRenderer* renderer = nullptr;
    LifetimeWatch alive;
    std::atomic<bool> posted{false};

    static void onUpdate(void* context)
    {
        // libmpv's thread: only post, at most one drain at a time. The drain finds the renderer gone if it went.
        auto* update = static_cast<Update*>(context);
        if (!update->posted.exchange(true)) {
            update->queue->post([renderer = update->renderer, alive = update->alive] {
                if (alive) {
                    renderer->drain();
                }
            });
        }
    }
};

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
    const std::uint64_t flags = mpv_render_context_update(context_);
    if ((flags & MPV_RENDER_UPDATE_FRAME) != 0) {
        if (size_().isEmpty()) {
            frameHeld_ = true;
            return;
        }
        frameSubscribers_.notify();
    }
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
    if (gl_ == nullptr) {
        return renderSoftware(target);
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

Status LibmpvRenderer::renderSoftware(const PixelBuffer& target)
{
    std::array<int, 2> size{target.width, target.height};
    std::string format = formatName(target.format);
    std::size_t stride = target.stride;
    // The main thread never waits here for the frame's display time: libmpv announces each frame when it is due
    // (the player sets no timing offset), so drawing it at once shows it on time.
    int block = 0;
    std::array<mpv_render_param, 6> params{{
        {MPV_RENDER_PARAM_SW_SIZE, size.data()},
        {MPV_RENDER_PARAM_SW_FORMAT, format.data()},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        {MPV_RENDER_PARAM_SW_POINTER, target.data},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    }};
    if (const int error = mpv_render_context_render(context_, params.data()); error < 0) {
        return drawError(std::string("The frame could not be drawn: ") + mpv_error_string(error));
    }
    return {};
}

Status LibmpvRenderer::renderOpenGL(const GLFramebuffer& target, bool flipped)
{
    mpv_opengl_fbo framebuffer{static_cast<int>(target.name), target.width, target.height, 0};
    int flipY = flipped ? 1 : 0;
    int block = 0; // as in renderSoftware: the main thread never waits for the frame's display time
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
