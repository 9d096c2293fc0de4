/*
 * Turns a progress indicator's size, animation state and the label colour into the drawing of a
 * spinner.
 */
#include "platform/desktop/internal/DesktopFaces.h"

#include "platform/desktop/internal/DesktopAppearance.h"
#include "platform/ui/UiProgressIndicator.h"

namespace cvii::platform {

namespace {

float spinnerDiameter(ControlSize size)
{
    switch (size) {
    case ControlSize::Small:
        return 16;
    case ControlSize::Mini:
        return 10;
    case ControlSize::Large:
        return 40;
    case ControlSize::Regular:
        break;
    }
    return 32;
}

} // namespace

void spinnerFace(const ProgressIndicator& spinner, bool displayed, ViewDrawing& drawing)
{
    drawing.diameter = spinnerDiameter(spinner.controlSize());
    // When not displayed, only the diameter is set; face, spinning and ink stay as the caller had
    // them.
    if (!displayed) {
        return;
    }
    drawing.face = ViewDrawing::Face::Spinner;
    drawing.spinning = spinner.isAnimating();
    // Reads the appearance already in `drawing`; opaque black when no colour comes back.
    drawing.ink = drawnColor(Color::label(), drawing.appearance).value_or(GdkRGBA{0, 0, 0, 1});
}

} // namespace cvii::platform
