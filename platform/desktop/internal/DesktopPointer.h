// The kit's pointer on the desktop: the current cursor on every window the backend shows, or no cursor at all
// while the kit hides the pointer (for either of its reasons).
#pragma once

#include <optional>

#include <gtk/gtk.h>

#include "platform/glib/GObjectRef.h"
#include "platform/ui/UiCursor.h"

namespace cvii::platform {

struct DesktopWindow;
class DesktopWindows;

// Main thread only. GTK must have been started.
class DesktopPointer {
public:
    DesktopPointer() = default;
    DesktopPointer(const DesktopPointer&) = delete;
    DesktopPointer& operator=(const DesktopPointer&) = delete;
    ~DesktopPointer() = default;

    // Shows `pointer`'s state on every window kept in `windows`.
    void update(const Pointer& pointer, const DesktopWindows& windows);
    // A window made later shows the same.
    void windowMade(DesktopWindow& window);
    // The cursor set on the windows; nullptr for GTK's default (the arrow).
    GdkCursor* cursor() const { return cursor_.get(); }

private:
    void setOn(GtkWindow* window) const;

    GObjectRef<GdkCursor> cursor_;
    bool haveState_ = false;
    bool hidden_ = false;
    std::optional<Cursor> shown_;
};

} // namespace cvii::platform
