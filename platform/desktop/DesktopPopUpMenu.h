// A pop-up button's menu on the desktop: a popover under the button listing its choices (separators as lines,
// disabled items greyed). Picking a choice is the kit's trackMenu with that choice's title; dismissing the popover
// is trackMenu with no title (the menu opened and closed, nothing chosen). Both are posted to the main queue.
#pragma once

namespace cvii::platform {

class DesktopViewMirror;
class MainQueue;
class PopUpButton;

// Opens `popUp`'s menu under its widget in `mirror`. Main thread only; nothing when the button has no widget.
void openPopUpMenu(MainQueue& mainQueue, DesktopViewMirror& mirror, PopUpButton& popUp);

} // namespace cvii::platform
