/*
 * Links GTK widgets to the X server's view of them. Positions go from widget to window to surface
 * to root window coordinates, the last step asked of the server itself. Window names come from
 * running xdotool as a child process and reading its output.
 */
#include "tests/platform/desktop/XWindows.h"

#include <gdk/x11/gdkx.h>

namespace cvii::platform::test_desktop {

unsigned long xWindowId(GtkWindow* window)
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    // Reading an X id is valid only for an X11 surface, so any other kind also gives 0.
    if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) {
        return 0;
    }
    return gdk_x11_surface_get_xid(surface);
}

std::pair<int, int> screenPoint(GtkWidget* widget, double x, double y)
{
    GtkNative* native = gtk_widget_get_native(widget);
    if (native == nullptr) {
        return {-1, -1};
    }
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t out;
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &in, &out)) {
        return {-1, -1};
    }
    double dx = 0;
    double dy = 0;
    // The window's origin may lie inside its surface, for instance past a shadow, so this offset
    // is added before translating. With x 20.5 and an offset of 12, 32.5 is cut to 32.
    gtk_native_get_surface_transform(native, &dx, &dy);
    GdkSurface* surface = gtk_native_get_surface(native);
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    int rootX = 0;
    int rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(
        display,
        gdk_x11_surface_get_xid(surface),
        DefaultRootWindow(display),
        static_cast<int>(out.x + dx),
        static_cast<int>(out.y + dy),
        &rootX,
        &rootY,
        &child);
    return {rootX, rootY};
}

std::pair<int, int> screenCentre(GtkWidget* widget)
{
    return screenPoint(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
}

namespace {

bool run(const std::vector<std::string>& arguments, std::string* output)
{
    std::vector<char*> argv;
    std::vector<std::string> owned{"xdotool"};
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    // The pointers refer into the strings of `owned`, so they are taken only after it is complete;
    // growing it later could leave them dangling.
    for (std::string& argument : owned) {
        argv.push_back(argument.data());
    }
    // GLib finds the end of the arguments by this null.
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    const gboolean ran = g_spawn_sync(
        nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status, nullptr);
    if (output != nullptr && out != nullptr) {
        *output = out;
    }
    g_free(out);
    // The exit status means something only if the process was started, hence the order of the
    // test.
    return ran && g_spawn_check_wait_status(status, nullptr);
}

} // namespace

bool xdotool(const std::vector<std::string>& arguments)
{
    return run(arguments, nullptr);
}

std::string xWindowName(GtkWindow* window)
{
    std::string name;
    if (!run({"getwindowname", std::to_string(xWindowId(window))}, &name)) {
        return "<xdotool failed>";
    }
    // Only the one newline that ends the output is removed, so other whitespace in the title
    // stays.
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

} // namespace cvii::platform::test_desktop
