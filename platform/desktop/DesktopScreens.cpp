/*
 * Turns GDK's monitor list into Screen values, in one pass with no state kept between calls. The
 * main monitor is settled first, because its bottom edge is the origin from which the rectangles
 * of all monitors are flipped. It then leads the result, and the others follow in GDK's list
 * order.
 */
#include "platform/desktop/DesktopScreens.h"

#include <string>

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include "platform/glib/GObjectRef.h"

namespace cvii::platform {

namespace {

// A monitor's rectangle in the kit's coordinates: y up from the main screen's bottom edge.
Rect kitRect(const GdkRectangle& area, int mainBottom)
{
    // GDK's y grows downwards, so the lower edge becomes the origin. With mainBottom 1080, a main
    // monitor at y 0 and 1080 high gets y 0, and one 1024 high directly above it (y -1024) gets
    // 1080.
    return Rect(area.x, mainBottom - (area.y + area.height), area.width, area.height);
}

GdkMonitor* mainMonitor(GdkDisplay* display)
{
    // X may have no primary monitor set; the list's first then serves, as on other display kinds.
    if (GDK_IS_X11_DISPLAY(display)) {
        if (GdkMonitor* primary = gdk_x11_display_get_primary_monitor(display)) {
            return primary;
        }
    }
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) == 0) {
        return nullptr;
    }
    // The list keeps the monitor: the reference the list handed out goes again.
    return GObjectRef<GdkMonitor>::adopt(static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0))).get();
}

GdkRectangle workArea(GdkMonitor* monitor)
{
    GdkRectangle area{};
    if (GDK_IS_X11_MONITOR(monitor)) {
        gdk_x11_monitor_get_workarea(monitor, &area);
    } else {
        gdk_monitor_get_geometry(monitor, &area);
    }
    return area;
}

Screen screenOf(GdkMonitor* monitor, std::string name, int mainBottom)
{
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    return Screen{
        std::move(name),
        kitRect(area, mainBottom),
        kitRect(workArea(monitor), mainBottom),
        static_cast<double>(gdk_monitor_get_scale_factor(monitor))};
}

} // namespace

std::vector<Screen> desktopScreens()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* main = display == nullptr ? nullptr : mainMonitor(display);
    if (main == nullptr) {
        return {Screen{"Main", Rect(0, 0, 1920, 1080), Rect(0, 0, 1920, 1080), 1}};
    }
    GdkRectangle mainArea{};
    gdk_monitor_get_geometry(main, &mainArea);
    const int mainBottom = mainArea.y + mainArea.height;
    std::vector<Screen> screens{screenOf(main, "Main", mainBottom)};
    GListModel* monitors = gdk_display_get_monitors(display);
    for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
        const auto monitor =
            GObjectRef<GdkMonitor>::adopt(static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i)));
        // The main monitor is already in front, so it is skipped by pointer wherever the list has
        // it. Numbering by the result's size leaves no gap: the first one added is "Screen 2".
        if (monitor.get() != main) {
            screens.push_back(screenOf(monitor.get(), "Screen " + std::to_string(screens.size() + 1), mainBottom));
        }
    }
    return screens;
}

} // namespace cvii::platform
