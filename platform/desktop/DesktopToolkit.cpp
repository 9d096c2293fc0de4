#include "platform/desktop/DesktopToolkit.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
// Xlib's macro of that name would take the place of the project's Status type.
#undef Status

namespace cvii::platform {

namespace {

bool environmentNamesADisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): read on the main thread at start
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// Ends the program for a display that went away under it: status 1 and one sentence on standard error, as a
// desktop that cannot start ends it. Nothing else runs after it: the toolkit's own state (and every exit handler
// that would reach it) stands on a connection that is gone.
[[noreturn]] void endForALostDisplay(const char* name)
{
    std::fprintf(
        stderr,
        "The desktop UI cannot go on: the connection to the display %s was lost.\n",
        name != nullptr ? name : "");
    std::fflush(stderr);
    ::_exit(1);
}

// Xlib calls this when the connection to the X server breaks (the server ended or was killed); it must not return.
int onXConnectionLost(Display* display)
{
    endForALostDisplay(DisplayString(display)); // NOLINT(cppcoreguidelines-pro-type-cstyle-cast): Xlib's own macro
}

void onDisplayClosed(GdkDisplay* display, gboolean isError, gpointer /*data*/)
{
    if (isError != FALSE) {
        endForALostDisplay(gdk_display_get_name(display));
    }
}

// A display lost while the program runs ends it cleanly instead of in the toolkit's own way.
void watchForALostDisplay()
{
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return;
    }
    g_signal_connect(display, "closed", G_CALLBACK(onDisplayClosed), nullptr);
    if (GDK_IS_X11_DISPLAY(display)) {
        XSetIOErrorHandler(onXConnectionLost);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// In a build with the leak checker: keeps Mesa's software GL driver mapped for the life of the process. GDK tries
// EGL first, which loads the driver, leaves 128 bytes of its start-up behind (a leak of the driver's own) and
// unloads it again before GLX loads it anew, usually at the same address; when the new mapping lands elsewhere the
// leak's only frame inside the driver reads "<unknown module>" and no suppression of the driver can name it. A
// driver loaded here first, never to be unloaded, is the one both loads share, so that frame always names it.
void keepTheSoftwareGLDriverForTheLeakCheck()
{
    const char* searched = std::getenv("LIBGL_DRIVERS_PATH"); // NOLINT(concurrency-mt-unsafe): main thread, at start
    std::string folder = searched != nullptr && *searched != '\0' ? searched : CVII_DRI_DRIVER_DIR;
    folder = folder.substr(0, folder.find(':'));
    // The handle is never closed: holding it is the point.
    (void)::dlopen((folder + "/swrast_dri.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}
#else
void keepTheSoftwareGLDriverForTheLeakCheck() {}
#endif

// The theme's default button draws white text on a blue of 3.8:1; a deeper blue of the same palette reads at 4.8:1.
constexpr const char* kReadableStyle = R"(
button.suggested-action:not(.flat):not(:hover):not(:active):not(:checked):not(:disabled) {
    background-image: image(#1c71d8);
}
)";

void addReadableStyle()
{
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return;
    }
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kReadableStyle, -1);
    gtk_style_context_add_provider_for_display(
        display, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider); // the display keeps it
}

Status startOnce()
{
    if (!environmentNamesADisplay()) {
        return Error{"Desktop", 1, "No display is available: neither DISPLAY nor WAYLAND_DISPLAY is set."};
    }
    keepTheSoftwareGLDriverForTheLeakCheck();
    gtk_disable_setlocale();
    if (!gtk_init_check()) {
        const char* display = std::getenv("DISPLAY"); // NOLINT(concurrency-mt-unsafe): main thread, at start
        return Error{
            "Desktop",
            2,
            "The display " + std::string(display != nullptr ? display : "") + " cannot be opened by GTK."};
    }
    watchForALostDisplay();
    addReadableStyle();
    return {};
}

} // namespace

Status startToolkit()
{
    static const Status outcome = startOnce();
    return outcome;
}

} // namespace cvii::platform
