// Whether moving pictures can be drawn with GL on this desktop: the probe asks GTK for a GL context on its display
// and realises it (DesktopGLVideo draws a video view's frames in it where it can).
#pragma once

#include <memory>

#include "common/Result.h"
#include "platform/core/VideoGL.h"

namespace cvii::platform {

// A realised GL context of GTK's on its default display, for video sources to draw their frames in. Main thread;
// GTK must have been started. Errors (domain "Desktop", code 2): GTK's reason, as a sentence.
Result<std::unique_ptr<VideoGLContext>> probeDesktopGLContext();

} // namespace cvii::platform
