// A kit web view in a window on the desktop: its view widget holds the page's own widget (the WebKit engine's),
// which fills the view's frame and draws the page, its background included. The engine owns the page's widget; a
// web view with another engine (the headless one draws nothing) keeps an empty view widget.
#pragma once

#include <gtk/gtk.h>

namespace cvii::platform {

class View;

// When `view` is a web view whose engine draws on the desktop, puts that engine's page widget inside `widget` (a
// view widget), taking it out of any view widget it was in before. Nothing for any other view.
void presentWebView(const View& view, GtkWidget* widget);

} // namespace cvii::platform
