// GL's functions looked up by name for the desktop's GL context, through EGL or through GLX (kept apart: the X
// headers bring Xlib's macros, which clash with the project's names).
#pragma once

#include <gdk/gdk.h>

namespace cvii::platform {

// Whether GTK's GL contexts on `display` are EGL's: an X display's are when it has an EGL display, else GLX's;
// other displays' always.
bool displayDrawsGLWithEgl(GdkDisplay* display);

// The address of the GL function `name` through EGL (`egl`) or GLX; nullptr when there is none.
void* desktopGLProcAddress(const char* name, bool egl);

} // namespace cvii::platform
