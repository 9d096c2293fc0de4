/*
 * Turns a click into an action sent through the owning window's application; a button without a
 * window or an action returns false before anything is sent.
 */
#include "platform/ui/UiButton.h"

#include "platform/ui/UiApplication.h"
#include "platform/ui/UiKit.h"
#include "platform/ui/UiWindow.h"

namespace cvii::platform {

bool Button::performClick()
{
    Window* owner = window();
    if (!enabled_ || owner == nullptr || isHiddenOrHasHiddenAncestor() || action_.empty()) {
        return false;
    }
    return owner->kit().application().sendAction(action_, target_, ActionSender(static_cast<View*>(this)));
}

} // namespace cvii::platform
