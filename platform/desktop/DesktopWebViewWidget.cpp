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
}

} // namespace cvii::platform
