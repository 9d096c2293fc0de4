// Kept apart: Xlib's headers define macros (Status, None, Bool) that clash with the test's own names.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

namespace cvii::platform::test_desktop {

unsigned long xWindowOf(GtkWindow* window); // declared in MenuBarFixture.h

unsigned long xWindowOf(GtkWindow* window)
{
    return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
}

} // namespace cvii::platform::test_desktop
