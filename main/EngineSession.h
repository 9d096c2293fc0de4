// The session cookie and the request that every call of the shell to the engine's HTTP server carries.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvii::shell {

// A cookie as the shell hands it to its web views and HTTP client.
struct HttpCookie {
    std::string domain;
    std::string path;
    std::string name;
    std::string value;
    bool httpOnly = false;
    std::string sameSite; // "Strict", "Lax" or empty for none
    // Both absent: the cookie lives for the browsing session only.
    std::optional<std::chrono::system_clock::time_point> expires;
    std::optional<std::chrono::seconds> maxAge;

    friend bool operator==(const HttpCookie&, const HttpCookie&) = default;
};

enum class CachePolicy {
    ProtocolDefault, // what the protocol's own caching rules say
};

struct HttpHeader {
    std::string name;
    std::string value;

    friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
    std::string url;
    std::chrono::seconds timeout{60};
    CachePolicy cachePolicy = CachePolicy::ProtocolDefault;
    std::vector<HttpHeader> headers; // in the order they are sent

    friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

// True when `token` can travel as a cookie value and after "Bearer " unchanged: every
// byte visible ASCII (0x21-0x7E) other than '"', ',', ';' and '\'. Anything else (a space, CR, LF, a control
// character, a byte of a non-ASCII character) could end or extend the header it is written into.
bool isSendableSessionToken(std::string_view token);

// The session cookie "CVII_SESSION" for 127.0.0.1, path "/", HTTP-only, SameSite Strict, without expiry: it
// lives for the browsing session only. None when the token is not sendable (isSendableSessionToken).
std::optional<HttpCookie> localSessionCookie(std::string_view token);

// A request for `url` with the protocol's default cache policy and a timeout of 60 seconds. When `token` is
// present and sendable, the header "Authorization" is "Bearer " and the token; otherwise the request has no
// "Authorization" header, just as it has no cookie.
HttpRequest dashboardRequest(std::string_view url, const std::optional<std::string>& token);

} // namespace cvii::shell
