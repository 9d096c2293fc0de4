// A horizontal slider with its own mouse-tracking loop: a press puts the value under the pointer (or, on the
// knob, keeps the pointer's offset from the knob's centre), the loop then takes the window's queued drags and the
// release, and every change of value sends the slider's action. Assistive technologies read and set the value
// and step it by the slider's own step.
#pragma once

#include <any>
#include <functional>
#include <string>

#include "platform/ui/UiAction.h"
#include "platform/ui/UiEvent.h"
#include "platform/ui/UiProgressIndicator.h"
#include "platform/ui/UiView.h"

namespace cvii::platform {

enum class LayoutDirection {
    LeftToRight,
    RightToLeft, // the minimum lies at the right end
};

class Slider final : public View {
public:
    explicit Slider(Rect frame = Rect());

    // The range (default 0 to 1) and the value within it. A value set here sends no action; a non-finite value
    // is ignored and the value is kept within the range.
    double minValue() const { return minValue_; }
    double maxValue() const { return maxValue_; }
    void setRange(double minValue, double maxValue);
    double value() const { return value_; }
    void setValue(double value);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { changeLook(enabled_, enabled); }
    // Stored for the drawing backend; the tracking loop sends the action on every change either way.
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }
    ControlSize controlSize() const { return controlSize_; }
    void setControlSize(ControlSize size) { changeLook(controlSize_, size); }
    LayoutDirection userInterfaceLayoutDirection() const { return direction_; }
    void setUserInterfaceLayoutDirection(LayoutDirection direction) { changeLook(direction_, direction); }
    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    const Target& target() const { return target_; }
    void setTarget(Target target) { target_ = target; }

    // The track and the knob in the slider's own coordinates. The knob is a square of the control size's
    // diameter (no taller than the slider); the bar runs between the knob centre's two extreme places and is
    // empty when the slider is not wider than the knob.
    Rect barRect() const;
    Rect knobRect() const;

    // True from a press to the end of its tracking loop; the knob is highlighted meanwhile.
    bool isMouseTracking() const { return tracking_; }
    bool isHighlighted() const { return tracking_; }
    // Called once when a tracking loop ends with the button released (not when it is cut off).
    void setOnMouseCommit(std::function<void()> onCommit) { onMouseCommit_ = std::move(onCommit); }

    // A press at `event.locationInWindow`. Ignored while disabled, outside a window or with an
    // empty bar. Otherwise the slider becomes its window's first responder and takes the window's queued drags
    // and releases until a release (commit), an empty queue or the slider being disabled (no commit).
    void mouseDown(const InputEvent& event);
    // A key hook: true means the key was consumed. A key it leaves goes up the responder chain.
    void setOnKey(std::function<bool(const InputEvent&)> onKey) { onKey_ = std::move(onKey); }
    void keyDown(const InputEvent& event) override;

    // The amount of one assistive increment or decrement (default 0.1).
    double accessibilityStep() const { return accessibilityStep_; }
    void setAccessibilityStep(double step) { accessibilityStep_ = step; }
    double accessibilityValue() const { return value_; }
    // A number (double, float, int, int64) is applied as a change that sends the action; anything else, and
    // everything while disabled or tracking, is ignored.
    void setAccessibilityValue(const std::any& value);
    // Step the value by ± the step, sending the action; false (and nothing done) while disabled or tracking.
    bool accessibilityPerformIncrement();
    bool accessibilityPerformDecrement();

    bool acceptsFirstResponder() const override { return true; }

protected:
    AccessibilityRole defaultAccessibilityRole() const override { return AccessibilityRole::Slider; }
    bool drawsAlongItsSize() const override { return true; }

private:
    double knobDiameter() const;
    double valueAt(double x, double grab) const;
    // Ignores a non-finite value; clamps it; when it differs, sets it and sends the action.
    void sendValueIfChanged(double value);
    void endTracking(bool committed);

    double minValue_ = 0;
    double maxValue_ = 1;
    double value_ = 0;
    bool enabled_ = true;
    bool continuous_ = false;
    ControlSize controlSize_ = ControlSize::Regular;
    LayoutDirection direction_ = LayoutDirection::LeftToRight;
    std::string action_;
    Target target_;
    bool tracking_ = false;
    std::function<void()> onMouseCommit_;
    std::function<bool(const InputEvent&)> onKey_;
    double accessibilityStep_ = 0.1;
};

} // namespace cvii::platform
