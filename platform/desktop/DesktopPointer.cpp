/*
 * Shows the kit's pointer as the GDK cursor of each application window. An update compares the
 * pointer with the last one shown and, on a change, makes one cursor and sets it on the windows
 * that exist; a window made later is given the same stored cursor.
 */
#include "platform/desktop/internal/DesktopPointer.h"

#include <cmath>

#include "platform/desktop/internal/DesktopWindows.h"
#include "platform/glib/GObjectRef.h"

namespace cvii::platform {

namespace {

const char* cursorName(Cursor::Kind kind)
{
    switch (kind) {
    case Cursor::Kind::Arrow:
    case Cursor::Kind::Image:
        return "default";
    case Cursor::Kind::IBeam:
        return "text";
    case Cursor::Kind::PointingHand:
        return "pointer";
    case Cursor::Kind::OpenHand:
        return "grab";
    case Cursor::Kind::ClosedHand:
        return "grabbing";
    case Cursor::Kind::Crosshair:
        return "crosshair";
    }
    return "default";
}

GObjectRef<GdkCursor> makeCursor(const Cursor& cursor)
{
    // An image without bytes, or one GDK cannot decode, falls through to the named cursor
    // "default".
    if (cursor.kind() == Cursor::Kind::Image && cursor.image() && !cursor.image()->pngBytes().empty()) {
        const std::string& png = cursor.image()->pngBytes();
        GBytes* bytes = g_bytes_new(png.data(), png.size());
        const auto texture = GObjectRef<GdkTexture>::adopt(gdk_texture_new_from_bytes(bytes, nullptr));
        g_bytes_unref(bytes);
        if (texture) {
            return GObjectRef<GdkCursor>::adopt(gdk_cursor_new_from_texture(
                texture.get(),
                static_cast<int>(std::lround(cursor.hotSpot().x)),
                static_cast<int>(std::lround(cursor.hotSpot().y)),
                nullptr));
        }
    }
    // An empty reference clears the widget's own cursor, so the window goes back to the inherited
    // one.
    if (cursor.kind() == Cursor::Kind::Arrow) {
        return {};
    }
    return GObjectRef<GdkCursor>::adopt(gdk_cursor_new_from_name(cursorName(cursor.kind()), nullptr));
}

} // namespace

void DesktopPointer::update(const Pointer& pointer, const DesktopWindows& windows)
{
    const bool hidden = pointer.isHidden();
    // haveState_ lets the first call through even when the pointer equals the members' initial
    // values.
    if (haveState_ && hidden == hidden_ && shown_ == pointer.current()) {
        return;
    }
    haveState_ = true;
    hidden_ = hidden;
    shown_ = pointer.current();
    // Must be stored before the loop, because setOn() reads cursor_.
    cursor_ = hidden ? GObjectRef<GdkCursor>::adopt(gdk_cursor_new_from_name("none", nullptr)) : makeCursor(*shown_);
    windows.forEach([this](DesktopWindow& window) {
        if (window.window != nullptr) {
            setOn(window.window);
        }
    });
}

void DesktopPointer::windowMade(DesktopWindow& window)
{
    // Unlike update(), this does not test for null: the GTK window must have been created by now.
    setOn(window.window);
}

void DesktopPointer::setOn(GtkWindow* window) const
{
    gtk_widget_set_cursor(GTK_WIDGET(window), cursor_.get());
}

} // namespace cvii::platform
