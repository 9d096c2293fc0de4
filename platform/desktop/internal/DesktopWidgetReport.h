// What a window shows a person, as the desktop tests' look at every window reads it: beside each picture the
// snapshots take ("<n>-<title>.png"), "<n>-<title>.widgets.json" lists the drawn widgets that a person reads or
// clicks, in the picture's pixels (the window's own coordinates):
//
//     {"surface":[0,0],
//      "widgets":[{"kind":"label","text":"Ready","x":12,"y":40,"width":80,"height":17,"longestWord":44},
//                 {"kind":"image","icon":"media-playback-start-symbolic","missing":false,"x":..,"y":..,...},
//                 {"kind":"popup","text":"Audio","enabled":true,"menuShown":false,"x":..,"y":..,...}]}
//
// label: a GtkLabel with text (also a button's), longestWord the pixel width of its longest word in its own font;
// image: a GtkImage named by icon, missing when the display's icon theme has no such icon (GTK then draws its
// missing-image picture); popup: a pop-up button (the kit's with its title, or GTK's menu button or drop-down),
// enabled when a click may open it, menuShown while its menu (a pop-over) is on the screen. Only widgets that are
// drawn: mapped and placed inside the window (a widget squeezed to no width keeps its place, with width 0).
// surface: where the picture's origin is in the window's X window (GTK's own decorations and shadow may lie around
// it).
#pragma once

#include <string>

#include <gtk/gtk.h>

namespace cvii::platform {

// The report of `window` (a realized toplevel) as JSON text.
std::string drawnWidgetsReport(GtkWidget* window);

} // namespace cvii::platform
