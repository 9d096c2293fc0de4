// Moving pictures drawn with GL on the desktop. The probe asks GTK for a GL context on the display, for drawing off
// screen, and realises it: where that works and a graphics card draws GL the context is lent to video sources (a
// player draws its frames in it); where it does not, or GL is drawn by the processor, the pictures are drawn in
// software. A video view whose source draws in such a context shows its frames in a GtkGLArea that uses the same
// context: the area covers the picture's rectangle (the view's pictureRect, in whole points) on the view's black,
// under the view's subviews, and the source draws a frame into the area's framebuffer in the area's render signal,
// on the main thread, only when it announced a new one or the area's size changed; a redraw of the window for
// anything else shows the frame drawn last.
#pragma once

#include <memory>

#include <gtk/gtk.h>

#include "common/Result.h"
#include "platform/core/VideoGL.h"
#include "platform/desktop/internal/DesktopViewDrawing.h"
#include "platform/glib/GObjectRef.h"

namespace cvii::platform {

class VideoView;

// A realised GL context of GTK's, not tied to a surface (it draws into framebuffers only), sharing its objects
// with the contexts GTK draws windows with. Main thread only.
class DesktopGLContext final : public VideoGLContext {
public:
    // The probe, on GTK's default display. Errors (domain "Desktop", code 2): GTK's reason, as a sentence.
    static Result<std::unique_ptr<DesktopGLContext>> probe();
    ~DesktopGLContext() override;

    Status makeCurrent() override;
    // Through EGL or GLX, whichever GTK's context is made with.
    void* procAddress(const char* name) const override;

    GdkGLContext* context() const { return context_.get(); }

private:
    DesktopGLContext(GObjectRef<GdkGLContext> context, bool egl);

    GObjectRef<GdkGLContext> context_;
    bool egl_;
};

// When `view`'s source draws in a DesktopGLContext: the view widget's content becomes (or stays) the GL area of
// that context, the source's frames are drawn there and the software picture of `drawing` is left empty; true.
// Otherwise a GL area left from an earlier source is taken away; false. Main thread.
bool presentGLVideo(const std::shared_ptr<VideoView>& view, GtkWidget* widget, ViewDrawing& drawing);

} // namespace cvii::platform
