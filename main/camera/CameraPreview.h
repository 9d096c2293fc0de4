// The camera sheet's moving picture: the newest grey frame handed from the camera queue to the main queue (at most
// one waiting, at most 15 a second), the frame as a picture a video view draws (grey values unchanged), and the
// aspect-fit mapping of a normalised region of the frame into the preview's bounds, which the guide draws on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/camera/GreyFrame.h"
#include "platform/core/Clock.h"
#include "platform/core/MainQueue.h"
#include "platform/player/VideoFrames.h"
#include "platform/ui/UiGeometry.h"

namespace cvii::camera {

using platform::GreyFrame;
using platform::NormalizedRect;

// Hands frames from the camera queue to the main thread for the preview. A frame offered while another still waits
// replaces it (the older one is dropped, never shown); a waiting frame is shown on the main queue no sooner than
// 1/15 s after the one shown before it. Thread-safe offer(); the rest on the main thread.
class PreviewFrameHandoff {
public:
    using Show = std::function<void(const GreyFrame& frame)>;
    static constexpr platform::Clock::Duration kInterval =
        std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::seconds(1)) / 15;

    // `show` is called on the main thread with each frame to draw. The queue and the clock must outlive the
    // hand-off's posted work, which finds it stopped once it has gone.
    PreviewFrameHandoff(platform::MainQueue& queue, const platform::Clock& clock, Show show);
    ~PreviewFrameHandoff();
    PreviewFrameHandoff(const PreviewFrameHandoff&) = delete;
    PreviewFrameHandoff& operator=(const PreviewFrameHandoff&) = delete;

    // Any thread (the camera queue): the newest frame.
    void offer(GreyFrame frame);
    // Main thread: nothing more is shown; a waiting frame is dropped.
    void stop();

    // Frames dropped unshown so far (replaced while waiting, or waiting at stop()). Any thread.
    std::size_t dropped() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The newest preview frame as the source of a video view: drawn aspect-fit into the view's buffer with black bars,
// each grey value unchanged in all three components (a full-range picture: 0 is black and 255 white). Main thread.
class GreyFrameSource final : public platform::VideoFrameSource {
public:
    // `queue` tells the main thread apart; it must outlive the source.
    explicit GreyFrameSource(const platform::MainQueue& queue)
        : queue_(queue)
    {
    }

    // Keeps `frame` (moved in) and tells the observers a new frame is ready.
    void show(GreyFrame frame);
    // Forgets the picture (black).
    void clear();
    const GreyFrame& frame() const { return frame_; }

    platform::MediaSubscription observeNewFrame(std::function<void()> callback) override;
    // Nearest-pixel scaling. Errors: a buffer too small for its width, a call off the main thread.
    Status drawFrame(const platform::PixelBuffer& target) override;
    platform::VideoSize videoSize() const override;

private:
    const platform::MainQueue& queue_;
    GreyFrame frame_;
    platform::SubscriberList<> subscribers_;
};

// The rectangle the picture of `picture` takes in `bounds` when fitted with its aspect kept and centred; the zero
// rectangle when either is empty. Both in the view's coordinates (origin lower left).
platform::Rect aspectFitRect(platform::VideoSize picture, const platform::Rect& bounds);

// A normalised region of the frame (origin lower left) in the preview's coordinates: the region of the picture as
// drawn aspect-fit in `bounds`. The zero rectangle while there is no picture.
platform::Rect mappedRect(platform::VideoSize picture, const platform::Rect& bounds, const NormalizedRect& region);

} // namespace cvii::camera
