/*
 * Keeps a value within a range and lets the mouse, or accessibility clients, move it. The bar and
 * knob are computed from the bounds, control size and layout direction on each call, and valueAt()
 * turns a pointer position back into a value. Changes by a person end in sendValueIfChanged(),
 * which sends the action, while setValue() and setRange() change the value silently. A drag runs
 * its own event loop inside mouseDown(), and accessibility changes are refused until it ends.
 */
#include "platform/ui/UiSlider.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiKitJournal.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

namespace {

constexpr double kBarThickness = 4;

} // namespace

Slider::Slider(Rect frame)
    : View(frame)
{
}

void Slider::setRange(double minValue, double maxValue)
{
    // An infinite or NaN bound leaves the old range as it was. A maximum below the minimum is
    // raised to it, which std::clamp needs: setRange(5, 2) gives the range 5 to 5 and the value 5.
    if (!std::isfinite(minValue) || !std::isfinite(maxValue)) {
        return;
    }
    changeLook(minValue_, minValue);
    changeLook(maxValue_, std::max(minValue, maxValue));
    changeLook(value_, std::clamp(value_, minValue_, maxValue_));
}

void Slider::setValue(double value)
{
    if (std::isfinite(value)) {
        changeLook(value_, std::clamp(value, minValue_, maxValue_));
    }
}

double Slider::knobDiameter() const
{
    double diameter = 20;
    switch (controlSize_) {
    case ControlSize::Regular:
        break;
    case ControlSize::Small:
        diameter = 16;
        break;
    case ControlSize::Mini:
        diameter = 12;
        break;
    case ControlSize::Large:
        diameter = 24;
        break;
    }
    return std::max(0.0, std::min(diameter, bounds().height()));
}

Rect Slider::barRect() const
{
    const Rect own = bounds();
    const double knob = knobDiameter();
    const double width = std::max(0.0, own.width() - knob);
    const double thickness = std::min(kBarThickness, own.height());
    // Inset by half a knob at each end, so the knob stays within the bounds: a width of 200 and a
    // knob of 20 give a bar from 10 to 190.
    return Rect(knob / 2, (own.height() - thickness) / 2, width, thickness);
}

Rect Slider::knobRect() const
{
    const Rect bar = barRect();
    const double knob = knobDiameter();
    const double span = maxValue_ - minValue_;
    // A range of no length puts the knob at the minimum's end instead of dividing by zero.
    const double fraction = span > 0 ? (value_ - minValue_) / span : 0;
    const double centre = direction_ == LayoutDirection::RightToLeft ? bar.maxX() - fraction * bar.width()
                                                                     : bar.minX() + fraction * bar.width();
    return Rect(centre - knob / 2, (bounds().height() - knob) / 2, knob, knob);
}

// With a bar from 10 to 190, a range of 0 to 100 and no grab, x = 55 gives the fraction 0.25 and
// so 25, or 75 right to left.
double Slider::valueAt(double x, double grab) const
{
    const Rect bar = barRect();
    double fraction = std::clamp((x - grab - bar.minX()) / bar.width(), 0.0, 1.0);
    if (direction_ == LayoutDirection::RightToLeft) {
        fraction = 1 - fraction;
    }
    return minValue_ + (maxValue_ - minValue_) * fraction;
}

void Slider::sendValueIfChanged(double value)
{
    if (!std::isfinite(value)) {
        return;
    }
    const double clamped = std::clamp(value, minValue_, maxValue_);
    // A drag held beyond the bar's end clamps to the same value each time and sends no further
    // actions.
    if (clamped == value_) {
        return;
    }
    changeLook(value_, clamped);
    if (Window* owner = window(); owner != nullptr && !action_.empty()) {
        owner->kit().application().sendAction(action_, target_, ActionSender(static_cast<View*>(this)));
    }
}

void Slider::mouseDown(const InputEvent& event)
{
    Window* owner = window();
    if (!enabled_ || owner == nullptr) {
        return;
    }
    const Rect bar = barRect();
    if (!(bar.width() > 0)) {
        return;
    }
    const Point pressed = convertFromWindow(event.locationInWindow);
    const Rect knob = knobRect();
    // Keeps a knob pressed off its centre from jumping; a press elsewhere brings the knob's centre
    // to the pointer.
    const double grab = knob.contains(pressed) ? pressed.x - knob.midX() : 0;

    owner->makeFirstResponder(this);
    changeLook(tracking_, true);
    sendValueIfChanged(valueAt(pressed.x, grab));
    while (enabled_) {
        // The action may have closed the window or taken the slider out of it.
        Window* current = window();
        if (current == nullptr) {
            break;
        }
        const auto next = current->mouseEvents().nextEvent({EventType::LeftMouseDragged, EventType::LeftMouseUp});
        if (!next) {
            break;
        }
        sendValueIfChanged(valueAt(convertFromWindow(next->locationInWindow).x, grab));
        // The release position has been applied by now, so the commit sees the final value.
        if (next->type == EventType::LeftMouseUp) {
            endTracking(true);
            return;
        }
    }
    endTracking(false);
}

void Slider::keyDown(const InputEvent& event)
{
    if (onKey_) {
        // A copy: the hook may replace itself.
        auto onKey = onKey_;
        if (onKey(event)) {
            return;
        }
    }
    View::keyDown(event);
}

void Slider::endTracking(bool committed)
{
    // Cleared before the commit handler runs, so that accessibility changes made from it are
    // accepted.
    changeLook(tracking_, false);
    if (Window* owner = window()) {
        recordSliderTracked(owner->kit().journal(), *this, committed);
    }
    if (committed && onMouseCommit_) {
        // A copy: the commit may replace the handler.
        auto onCommit = onMouseCommit_;
        onCommit();
    }
}

void Slider::setAccessibilityValue(const std::any& value)
{
    if (!enabled_ || tracking_) {
        return;
    }
    // any_cast matches the exact type only, so each number type is tried in turn; a value of
    // another type is ignored.
    if (const auto* number = std::any_cast<double>(&value)) {
        sendValueIfChanged(*number);
    } else if (const auto* single = std::any_cast<float>(&value)) {
        sendValueIfChanged(*single);
    } else if (const auto* integer = std::any_cast<int>(&value)) {
        sendValueIfChanged(*integer);
    } else if (const auto* wide = std::any_cast<std::int64_t>(&value)) {
        sendValueIfChanged(static_cast<double>(*wide));
    }
}

bool Slider::accessibilityPerformIncrement()
{
    if (!enabled_ || tracking_) {
        return false;
    }
    // At the range's end the clamped value is unchanged and no action is sent, yet the request
    // counts as performed.
    sendValueIfChanged(value_ + accessibilityStep_);
    return true;
}

bool Slider::accessibilityPerformDecrement()
{
    if (!enabled_ || tracking_) {
        return false;
    }
    sendValueIfChanged(value_ - accessibilityStep_);
    return true;
}

} // namespace cvii::platform
