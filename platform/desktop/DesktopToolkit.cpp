#include "platform/desktop/DesktopToolkit.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtk/gtk.h>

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

Status startOnce()
{
    if (!environmentNamesADisplay()) {
        return Error{"Desktop", 1, "No display is available: neither DISPLAY nor WAYLAND_DISPLAY is set."};
    }
    gtk_disable_setlocale();
    if (!gtk_init_check()) {
        const char* display = std::getenv("DISPLAY"); // NOLINT(concurrency-mt-unsafe): main thread, at start
        return Error{
            "Desktop",
            2,
            "The display " + std::string(display != nullptr ? display : "") + " cannot be opened by GTK."};
    }
    return {};
}

} // namespace

Status startToolkit()
{
    static const Status outcome = startOnce();
    return outcome;
}

} // namespace cvii::platform
