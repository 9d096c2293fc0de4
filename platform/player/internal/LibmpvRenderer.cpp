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

#include "platform/player/MediaItem.h"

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
    renderer->update_->queue = &queue;
    renderer->update_->renderer = renderer.get();
    renderer->update_->alive = renderer->lifetime_.watch();
    mpv_render_context_set_update_callback(renderer->context_, &Update::onUpdate, renderer->update_.get());
    return renderer;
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
        mpv_render_context_free(context_);
        context_ = nullptr;
    }
}

void LibmpvRenderer::drain()
{
    update_->posted.store(false);
    const std::uint64_t flags = mpv_render_context_update(context_);
    if ((flags & MPV_RENDER_UPDATE_FRAME) != 0) {
        frameSubscribers_.notify();
    }
}

MediaSubscription LibmpvRenderer::observeNewFrame(std::function<void()> callback)
{
    return frameSubscribers_.add(std::move(callback));
}

Status LibmpvRenderer::drawFrame(const PixelBuffer& target)
{
    if (!queue_.isMainThread()) {
        return drawError("Frames are drawn on the main thread only.");
    }
    if (Status checked = checkTarget(target); !checked) {
        return checked;
    }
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

VideoSize LibmpvRenderer::videoSize() const
{
    return size_();
}

} // namespace cvii::platform::internal
