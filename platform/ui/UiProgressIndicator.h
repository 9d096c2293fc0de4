// A progress indicator: a bar, or a spinner for work of unknown length.
#pragma once

#include "platform/ui/UiView.h"

namespace cvii::platform {

enum class ProgressIndicatorStyle {
    Bar,
    Spinning,
};

enum class ControlSize {
    Regular,
    Small,
    Mini,
    Large,
};

class ProgressIndicator final : public View {
public:
    explicit ProgressIndicator(ProgressIndicatorStyle style = ProgressIndicatorStyle::Bar)
        : style_(style)
    {
    }

    ProgressIndicatorStyle style() const { return style_; }
    void setStyle(ProgressIndicatorStyle style) { changeLook(style_, style); }
    ControlSize controlSize() const { return controlSize_; }
    void setControlSize(ControlSize size) { changeLook(controlSize_, size); }
    // An indeterminate indicator shows activity without a value (the default).
    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool indeterminate) { changeLook(indeterminate_, indeterminate); }
    // The range (default 0 to 100) and the value within it, for a determinate indicator. The value is kept
    // within the range.
    double minValue() const { return minValue_; }
    double maxValue() const { return maxValue_; }
    void setRange(double minValue, double maxValue);
    double value() const { return value_; }
    void setValue(double value);

    bool isAnimating() const { return animating_; }
    void startAnimation() { changeLook(animating_, true); }
    void stopAnimation() { changeLook(animating_, false); }
    // Whether the indicator still shows while not animating (default true).
    bool isDisplayedWhenStopped() const { return displayedWhenStopped_; }
    void setDisplayedWhenStopped(bool displayed) { changeLook(displayedWhenStopped_, displayed); }
    // Whether the animation runs on a thread of its own, so that it moves while the main thread is busy.
    bool usesThreadedAnimation() const { return threadedAnimation_; }
    void setUsesThreadedAnimation(bool threaded) { threadedAnimation_ = threaded; }

    // True when the indicator can be seen: not hidden, and animating or displayed when stopped.
    bool isDisplayed() const { return !isHiddenOrHasHiddenAncestor() && (animating_ || displayedWhenStopped_); }

protected:
    AccessibilityRole defaultAccessibilityRole() const override { return AccessibilityRole::ProgressIndicator; }

private:
    ProgressIndicatorStyle style_;
    ControlSize controlSize_ = ControlSize::Regular;
    bool indeterminate_ = true;
    double minValue_ = 0;
    double maxValue_ = 100;
    double value_ = 0;
    bool animating_ = false;
    bool displayedWhenStopped_ = true;
    bool threadedAnimation_ = false;
};

} // namespace cvii::platform
