// What each kind of kit view becomes on the desktop: a label a GtkLabel (its font and colour as Pango
// attributes), a button a GtkButton (the default button, the one whose key equivalent is Return, is its window's
// default widget and answers Return), an image view a GtkPicture (a symbol a GtkImage of that icon name), a
// progress bar a GtkProgressBar and a spinner a GtkSpinner; a slider and a pop-up button are drawn by the view
// widget from the kit's own state (the kit's tracking decides, not a GTK scale); a video view draws its source's
// pictures on black (DesktopVideo.h); a stack and a plain view draw only their layer. A layer's contents (a picture
// of pixels the program drew) become a texture over the image's own bytes, made when the view is presented with a new
// image and drawn stretched to the widget over whatever lies beneath. Every view widget shows the view's tool tip.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "platform/ui/UiStyle.h"

namespace cvii::platform {

class MainQueue;
class View;

// A colour as drawn: components for an RGB colour; the system colours by name (the label colours follow the
// theme's text colour); nullopt for clear or an unknown name.
std::optional<GdkRGBA> drawnColor(const Color& color);

// Everything a person could see of `view`'s own widget (not its subviews, not its frame), as text: a sync pass
// that finds the same text leaves the widget alone.
std::string describeView(const View& view);

// Brings `widget` (a view widget) up to date with `view`: its drawing, its inner GTK widget (made on the first
// call) and its tool tip. `view` is the shared view, so that GTK's handlers (a button's click) can post to
// `mainQueue` without keeping it alive.
void presentView(const std::shared_ptr<View>& view, GtkWidget* widget, MainQueue& mainQueue);

// A still picture of `view` and its subviews at their frames, outside any window (an alert's accessory view): a
// new floating widget of the view's size; each view presented as above, placed by its frame. It is not kept up to
// date; the views' controls post as they do in a window (the root view, which nothing here holds, posts nothing).
GtkWidget* makeStandaloneViewWidget(const View& view, MainQueue& mainQueue);

} // namespace cvii::platform
