// Whether moving pictures are drawn with GL on this desktop: the probe asks GTK for a GL context on its display,
// realises it and takes it where a graphics card draws it (DesktopGLVideo draws a video view's frames in it).
#pragma once

#include <memory>

#include "common/Result.h"
#include "platform/core/VideoGL.h"

namespace cvii::platform {

// A realised GL context of GTK's on its default display, for video sources to draw their frames in. Main thread;
// GTK must have been started. Errors (domain "Desktop"): code 2, GTK's reason, as a sentence; code 3, GL is drawn
// by a software rasteriser (Mesa's llvmpipe, softpipe or swrast), where drawing the pictures in software costs less
// (with test seams, CORVANE_TEST_VIDEO_GL=always takes such a context all the same).
Result<std::unique_ptr<VideoGLContext>> probeDesktopGLContext();

} // namespace cvii::platform
