// Window events the shell sends to an engine page.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace cvii::platform {
class WebView;
} // namespace cvii::platform

namespace cvii {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
} // namespace cvii

namespace cvii::shell {

// Runs "window.dispatchEvent(new CustomEvent('<type>',{detail:<detail as JSON>}))" in `view`, ignoring the
// result. The detail is written by the project's JSON writer; when it cannot be written as UTF-8 JSON, nothing is
// sent and the answer is false. `type` is one of the shell's fixed event names.
bool dispatchPageEvent(platform::WebView& view, std::string_view type, const OrderedJson& detail);

} // namespace cvii::shell
