/*
 * Works out where a picture goes inside a rectangle, and supplies the refusal that sources without
 * GL drawing inherit.
 */
#include "platform/core/VideoFrames.h"

#include <algorithm>

namespace cvii::platform {

VideoRect fittedVideoRect(VideoSize display, VideoRect bounds)
{
    if (display.isEmpty() || bounds.isEmpty()) {
        return {};
    }
    // The tighter side decides: 1920 × 1080 in 800 × 600 takes 800 / 1920, giving 800 × 450 set 75
    // down.
    const double scale = std::min(bounds.width / display.width, bounds.height / display.height);
    const double width = display.width * scale;
    const double height = display.height * scale;
    return {bounds.x + (bounds.width - width) / 2, bounds.y + (bounds.height - height) / 2, width, height};
}

Status VideoFrameSource::drawGLFrame(const GLFramebuffer& /*target*/)
{
    return Error{"Video", 1, "This picture is drawn into pixel buffers only."};
}

} // namespace cvii::platform
