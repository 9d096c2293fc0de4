// What the view widget draws of the kinds the desktop draws itself by the kit's state, beyond a slider and a pop-up
// button: a spinner (twelve spokes in the label colour of its appearance, turning while it animates).
#pragma once

#include "platform/desktop/internal/DesktopViewDrawing.h"

namespace cvii::platform {

class ProgressIndicator;

// The spinner's face in `drawing` (whose appearance is the view's): its diameter by its control size (regular 32,
// small 16, mini 10, large 40 points), its ink, whether it turns; no face when it is not `displayed`.
void spinnerFace(const ProgressIndicator& spinner, bool displayed, ViewDrawing& drawing);

} // namespace cvii::platform
