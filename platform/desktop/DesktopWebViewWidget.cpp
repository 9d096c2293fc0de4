#include "platform/desktop/internal/DesktopWebViewWidget.h"

#include "platform/desktop/internal/DesktopViewDrawing.h"
#include "platform/web/WebView.h"

namespace cvii::platform {

namespace {

// Main thread only, as every view widget.
DesktopPageWidgetLookup pageWidgetLookup = nullptr; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

} // namespace

void setDesktopPageWidgetLookup(DesktopPageWidgetLookup lookup)
{
    pageWidgetLookup = lookup;
}

void presentWebView(const View& view, GtkWidget* widget)
{
    const auto* web = dynamic_cast<const WebView*>(&view);
    if (web == nullptr) {
        return;
    }
    GtkWidget* page = pageWidgetLookup != nullptr ? pageWidgetLookup(web->engine()) : nullptr;
    if (page == nullptr) {
        return;
    }
    if (viewWidgetContent(widget) == page) {
        return;
    }
    // A view widget made again for the same view (a new window content, a mended tree) takes the page over.
    if (GtkWidget* before = gtk_widget_get_parent(page); before != nullptr && isViewWidget(before)) {
        viewWidgetSetContent(before, nullptr);
    }
    viewWidgetSetContent(widget, page);
    // The page is drawn inside the view's frame only: after a resize the page shows its last frame at the old size
    // until the web process draws a new one, which would otherwise cover the views below it (a window's footer).
    gtk_widget_set_overflow(widget, GTK_OVERFLOW_HIDDEN);
}

} // namespace cvii::platform
