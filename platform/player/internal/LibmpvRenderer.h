// The libmpv player's frames through libmpv's render API: a render context on the player's handle, drawing into
// pixel buffers on the main thread.
#pragma once

#include <functional>
#include <memory>

#include "common/Result.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/player/VideoFrames.h"

struct mpv_handle;
struct mpv_render_context;

namespace cvii::platform::internal {

// One render context of libmpv's software renderer. It must be made after the handle is initialised and before the
// first file is loaded (libmpv's "libmpv" video output finds no context otherwise and plays the file without
// picture), and it must go before the handle is destroyed. libmpv's update callback only posts a drain to the main
// queue; the drain asks libmpv what changed and tells the observers of a new frame. Main thread only.
class LibmpvRenderer final : public VideoFrameSource {
public:
    // `size` reads the player's picture size. Errors: kMediaErrorDomain, LoadFailed, with libmpv's reason.
    static Result<std::unique_ptr<LibmpvRenderer>> createSoftware(
        mpv_handle* mpv, MainQueue& queue, std::function<VideoSize()> size);
    ~LibmpvRenderer() override;

    MediaSubscription observeNewFrame(std::function<void()> callback) override;
    Status drawFrame(const PixelBuffer& target) override;
    VideoSize videoSize() const override;

private:
    struct Update;

    LibmpvRenderer(MainQueue& queue, std::function<VideoSize()> size);
    void drain();

    MainQueue& queue_;
    std::function<VideoSize()> size_;
    mpv_render_context* context_ = nullptr;
    std::unique_ptr<Update> update_;
    SubscriberList<> frameSubscribers_;
    LifetimeToken lifetime_;
};

} // namespace cvii::platform::internal
