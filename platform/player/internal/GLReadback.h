// A GL drawing read back into a pixel buffer: for a source that draws with GL and is asked for pixels.
#pragma once

#include <functional>

#include "common/Result.h"
#include "platform/core/VideoFrames.h"

namespace cvii::platform::internal {

// With a GL context current: makes a framebuffer of `target`'s size, lets `draw` draw into it (bound, drawn with
// the picture's first row at GL's first row), and reads it into `target`'s rows in its byte order. The caller's
// framebuffer binding is restored and the framebuffer deleted. Errors: the framebuffer cannot be made, or `draw`'s.
Status drawAndReadBack(const PixelBuffer& target, const std::function<Status(const GLFramebuffer&)>& draw);

} // namespace cvii::platform::internal
