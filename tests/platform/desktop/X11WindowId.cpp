// Alone in its file: Xlib's headers define Status, None and Bool as macros, which clash with our headers and
// GoogleTest's.
#include <string>

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

namespace cvii::platform::test_desktop {

std::string x11WindowId(GtkWindow* window);

std::string x11WindowId(GtkWindow* window)
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return std::to_string(gdk_x11_surface_get_xid(surface));
}

} // namespace cvii::platform::test_desktop
