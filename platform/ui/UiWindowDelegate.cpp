/*
 * With a delegate that overrides nothing, performClose() goes on to close() and the other window
 * operations run as they would without a delegate, because these bodies only return.
 */
#include "platform/ui/UiWindowDelegate.h"

namespace cvii::platform {

bool WindowDelegate::windowShouldClose(Window& /*window*/)
{
    return true;
}

void WindowDelegate::windowWillClose(Window& /*window*/) {}
void WindowDelegate::windowDidBecomeKey(Window& /*window*/) {}
void WindowDelegate::windowDidResignKey(Window& /*window*/) {}
void WindowDelegate::windowWillMiniaturize(Window& /*window*/) {}
void WindowDelegate::windowDidDeminiaturize(Window& /*window*/) {}
void WindowDelegate::windowDidEnterFullScreen(Window& /*window*/) {}
void WindowDelegate::windowDidExitFullScreen(Window& /*window*/) {}

} // namespace cvii::platform
