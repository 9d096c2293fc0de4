// Moving pictures for a view to draw, with nothing of who makes them: a picture's display size and its aspect-fit
// rectangle, the pixel buffers a view lends, and the source a view draws from (a player's frames, a camera's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/Result.h"
#include "platform/core/Subscription.h"
#include "platform/core/VideoGL.h"

namespace cvii::platform {

// A picture's display size (sample aspect applied), in pixels; zero when there is no picture.
struct VideoSize {
    double width = 0;
    double height = 0;

    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    friend bool operator==(const VideoSize&, const VideoSize&) = default;
};

// A rectangle in a surface's points, y down from its top left.
struct VideoRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    friend bool operator==(const VideoRect&, const VideoRect&) = default;
};

// The picture of `display` scaled to fit inside `bounds` with its aspect kept, centred; empty when either is.
VideoRect fittedVideoRect(VideoSize display, VideoRect bounds);

// Four bytes a pixel, one a component, in this order with rising addresses; the fourth byte is undefined.
enum class PixelFormat : std::uint8_t {
    Rgb0, // red, green, blue, unused
    Bgr0, // blue, green, red, unused: a 32-bit xRGB word on a little-endian machine (cairo's RGB24)
};

// Memory a view lends for one drawing: `height` rows of `stride` bytes, the first `width` pixels of each drawn.
// The stride is at least width × 4 and a multiple of 4, the data aligned to 4 bytes; 64 for both draws fastest.
struct PixelBuffer {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    PixelFormat format = PixelFormat::Rgb0;
};

// The source of a view's moving picture. The notice of a new frame is only ever posted to the main queue from the
// decoder's threads; the drawing itself happens on the main thread, when the view asks. A view draws the buffer
// at the size of the picture's fitted rectangle (fittedVideoRect of videoSize() in its bounds); a buffer of
// another aspect gets the picture centred with black bars. Other ways of drawing (into a GL framebuffer) are other
// sources with the same notice: a source with a GL context draws into a view's GL framebuffer too. Main thread
// only.
class VideoFrameSource {
public:
    VideoFrameSource() = default;
    VideoFrameSource(const VideoFrameSource&) = delete;
    VideoFrameSource& operator=(const VideoFrameSource&) = delete;
    virtual ~VideoFrameSource() = default;

    // Calls `callback` on the main thread each time a new frame is ready to be drawn (once for several frames that
    // came while the main thread was busy; never before videoSize() is known) and each time a known videoSize()
    // changes, so that a view that fits the picture at each notice never keeps an old size. The subscription ends
    // with the token or with the source.
    virtual Subscription observeNewFrame(std::function<void()> callback) = 0;

    // Draws the newest frame into `target` (black where there is no picture yet). Errors: a buffer that breaks the
    // rules above, a call off the main thread (refused: nothing is drawn), or the source's own failure.
    virtual Status drawFrame(const PixelBuffer& target) = 0;

    // The picture's display size; empty while there is no picture.
    virtual VideoSize videoSize() const = 0;

    // The GL context the source draws with; nullptr (the default) for a source that draws into pixel buffers only.
    virtual VideoGLContext* glContext() const { return nullptr; }
    // Draws the newest frame into `target`, glContext() current and the framebuffer bound, as drawFrame does into a
    // buffer. Errors: a source without a GL context (the default), an empty target, a call off the main thread,
    // the source's own failure.
    virtual Status drawGLFrame(const GLFramebuffer& target);
};

} // namespace cvii::platform
