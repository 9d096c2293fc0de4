// The WebKit engines' shared part: the web context, one ephemeral network session per data store, and the table
// from the engine's load failures to the web view's error codes.
#include <map>
#include <memory>
#include <string>

#include <webkit/webkit.h>

#include "platform/desktop/internal/DesktopWebEngine.h"
#include "platform/desktop/internal/DesktopWebShared.h"
#include "platform/desktop/internal/DesktopWebViewWidget.h"
#include "platform/glib/GObjectRef.h"
#include "platform/http/HttpTypes.h"
#include "platform/web/WebView.h"

namespace cvii::platform {

namespace {

GtkWidget* desktopPageWidget(const WebEngine& engine)
{
    const auto* desktop = dynamic_cast<const DesktopWebEngine*>(&engine);
    return desktop != nullptr ? desktop->widget() : nullptr;
}

} // namespace

DesktopWebEngines::DesktopWebEngines()
    : state_(std::make_unique<State>())
{
    setDesktopPageWidgetLookup(&desktopPageWidget);
    state_->ownContext = GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new());
    state_->webContext = state_->ownContext.get();
    // Engine pages are small and change with every poll: nothing is kept for them beyond the page on screen.
    webkit_web_context_set_cache_model(state_->webContext, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

DesktopWebEngines::~DesktopWebEngines() = default;

WebEngineFactory DesktopWebEngines::factory()
{
    return [state = state_.get()](const WebEngineSetup& setup) -> std::unique_ptr<WebEngine> {
        return std::make_unique<DesktopWebEngine>(setup, *state);
    };
}

WebKitNetworkSession* DesktopWebEngines::State::sessionFor(const std::shared_ptr<WebsiteDataStore>& store)
{
    auto found = sessions.find(store.get());
    if (found != sessions.end() && found->second.store.lock() == store) {
        return found->second.session.get();
    }
    if (found != sessions.end()) {
        sessions.erase(found); // a store that has gone left its address to this one
    }
    // Ephemeral: cookies, caches and storage live in memory for the session's life; nothing is written to disk.
    auto session = GObjectRef<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    // No proxy at all: the pages' requests carry the engine's token, which must never reach a proxy.
    webkit_network_session_set_proxy_settings(session.get(), WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    WebKitNetworkSession* made = session.get();
    sessions.emplace(store.get(), Session{store, std::move(session)});
    return made;
}

Error desktopLoadError(const GError& error)
{
    struct Row {
        GQuark domain;
        int code;
        int mapped;
    };
    const Row table[] = {
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, kUrlErrorCancelled},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, kUrlErrorCancelled},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, kUrlErrorUnsupportedURL},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, kUrlErrorUnsupportedURL},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, kUrlErrorCannotConnectToHost},
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, kUrlErrorCancelled},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, kUrlErrorCannotConnectToHost},
        {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, kUrlErrorCannotConnectToHost},
        {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, kUrlErrorCannotConnectToHost},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, kUrlErrorTimedOut},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, kUrlErrorNetworkConnectionLost},
        {G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, kUrlErrorNetworkConnectionLost},
        {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, kUrlErrorNetworkConnectionLost},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, kUrlErrorCannotFindHost},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, kUrlErrorCannotFindHost},
    };
    const std::string message = error.message != nullptr ? error.message : "";
    for (const Row& row : table) {
        if (row.domain == error.domain && row.code == error.code) {
            return Error{std::string(kUrlErrorDomain), row.mapped, message};
        }
    }
    return Error{std::string(kUrlErrorDomain), kDesktopLoadErrorUnknown, message};
}

} // namespace cvii::platform
