#include "platform/desktop/internal/DesktopWebViewWidget.h"

#include "platform/desktop/internal/DesktopViewDrawing.h"
#include "platform/desktop/internal/DesktopWebEngine.h"
#include "platform/web/WebView.h"

namespace cvii::platform {

void presentWebView(const View& view, GtkWidget* widget)
{
    const auto* web = dynamic_cast<const WebView*>(&view);
    if (web == nullptr) {
        return;
    }
    const auto* engine = dynamic_cast<const DesktopWebEngine*>(&web->engine());
    if (engine == nullptr) {
        return;
    }
    GtkWidget* page = engine->widget();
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
