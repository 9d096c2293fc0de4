#include "platform/http/CookieStore.h"

#include <algorithm>
#include <utility>

#include <strings.h>

namespace cvii::platform {

namespace {

// An address literal ("127.0.0.1", "[::1]"): such hosts only ever match a cookie of exactly that domain.
bool isAddressLiteral(std::string_view host)
{
    if (host.starts_with('[')) {
        return true;
    }
    return !host.empty() &&
        std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

bool domainMatches(std::string_view cookieDomain, std::string_view host)
{
    if (cookieDomain.empty() || host.empty()) {
        return false;
    }
    if (!cookieDomain.starts_with('.')) {
        return equalsIgnoringCase(cookieDomain, host);
    }
    const std::string_view bare = cookieDomain.substr(1);
    if (equalsIgnoringCase(bare, host)) {
        return true;
    }
    if (bare.empty() || isAddressLiteral(host) || host.size() <= cookieDomain.size()) {
        return false;
    }
    // "a.example.com" under ".example.com": the host ends with the whole domain, its dot included.
    return equalsIgnoringCase(host.substr(host.size() - cookieDomain.size()), cookieDomain);
}

bool pathMatches(std::string_view cookiePath, std::string_view requestPath)
{
    if (cookiePath.empty()) {
        cookiePath = "/";
    }
    if (requestPath.empty()) {
        requestPath = "/";
    }
    if (!requestPath.starts_with(cookiePath)) {
        return false;
    }
    // "/a" covers "/a" and "/a/b", never "/ab".
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

} // namespace

CookieStore::CookieStore(MainQueue& mainQueue)
    : mainQueue_(mainQueue)
{
}

void CookieStore::setCookie(HttpCookie cookie, std::function<void()> completion)
{
    std::optional<std::chrono::system_clock::time_point> deadline;
    if (cookie.maxAge) {
        deadline = std::chrono::system_clock::now() + *cookie.maxAge;
    }
    const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const HttpCookie& stored) {
        return stored.name == cookie.name && equalsIgnoringCase(stored.domain, cookie.domain) &&
            stored.path == cookie.path;
    });
    if (same != cookies_.end()) {
        const auto index = static_cast<std::size_t>(same - cookies_.begin());
        *same = std::move(cookie);
        maxAgeDeadlines_[index] = deadline;
    } else {
        cookies_.push_back(std::move(cookie));
        maxAgeDeadlines_.push_back(deadline);
    }
    if (completion) {
        mainQueue_.post([completion = std::move(completion)] { completion(); }, kCommonModes);
    }
}

std::optional<std::string> CookieStore::cookieHeader(const Url& url) const
{
    const auto now = std::chrono::system_clock::now();
    const bool secureScheme = url.scheme == "https";
    std::vector<const HttpCookie*> matching;
    for (std::size_t i = 0; i < cookies_.size(); ++i) {
        const HttpCookie& cookie = cookies_[i];
        // A max-age outranks an expiry date.
        const auto expiry = maxAgeDeadlines_[i] ? maxAgeDeadlines_[i] : cookie.expires;
        if (expiry && *expiry <= now) {
            continue;
        }
        if ((cookie.secure && !secureScheme) || !domainMatches(cookie.domain, url.host) ||
            !pathMatches(cookie.path, url.path)) {
            continue;
        }
        matching.push_back(&cookie);
    }
    if (matching.empty()) {
        return std::nullopt;
    }
    // Longer paths first; among equal paths, the cookie set first comes first.
    std::stable_sort(matching.begin(), matching.end(), [](const HttpCookie* a, const HttpCookie* b) {
        return std::max<std::size_t>(a->path.size(), 1) > std::max<std::size_t>(b->path.size(), 1);
    });
    std::string header;
    for (const HttpCookie* cookie : matching) {
        if (!header.empty()) {
            header += "; ";
        }
        header += cookie->name;
        header += '=';
        header += cookie->value;
    }
    return header;
}

} // namespace cvii::platform
