// The kit's appearances and system colours on the desktop: a view is drawn in its effective appearance
// (UiAppearance.h); where nothing up to the application chose one, in the one GTK draws the windows in (the system's
// preference, which the backend sets to the application's appearance when it has one). Its colours are the kit's
// resolved for that appearance, so a label's text and the theme's window background always belong together.
#pragma once

#include <optional>

#include <gtk/gtk.h>

#include "platform/ui/UiStyle.h"

namespace cvii::platform {

class View;
class Window;

// Whether GTK draws windows in its dark theme now.
bool toolkitDrawsDark();
// Light or Dark: `appearance`, or GTK's when it is Inherited.
Appearance drawnAppearance(Appearance appearance);
// The appearance `view` (or `window`) is drawn in: Light or Dark.
Appearance drawnAppearance(const View& view);
Appearance drawnAppearance(const Window& window);

// A colour as drawn in `appearance` (Light or Dark): components for an RGB colour, the system colours by name;
// nullopt for clear or an unknown name.
std::optional<GdkRGBA> drawnColor(const Color& color, Appearance appearance);

} // namespace cvii::platform
