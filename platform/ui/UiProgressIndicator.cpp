#include "platform/ui/UiProgressIndicator.h"

#include <algorithm>

namespace cvii::platform {

void ProgressIndicator::setRange(double minValue, double maxValue)
{
    changeLook(minValue_, minValue);
    changeLook(maxValue_, std::max(minValue, maxValue));
    setValue(value_);
}

void ProgressIndicator::setValue(double value)
{
    // A NaN reads as the minimum: it lies nowhere in the range.
    changeLook(value_, value >= minValue_ ? std::min(value, maxValue_) : minValue_);
}

} // namespace cvii::platform
