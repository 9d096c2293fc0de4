// The values that cross the application's HTTP layer: requests, responses and cookies, and the error codes a
// failed transfer reports.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvii::platform {

// True when `a` and `b` are the same apart from the case of ASCII letters (header names, cookie domains).
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// A cookie as the application hands it to its web views' cookie store.
struct HttpCookie {
    std::string domain; // a host ("127.0.0.1"); a leading "." also matches its subdomains
    std::string path; // "/" matches every path
    std::string name;
    std::string value;
    bool httpOnly = false;
    bool secure = false; // sent over https only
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

// A GET request, or a POST when it has a body.
struct HttpRequest {
    std::string url;
    std::chrono::seconds timeout{60};
    CachePolicy cachePolicy = CachePolicy::ProtocolDefault;
    std::vector<HttpHeader> headers; // in the order they are sent
    std::optional<std::string> body; // set: sent as the body of a POST (give it a "Content-Type" header)

    friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

// Any HTTP answer, whatever its status.
struct HttpResponse {
    std::string url; // the address that answered
    int status = 0;
    std::vector<HttpHeader> headers; // in arrival order, names as sent
    std::string body;

    // The first header called `name`, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// Transfer failures are errors of domain kUrlErrorDomain with these codes; the message says what happened.
inline constexpr std::string_view kUrlErrorDomain = "URLError";
inline constexpr int kUrlErrorCancelled = -999; // stopped, or superseded by another load
inline constexpr int kUrlErrorBadURL = -1000;
inline constexpr int kUrlErrorTimedOut = -1001;
inline constexpr int kUrlErrorUnsupportedURL = -1002;
inline constexpr int kUrlErrorCannotFindHost = -1003;
inline constexpr int kUrlErrorCannotConnectToHost = -1004; // refused, or a loopback peer that is not ours
inline constexpr int kUrlErrorNetworkConnectionLost = -1005; // closed without a complete answer
inline constexpr int kUrlErrorBadServerResponse = -1011;
inline constexpr int kUrlErrorDataLengthExceedsMaximum = -1103; // the body passed the caller's cap

// A download that got an answer other than 200 fails with an error of this domain whose code is the status.
inline constexpr std::string_view kHttpStatusErrorDomain = "HTTPStatus";

// A transfer whose answer the caller's head check refused (TransferOptions::acceptHead) fails with an error of this
// domain whose code is the status.
inline constexpr std::string_view kHttpHeadErrorDomain = "HTTPHead";

} // namespace cvii::platform
