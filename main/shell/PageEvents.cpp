/*
 * Builds the script that raises a window event in a page, pasting the event type in as given while
 * the detail goes through writeJson.
 */
#include "main/shell/PageEvents.h"

#include <string>

#include "common/Json.h"
#include "platform/web/WebView.h"

namespace cvii::shell {

bool dispatchPageEvent(platform::WebView& view, std::string_view type, const OrderedJson& detail)
{
    const auto text = writeJson(detail);
    if (!text) {
        return false;
    }
    view.evaluateJavaScript(
        "window.dispatchEvent(new CustomEvent('" + std::string(type) + "',{detail:" + *text + "}))");
    return true;
}

} // namespace cvii::shell
