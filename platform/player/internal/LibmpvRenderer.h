// The libmpv player's frames through libmpv's render API: a render context on the player's handle, drawing on the
// main thread into pixel buffers (the software renderer) or into GL framebuffers (the OpenGL renderer).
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

// One render context of libmpv's software or OpenGL renderer. It must be made after the handle is initialised and before the
// first file is loaded (libmpv's "libmpv" video output finds no context otherwise and plays the file without
// picture), and it must go before the handle is destroyed. libmpv's video output waits for each frame it announces
// to be drawn before it goes on (up to 0.2 s, then it counts the frame as dropped), and while it waits for the first
// frame after a load or a seek its core answers no call. The software renderer therefore takes each new frame on a
// thread of its own (the frame taker) as soon as libmpv announces it, drawn at the size and format a view last asked
// for, and posts the notice to the main queue; drawFrame copies that frame, or draws the newest frame anew for
// another buffer. The OpenGL renderer draws on the main thread only: libmpv's update callback posts a drain to the
// main queue, which asks libmpv what changed and tells the observers of a new frame; it is made, draws and goes with
// its GL context current, draws into a view's framebuffer (drawGLFrame) and, for a pixel buffer, into a framebuffer
// of its own that is then read back. Main thread only, apart from the frame taker's own work.
class LibmpvRenderer final : public VideoFrameSource {
public:
    // `size` reads the player's picture size. Errors: kMediaErrorDomain, LoadFailed, with libmpv's reason.
    static Result<std::unique_ptr<LibmpvRenderer>> createSoftware(
        mpv_handle* mpv, MainQueue& queue, std::function<VideoSize()> size);
    // The same with libmpv's OpenGL renderer in `gl` (borrowed: it must outlive the renderer). Errors as above, also
    // for no context or one that cannot be made current.
    static Result<std::unique_ptr<LibmpvRenderer>> createOpenGL(
        mpv_handle* mpv, MainQueue& queue, std::function<VideoSize()> size, VideoGLContext* gl);
    ~LibmpvRenderer() override;

    MediaSubscription observeNewFrame(std::function<void()> callback) override;
    // The player's picture size changed from `was`. The size comes with libmpv's events, apart from its frames, and
    // either may reach the main thread first: a frame ready while the size is still unknown is announced when the
    // size comes, and a later change of a known size is announced as a new frame is (a view fits its picture anew
    // at each notice).
    void pictureSizeChanged(VideoSize was);
    Status drawFrame(const PixelBuffer& target) override;
    VideoSize videoSize() const override;
    VideoGLContext* glContext() const override { return gl_; }
    Status drawGLFrame(const GLFramebuffer& target) override;

private:
    struct Update;
    class FrameTaker;

    LibmpvRenderer(MainQueue& queue, std::function<VideoSize()> size);
    void drain();
    void frameTaken();
    void watchUpdates();
    Status renderOpenGL(const GLFramebuffer& target, bool flipped);

    MainQueue& queue_;
    std::function<VideoSize()> size_;
    mpv_render_context* context_ = nullptr;
    VideoGLContext* gl_ = nullptr; // with the OpenGL renderer
    std::unique_ptr<Update> update_;
    std::unique_ptr<FrameTaker> taker_; // with the software renderer
    SubscriberList<> frameSubscribers_;
    bool frameHeld_ = false; // a frame came while the picture's size was unknown; not yet announced
    LifetimeToken lifetime_;
};

} // namespace cvii::platform::internal
