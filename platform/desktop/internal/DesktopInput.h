// A person's input on a desktop window, brought to the kit as its input events through the main queue.
//
// Each GtkWindow gets GTK's event controllers: a drag gesture (any button: press, drag, release), motion (moves,
// entering and leaving), keys and the scroll wheel. Their handlers only post; the posted work (in the common modes,
// so that it reaches a control's tracking loop and a modal window) delivers the event, as a kit event in the
// window's content coordinates (y up), to the kit window still there, and only to the modal window while one
// runs:
// - a release or drag while a control of that window tracks the mouse goes to the window's event queue (the
//   tracking loop takes it); any other event goes to Window::sendEvent;
// - a left press then goes to the control under it: a slider starts its tracking loop (the kit's tracking
//   decides its value); a pop-up button's widget opens its menu itself (DesktopPopUpMenu.h).
// While the button that started a drag is held, a tracking loop waits for the person's input (the window's event
// queue waiter runs the main queue in the event-tracking mode); once it is let go, the loop ends as on the headless
// kit's empty queue.
//
// The pointer's moves, drags, entering and leaving then go to the window's tracking areas (UiTrackingAreas.h),
// which report entered, exited and cursor updates to their views.
//
// Keys: GTK's key values become the kit's key codes (the desktop's own numbering: Space 49, arrows 123-126, ...),
// Control the Command modifier, Alt the Option modifier; a key held down repeats. The window's activity follows
// GTK's: a window a person activates becomes the kit's key window. Return presses the window's default button (GTK's
// default widget) and Escape its cancel button: the shown, enabled button whose key equivalent is Escape (its GTK
// button carries kCancelButtonKey), the one of a sheet in front first.
#pragma once

#include <cstdint>
#include <optional>

#include <gtk/gtk.h>

#include "platform/core/Lifetime.h"

namespace cvii::platform {

// Object data set on the GTK button of a kit button whose key equivalent is Escape.
inline constexpr const char* kCancelButtonKey = "cvii-cancel-button";

struct DesktopWindow;
class MainQueue;

// Main thread only. GTK must have been started.
class DesktopInput {
public:
    explicit DesktopInput(MainQueue& mainQueue);
    DesktopInput(const DesktopInput&) = delete;
    DesktopInput& operator=(const DesktopInput&) = delete;
    ~DesktopInput();

    // Attaches the controllers to `entry`'s GtkWindow and the waiter to its kit window's event queue.
    void attach(DesktopWindow& entry);
    // Forgets `entry` before it goes: input still arriving for its GtkWindow (which may outlive the entry while
    // something else holds it) no longer reaches the entry.
    static void detach(DesktopWindow& entry);

    // The kit's key code for GTK's key value; nullopt for a key the kit has no code for.
    static std::optional<std::uint16_t> kitKeyCode(guint keyval);

private:
    MainQueue& mainQueue_;
    LifetimeToken lifetime_;
};

} // namespace cvii::platform
