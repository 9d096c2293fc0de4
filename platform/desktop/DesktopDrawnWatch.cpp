// Waiting until a dialog or sheet has been drawn, so that a scripted answer comes after a person could have seen it.
#include "platform/desktop/internal/DesktopDialogParts.h"

namespace cvii::platform::desktop_dialogs {

DrawnWatch::DrawnWatch(GtkWidget* widget, std::function<void()> drawn)
    : widget_(GObjectRef<GtkWidget>::share(widget))
    , drawn_(std::move(drawn))
{
    if (gtk_widget_get_mapped(widget_.get())) {
        watchPaint();
    } else {
        mapHandler_ = g_signal_connect(widget_.get(), "map", G_CALLBACK(onMap), this);
    }
}

DrawnWatch::~DrawnWatch()
{
    disconnect();
    if (idle_ != 0) {
        g_source_remove(idle_);
    }
}

void DrawnWatch::onMap(GtkWidget* /*widget*/, gpointer self)
{
    auto* watch = static_cast<DrawnWatch*>(self);
    g_signal_handler_disconnect(watch->widget_.get(), watch->mapHandler_);
    watch->mapHandler_ = 0;
    watch->watchPaint();
}

// The next paint of the widget's surface after it was mapped shows it; a redraw is asked for so that one comes.
void DrawnWatch::watchPaint()
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget_.get());
    if (clock == nullptr) { // mapped but not on a surface: nothing will ever paint it
        return;
    }
    clock_ = GObjectRef<GdkFrameClock>::share(clock);
    paintHandler_ = g_signal_connect(clock_.get(), "after-paint", G_CALLBACK(onAfterPaint), this);
    gtk_widget_queue_draw(widget_.get());
}

void DrawnWatch::onAfterPaint(GdkFrameClock* /*clock*/, gpointer self)
{
    auto* watch = static_cast<DrawnWatch*>(self);
    watch->disconnect();
    // Answered outside the frame clock's paint, as input would be.
    watch->idle_ = g_idle_add(onIdle, watch);
}

gboolean DrawnWatch::onIdle(gpointer self)
{
    auto* watch = static_cast<DrawnWatch*>(self);
    watch->idle_ = 0;
    // The callback may end the watch: nothing of it is used afterwards.
    const std::function<void()> drawn = std::move(watch->drawn_);
    if (drawn) {
        drawn();
    }
    return G_SOURCE_REMOVE;
}

void DrawnWatch::disconnect()
{
    if (mapHandler_ != 0) {
        g_signal_handler_disconnect(widget_.get(), mapHandler_);
        mapHandler_ = 0;
    }
    if (clock_) {
        g_signal_handler_disconnect(clock_.get(), paintHandler_);
        clock_.reset();
        paintHandler_ = 0;
    }
}

} // namespace cvii::platform::desktop_dialogs
