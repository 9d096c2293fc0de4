// Moving pictures drawn with OpenGL: the GL context a drawing backend lends a video source, and the framebuffer a
// view lends it for one drawing. Nothing here knows who makes the context (a desktop toolkit) or who draws (a
// player): the source finds GL's functions through the context, the view binds its framebuffer and asks.
#pragma once

#include "common/Result.h"

namespace cvii::platform {

// A GL context for drawing off screen, made by a drawing backend and shared with the surfaces it shows. A source
// sets up its GL objects with the context current (makeCurrent), and draws later in a view's framebuffer while the
// view has made the same context current. Main thread only; it must outlive every source made with it.
class VideoGLContext {
public:
    VideoGLContext() = default;
    VideoGLContext(const VideoGLContext&) = delete;
    VideoGLContext& operator=(const VideoGLContext&) = delete;
    virtual ~VideoGLContext() = default;

    // Makes the context current on the calling thread. Errors: the backend's reason.
    virtual Status makeCurrent() = 0;
    // The address of the GL function `name` (say "glGetString") for this context; nullptr when there is none.
    virtual void* procAddress(const char* name) const = 0;
};

// A framebuffer a view lends for one drawing, bound and with the source's GL context current: its GL name (0 is
// the context's default framebuffer), `width` × `height` device pixels, drawn the GL way up (the picture's first
// row at the framebuffer's top, which is GL's last row).
struct GLFramebuffer {
    unsigned name = 0;
    int width = 0;
    int height = 0;
};

} // namespace cvii::platform
