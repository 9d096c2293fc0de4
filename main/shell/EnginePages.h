// The engine's pages: its loopback address, spelled here once; the test of whether an address is the engine's,
// which the navigation policy and the page bridge's trust check share; and the one way an engine page is loaded
// into a web view with the session's credentials (the dashboard, the library and help windows).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Lifetime.h"
#include "platform/http/HttpTypes.h"

namespace cvii::platform {
struct Url;
class WebView;
} // namespace cvii::platform

namespace cvii::shell {

inline constexpr std::string_view kEngineHost = "127.0.0.1";
inline constexpr int kEnginePort = 8778;

// "http://127.0.0.1:8778" followed by `pathAndQuery`, which begins with "/".
std::string engineAddress(std::string_view pathAndQuery);

// True when `url` is on the engine: host exactly "127.0.0.1" and the port written as 8778. The scheme and the path
// are not looked at; a loopback host name, another port or no port at all is not the engine.
bool isEngineAddress(const platform::Url& url);

// Main thread only.
class EnginePages {
public:
    enum class Load {
        Started,
        // The session token can travel neither as a cookie nor in a header (isSendableSessionToken): a page asked
        // for without the session's credentials would not be the session's page, so nothing is loaded.
        Refused,
    };

    // `token` is the local session token of the runtime values, if any.
    explicit EnginePages(std::optional<std::string> token);
    EnginePages(const EnginePages&) = delete;
    EnginePages& operator=(const EnginePages&) = delete;

    // Loads `address` into `view`. With a token, the session cookie goes into the view's cookie store first and
    // the request, made when the store has taken it, carries "Authorization: Bearer" and the token; the cookie is
    // there before the page asks for anything, so the page's own requests carry it too. Without a token the
    // request goes at once, with neither cookie nor header. A view gone, or these pages gone, before the store
    // answers loads nothing.
    Load load(const std::shared_ptr<platform::WebView>& view, const std::string& address);

    // The request for `address` that every call to the engine makes: the status poll's too (dashboardRequest with
    // this session's token).
    platform::HttpRequest request(std::string_view address) const;

private:
    const std::optional<std::string> token_;
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::shell
