/*
 * Tells whether a display's GL goes through EGL or GLX, and looks GL functions up through the
 * matching one.
 */
#include "platform/desktop/internal/DesktopGLProcs.h"

#include <epoxy/egl.h>
#include <epoxy/glx.h>
#include <gdk/x11/gdkx.h>

namespace cvii::platform {

bool displayDrawsGLWithEgl(GdkDisplay* display)
{
    // Only an X11 display with no EGL display means GLX.
    return !GDK_IS_X11_DISPLAY(display) || gdk_x11_display_get_egl_display(display) != nullptr;
}

void* desktopGLProcAddress(const char* name, bool egl)
{
    if (egl) {
        return reinterpret_cast<void*>(eglGetProcAddress(name));
    }
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

} // namespace cvii::platform
