/*
 * Builds and recognises the engine's addresses and loads its pages into web views. Without a token
 * a load is one direct request; with one, the cookie goes to the view's store and the page is
 * asked for only from the store's completion callback.
 */
#include "main/shell/EnginePages.h"

#include <utility>

#include "main/shell/EngineSession.h"
#include "platform/http/Url.h"
#include "platform/web/WebView.h"

namespace cvii::shell {

std::string engineAddress(std::string_view pathAndQuery)
{
    return "http://" + std::string(kEngineHost) + ":" + std::to_string(kEnginePort) + std::string(pathAndQuery);
}

bool isEngineAddress(const platform::Url& url)
{
    return url.host == kEngineHost && url.port == kEnginePort;
}

EnginePages::EnginePages(std::optional<std::string> token)
    : token_(std::move(token))
{
}

EnginePages::Load EnginePages::load(const std::shared_ptr<platform::WebView>& view, const std::string& address)
{
    if (!token_) {
        view->load(dashboardRequest(address, std::nullopt));
        return Load::Started;
    }
    auto cookie = localSessionCookie(*token_);
    if (!cookie) {
        return Load::Refused;
    }
    // The callback holds the view weakly, so a pending cookie does not keep it alive. Started
    // means here that the cookie was handed over, not that the page is loading yet.
    view->configuration().websiteDataStore->httpCookieStore().setCookie(
        std::move(*cookie),
        [weak = std::weak_ptr<platform::WebView>(view), page = request(address), alive = lifetime_.watch()] {
            const auto target = weak.lock();
            if (alive && target) {
                target->load(page);
            }
        });
    return Load::Started;
}

platform::HttpRequest EnginePages::request(std::string_view address) const
{
    return dashboardRequest(address, token_);
}

} // namespace cvii::shell
