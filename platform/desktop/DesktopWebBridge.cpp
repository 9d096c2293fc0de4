/*
 * Builds the two scripts that carry a page's messages to the program, and parses what arrives. The
 * page's script gives each named handler a postMessage that dispatches the body as a DOM event;
 * the listener's script passes the event's text on to the one native handler. Both must use the
 * same event type, and the parser relies on the pair's order, name then body.
 */
#include "platform/desktop/internal/DesktopWebBridge.h"

#include "common/Json.h"

namespace cvii::platform::desktop_bridge {

namespace {

// The event type between the two worlds of the main frame.
constexpr std::string_view kEventType = "cvii-bridge-message";

} // namespace

std::string pageScript(const std::vector<std::string>& names)
{
    // Everything the post uses is taken at document start, before any page script could replace it.
    return "(function () {\n"
           "  'use strict';\n"
           "  var dispatch = EventTarget.prototype.dispatchEvent, Custom = CustomEvent, stringify = JSON.stringify;\n"
           "  var doc = document, freeze = Object.freeze, handlers = Object.create(null);\n"
           "  " +
        Json(names).dump() +
        ".forEach(function (name) {\n"
        "    handlers[name] = freeze({postMessage: function (body) {\n"
        "      var text = stringify(body);\n"
        "      if (text === undefined) { throw new TypeError('The message is not a JSON value.'); }\n"
        "      dispatch.call(doc, new Custom('" +
        std::string(kEventType) +
        "', {detail: stringify([name, text])}));\n"
        "    }});\n"
        "  });\n"
        "  Object.defineProperty(window, 'webkit', {value: freeze({messageHandlers: freeze(handlers)})});\n"
        "})();\n";
}

std::string listenerScript()
{
    return "(function () {\n"
           "  var bridge = window.webkit.messageHandlers." +
        std::string(kHandler) +
        ";\n"
        "  document.addEventListener('" +
        std::string(kEventType) +
        "', function (event) {\n"
        "    if (typeof event.detail === 'string') { bridge.postMessage(event.detail); }\n"
        "  });\n"
        "})();\n";
}

std::optional<Posted> parsePosted(std::string_view text)
{
    // With exceptions turned off, malformed text gives a discarded value, which is not an array
    // and so is refused here.
    const Json outer = Json::parse(text, nullptr, false);
    if (!outer.is_array() || outer.size() != 2 || !outer[0].is_string() || !outer[1].is_string()) {
        return std::nullopt;
    }
    // The body is JSON text inside a JSON string, so it is parsed a second time:
    // ["log","{\"x\":1}"] gives the name log and an object whose x is 1.
    Json body = Json::parse(outer[1].get<std::string>(), nullptr, false);
    if (body.is_discarded()) {
        return std::nullopt;
    }
    return Posted{outer[0].get<std::string>(), JsonValue(std::move(body))};
}

} // namespace cvii::platform::desktop_bridge
