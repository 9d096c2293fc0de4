// A kit web view in a window on the desktop: its view widget holds the page's own widget (the WebKit engine's),
// which fills the view's frame and draws the page, its background included. The engine owns the page's widget; a
// web view with another engine (the headless one draws nothing) keeps an empty view widget.
#pragma once

#include <gtk/gtk.h>

namespace cvii::platform {

class View;
class WebEngine;

// The page widget of `engine` when it is an engine that draws on the desktop, else nullptr. Set by the web engines'
// shared part (DesktopWebEngines) when it is made, so a program without web pages carries no web engine code.
using DesktopPageWidgetLookup = GtkWidget* (*)(const WebEngine& engine);
void setDesktopPageWidgetLookup(DesktopPageWidgetLookup lookup);

// When `view` is a web view whose engine draws on the desktop, puts that engine's page widget inside `widget` (a
// view widget), taking it out of any view widget it was in before. Nothing for any other view.
void presentWebView(const View& view, GtkWidget* widget);

} // namespace cvii::platform
