/*
 * Carries grey frames from a producer thread to the main thread and paints them into a pixel
 * buffer. offer() leaves a frame in a one-place slot and posts a drain, which takes whatever is
 * newest, at a limited rate, and passes it to the show callback. GreyFrameSource keeps one frame,
 * notifies its observers and scales that frame when drawFrame() is called. Both drawFrame() and
 * mappedRect() place the picture through aspectFitRect(), so an overlay mapped with the same
 * bounds matches the drawn pixels up to rounding.
 */
#include "main/camera/CameraPreview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/player/MediaItem.h"

namespace cvii::camera {

// What the camera queue and the main thread share. The lock guards the waiting frame and the scheduling flag; the
// time of the last frame shown is the main thread's.
struct PreviewFrameHandoff::Shared {
    platform::MainQueue& queue;
    const platform::Clock& clock;
    Show show;
    mutable std::mutex mutex;
    std::optional<GreyFrame> waiting;
    bool scheduled = false; // a drain is posted or a timer set for the waiting frame
    bool stopped = false;
    std::size_t dropped = 0;
    std::optional<platform::Clock::SteadyTime> lastShown; // main thread

    Shared(platform::MainQueue& q, const platform::Clock& c, Show s)
        : queue(q)
        , clock(c)
        , show(std::move(s))
    {
    }

    static void drain(const std::shared_ptr<Shared>& self)
    {
        const auto now = self->clock.steadyNow();
        // With an interval of about 66.7 ms and a frame shown 20 ms ago, the timer is set for
        // about 46.7 ms. scheduled stays true meanwhile, so offer() only swaps the waiting frame
        // and posts no second drain.
        if (self->lastShown && now - *self->lastShown < kInterval) {
            // Too soon after the last one: the frame waits (and may still be replaced) until its time has come.
            self->queue.addTimer(
                kInterval - (now - *self->lastShown),
                platform::TimerRepeat::Once,
                platform::kCommonModes,
                [weak = std::weak_ptr<Shared>(self)] {
                    if (auto shared = weak.lock()) {
                        drain(shared);
                    }
                });
            return;
        }
        std::optional<GreyFrame> frame;
        {
            std::lock_guard lock(self->mutex);
            // Cleared under the same lock that takes the frame: an offer() arriving afterwards
            // sees false and posts a new drain, so no frame is left waiting without one.
            self->scheduled = false;
            if (self->stopped) {
                return;
            }
            // exchange leaves the slot disengaged. A plain move would leave the optional engaged,
            // and the next offer() would count a shown frame as dropped.
            frame = std::exchange(self->waiting, std::nullopt);
        }
        if (frame) {
            self->lastShown = now;
            // Called without the lock, so drawing does not hold up offer() and the callback may
            // itself call stop(). The caller's shared_ptr keeps this state alive even if the
            // callback destroys the hand-off.
            self->show(*frame);
        }
    }
};

PreviewFrameHandoff::PreviewFrameHandoff(platform::MainQueue& queue, const platform::Clock& clock, Show show)
    : shared_(std::make_shared<Shared>(queue, clock, std::move(show)))
{
}

PreviewFrameHandoff::~PreviewFrameHandoff()
{
    stop();
}

void PreviewFrameHandoff::offer(GreyFrame frame)
{
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopped) {
            ++shared_->dropped;
            return;
        }
        // If A, B and C are offered before a drain runs, A and B are counted as dropped and C is
        // shown.
        if (shared_->waiting) {
            ++shared_->dropped;
        }
        shared_->waiting = std::move(frame);
        if (shared_->scheduled) {
            return;
        }
        shared_->scheduled = true;
    }
    // Posted after the lock is released, so the queue is not entered with the mutex held. The weak
    // pointer lets work that outlives the hand-off do nothing.
    shared_->queue.post([weak = std::weak_ptr<Shared>(shared_)] {
        if (auto shared = weak.lock()) {
            Shared::drain(shared);
        }
    });
}

void PreviewFrameHandoff::stop()
{
    std::lock_guard lock(shared_->mutex);
    // A repeated stop() adds nothing to the count, but each later offer() still counts its frame
    // as dropped.
    if (!shared_->stopped && shared_->waiting) {
        ++shared_->dropped;
    }
    shared_->stopped = true;
    shared_->waiting.reset();
}

std::size_t PreviewFrameHandoff::dropped() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->dropped;
}

// The picture.

void GreyFrameSource::show(GreyFrame frame)
{
    // Stored before notifying, so an observer that draws at once gets the new picture.
    frame_ = std::move(frame);
    subscribers_.notify();
}

void GreyFrameSource::clear()
{
    frame_ = {};
    subscribers_.notify();
}

platform::MediaSubscription GreyFrameSource::observeNewFrame(std::function<void()> callback)
{
    return subscribers_.add(std::move(callback));
}

platform::VideoSize GreyFrameSource::videoSize() const
{
    // With no frame the zero size makes the fitted rectangle empty, and drawFrame() then paints
    // the whole buffer black.
    return frame_.empty() ? platform::VideoSize{} : platform::VideoSize{double(frame_.width), double(frame_.height)};
}

Status GreyFrameSource::drawFrame(const platform::PixelBuffer& target)
{
    // frame_ has no lock, so a draw on another thread could read it while show() replaces it.
    if (!queue_.isMainThread()) {
        return platform::mediaError(platform::MediaErrorCode::DrawFailed, "Frames are drawn on the main thread only.");
    }
    // Each pixel takes four bytes: a width of 100 needs a stride of at least 400. Bytes beyond the
    // width in a longer stride are left untouched.
    if (target.data == nullptr || target.width <= 0 || target.height <= 0 ||
        target.stride < static_cast<std::size_t>(target.width) * 4) {
        return platform::mediaError(platform::MediaErrorCode::DrawFailed, "The frame's buffer is empty or too small.");
    }
    // The picture's place in the buffer: rows top-down there, so the fitted rectangle is turned over.
    const platform::Rect bounds(0, 0, target.width, target.height);
    const platform::Rect fitted = aspectFitRect(videoSize(), bounds);
    // Edges are rounded, not sizes. A 640x480 picture in a 100x200 buffer fits as 100x75 at y
    // 62.5, which gives top 62 and bottom 137, still 75 rows.
    const int left = static_cast<int>(std::lround(fitted.origin.x));
    const int right = static_cast<int>(std::lround(fitted.origin.x + fitted.size.width));
    const int top = target.height - static_cast<int>(std::lround(fitted.origin.y + fitted.size.height));
    const int bottom = target.height - static_cast<int>(std::lround(fitted.origin.y));
    for (int y = 0; y < target.height; ++y) {
        std::uint8_t* row = target.data + static_cast<std::size_t>(y) * target.stride;
        const bool inRows = y >= top && y < bottom && right > left;
        // inRows implies bottom > top, so the division is never by zero. In the example above, row
        // 136 reads source row 74 * 480 / 75 = 473.
        const int sourceRow = inRows ? std::min(frame_.height - 1, (y - top) * frame_.height / (bottom - top)) : 0;
        for (int x = 0; x < target.width; ++x) {
            std::uint8_t value = 0;
            if (inRows && x >= left && x < right) {
                const int sourceColumn = std::min(frame_.width - 1, (x - left) * frame_.width / (right - left));
                value = frame_.at(sourceColumn, sourceRow);
            }
            // Grey: the same value in the three colour bytes, whichever order they are in.
            row[x * 4] = value;
            row[x * 4 + 1] = value;
            row[x * 4 + 2] = value;
            row[x * 4 + 3] = 0xFF;
        }
    }
    return {};
}

// The mapping.

platform::Rect aspectFitRect(platform::VideoSize picture, const platform::Rect& bounds)
{
    // Written as !(x > 0) so that a NaN size is turned away too.
    if (picture.isEmpty() || !(bounds.size.width > 0) || !(bounds.size.height > 0)) {
        return {};
    }
    // The smaller ratio keeps both sides inside: 640x480 in 320x320 gives min(0.5, 0.667) = 0.5, a
    // 320x240 picture with 40 left above and below.
    const double scale = std::min(bounds.size.width / picture.width, bounds.size.height / picture.height);
    const double width = picture.width * scale;
    const double height = picture.height * scale;
    return {
        bounds.origin.x + ((bounds.size.width - width) / 2),
        bounds.origin.y + ((bounds.size.height - height) / 2),
        width,
        height};
}

platform::Rect mappedRect(platform::VideoSize picture, const platform::Rect& bounds, const NormalizedRect& region)
{
    const platform::Rect fitted = aspectFitRect(picture, bounds);
    if (!(fitted.size.width > 0) || !(fitted.size.height > 0)) {
        return {};
    }
    // For that fit, the region (0.25, 0.25, 0.5, 0.5) lands at (80, 100) with size 160x120. A
    // region reaching outside 0 to 1 is not clipped.
    return {
        fitted.origin.x + (region.x * fitted.size.width),
        fitted.origin.y + (region.y * fitted.size.height),
        region.width * fitted.size.width,
        region.height * fitted.size.height};
}

} // namespace cvii::camera
