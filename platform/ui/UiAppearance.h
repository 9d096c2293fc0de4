// The appearance a view is drawn in, and the components of the system colours in each appearance: the one rule
// every backend draws by, so that a label's colour is the same wherever it is shown.
//
// A view takes its own appearance when it chose one, else its closest superview's, else its window's (a sheet its
// parent window's), else the application's. The system colours are text colours meant to read at 4.5:1 or better
// against the window background of the same appearance.
#pragma once

#include <optional>

#include "platform/ui/UiStyle.h"

namespace cvii::platform {

class View;
class Window;

// The appearance `view` is drawn in; Inherited when neither it, its superviews, its window nor the application chose
// one (the system's choice then decides).
Appearance effectiveAppearance(const View& view);
// The same for a window: its own, its sheet parent's, the application's.
Appearance effectiveAppearance(const Window& window);

// Straight (not premultiplied) components from 0 to 1.
struct ColorComponents {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    friend bool operator==(const ColorComponents&, const ColorComponents&) = default;
};

// `color` as drawn in `appearance` (Inherited is drawn as Light): a system colour by its name, at the opacity asked
// of it (a faded outline); a colour given by components as it is. nullopt for clear and for a name the kit does not
// know.
std::optional<ColorComponents> resolveColor(const Color& color, Appearance appearance);

} // namespace cvii::platform
