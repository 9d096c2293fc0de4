// The session cookie and the request that every call of the shell to the engine's HTTP server carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/HttpTypes.h"

namespace cvii::shell {

using platform::CachePolicy;
using platform::HttpCookie;
using platform::HttpHeader;
using platform::HttpRequest;

// True when `token` can travel as a cookie value and after "Bearer " unchanged: every
// byte visible ASCII (0x21-0x7E) other than '"', ',', ';' and '\'. Anything else (a space, CR, LF, a control
// character, a byte of a non-ASCII character) could end or extend the header it is written into.
bool isSendableSessionToken(std::string_view token);

// The session cookie "CVII_SESSION" for the engine's host (127.0.0.1), path "/", HTTP-only, SameSite Strict,
// without expiry: it lives for the browsing session only. None when the token is not sendable
// (isSendableSessionToken).
std::optional<HttpCookie> localSessionCookie(std::string_view token);

// A request for `url` with the protocol's default cache policy and a timeout of 60 seconds. When `token` is
// present and sendable, the header "Authorization" is "Bearer " and the token; otherwise the request has no
// "Authorization" header, just as it has no cookie.
HttpRequest dashboardRequest(std::string_view url, const std::optional<std::string>& token);

} // namespace cvii::shell
