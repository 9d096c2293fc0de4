// The HTTP cookie store of a website data store: the cookies the application sets for its web views, sent with
// every page request they match. Cookies live only in memory, for the run.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/MainQueue.h"
#include "platform/http/HttpTypes.h"
#include "platform/http/Url.h"

namespace cvii::platform {

// Main thread only.
class CookieStore {
public:
    explicit CookieStore(MainQueue& mainQueue);
    CookieStore(const CookieStore&) = delete;
    CookieStore& operator=(const CookieStore&) = delete;

    // Stores `cookie`, replacing one with the same name, domain and path, then runs `completion` on the main
    // queue (in the common run-loop modes), never inside this call.
    void setCookie(HttpCookie cookie, std::function<void()> completion);
    // Every stored cookie, in the order they were first set.
    const std::vector<HttpCookie>& cookies() const { return cookies_; }
    // The value of a "Cookie" header for a request to `url`: "name=value" of every cookie whose domain matches
    // the host (exactly, or as a subdomain of a "."-domain), whose path is a prefix of the request's path on a
    // "/" boundary, and which is not secure unless the scheme is https; joined with "; ", longer paths first.
    // Nullopt when no cookie matches. Expired cookies are not sent.
    std::optional<std::string> cookieHeader(const Url& url) const;

private:
    MainQueue& mainQueue_;
    std::vector<HttpCookie> cookies_;
    // For each cookie, when a "max-age" makes it expire (counted from when it was set); nullopt without one.
    std::vector<std::optional<std::chrono::system_clock::time_point>> maxAgeDeadlines_;
};

} // namespace cvii::platform
