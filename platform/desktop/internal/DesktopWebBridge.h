// The page messages' way out of a WebKit page, kept to the main frame by construction.
//
// The page's world gets window.webkit.messageHandlers.<name>.postMessage(body) for each registered name, from a
// script injected at document start into the main frame alone. A post turns the body into JSON text (a value JSON
// cannot hold throws a TypeError in the page, and nothing is sent) and dispatches it on the main frame's document as
// an event whose detail is a string. A script of ours in an isolated script world of the main frame alone listens
// for that event and posts the text to the one native handler, which is registered in that isolated world only: no
// page script of any frame can reach it, and no inner frame has the page world's messageHandlers or the listener.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/JsonFwd.h"

namespace cvii::platform::desktop_bridge {

// The isolated script world and the native handler's name in it.
inline constexpr const char* kWorld = "cvii-bridge";
inline constexpr const char* kHandler = "cviiBridge";

// The page world's script for `names`.
std::string pageScript(const std::vector<std::string>& names);
// The isolated world's listener.
std::string listenerScript();

struct Posted {
    std::string name;
    JsonValue body;
};
// What the listener posted: the handler's name and the body; nullopt for anything else.
std::optional<Posted> parsePosted(std::string_view text);

} // namespace cvii::platform::desktop_bridge
