/*
 * Gives the behaviour of a delegate that overrides nothing: launch and termination pass unnoticed,
 * a reopen is left to the application, and closing the last window keeps it running.
 */
#include "platform/ui/UiApplicationDelegate.h"

namespace cvii::platform {

void ApplicationDelegate::applicationDidFinishLaunching(Application& /*application*/) {}

bool ApplicationDelegate::applicationShouldHandleReopen(Application& /*application*/, bool /*hasVisibleWindows*/)
{
    return true;
}

bool ApplicationDelegate::applicationShouldTerminateAfterLastWindowClosed(Application& /*application*/)
{
    return false;
}

void ApplicationDelegate::applicationWillTerminate(Application& /*application*/) {}

} // namespace cvii::platform
