// The web view: what a program holds to show pages, whatever engine is behind it (WebEngine.h: the headless
// engine, or a browser engine on a display). The view gives each navigation its id, tells its navigation delegate
// about it, applies the superseding rule and records the scripts a program runs in a page in the journal.
//
// Load lifecycle, all on the main queue and never inside the call that started it:
//   load()/loadHTMLString() → isLoading() true at once → the delegate's policy decision for the navigation
//   (cancelled: the navigation ends silently) → the transfer → on a transport failure
//   webViewDidFailProvisionalNavigation (-1004 refused, -1001 timed out, -999 stopped or superseded, ...) →
//   otherwise the commit (url() becomes the answering address, whatever the HTTP status) → the page's scripts and
//   its inner frames (each asked for policy as frames that are not the main frame) → the load event →
//   isLoading() false → webViewDidFinish.
// A new load supersedes the one in progress: that one fails with -999.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/JsonFwd.h"
#include "common/Result.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/core/WorkerPool.h"
#include "platform/http/CookieStore.h"
#include "platform/http/HttpTypes.h"
#include "platform/http/Url.h"
#include "platform/http/UrlSession.h"
#include "platform/ui/UiJournal.h"
#include "platform/ui/UiView.h"
#include "platform/web/WebEngine.h"

namespace cvii::platform {

class Log;
class WebView;
class UserContentController;

// What a web view's data store keeps: its cookies.
class WebsiteDataStore {
public:
    explicit WebsiteDataStore(MainQueue& mainQueue)
        : cookies_(mainQueue)
    {
    }
    CookieStore& httpCookieStore() { return cookies_; }

private:
    CookieStore cookies_;
};

// The services every web view of a program shares: the main queue, worker threads for transfers, the default
// data store, the shared URL session and the engine its web views are made with. Made once by the program;
// outlives every web view.
class WebContext {
public:
    // `journal`, when given, records every script the program runs in a page; `log`, when given, takes the faults
    // of the pages' script worlds. Both must outlive the context. `engineFactory` makes each web view's engine;
    // without one, every web view has the headless engine.
    WebContext(
        MainQueue& mainQueue,
        WorkerPool& workers,
        UiJournal* journal = nullptr,
        Log* log = nullptr,
        WebEngineFactory engineFactory = {});
    WebContext(const WebContext&) = delete;
    WebContext& operator=(const WebContext&) = delete;

    MainQueue& mainQueue() const { return mainQueue_; }
    WorkerPool& workers() const { return workers_; }
    const std::shared_ptr<WebsiteDataStore>& defaultDataStore() const { return defaultDataStore_; }
    UrlSession& sharedSession() { return sharedSession_; }
    UiJournal* journal() const { return journal_; }
    Log* log() const { return log_; }
    const WebEngineFactory& engineFactory() const { return engineFactory_; }

private:
    MainQueue& mainQueue_;
    WorkerPool& workers_;
    UiJournal* journal_;
    Log* log_;
    std::shared_ptr<WebsiteDataStore> defaultDataStore_;
    UrlSession sharedSession_;
    WebEngineFactory engineFactory_;
};

// A message a page posted to a named handler (window.webkit.messageHandlers.<name>.postMessage(body)).
struct ScriptMessage {
    std::string name; // the handler's name
    JsonValue body;
    FrameInfo frame; // the frame whose script posted it
    std::weak_ptr<WebView> webView; // the web view of that frame; expired once the view has gone
};

// Receives the messages posted under the names it is registered for. Main thread.
class ScriptMessageHandler {
public:
    ScriptMessageHandler() = default;
    ScriptMessageHandler(const ScriptMessageHandler&) = default;
    ScriptMessageHandler& operator=(const ScriptMessageHandler&) = default;
    virtual ~ScriptMessageHandler() = default;

    virtual void userContentController(UserContentController& controller, const ScriptMessage& message) = 0;
};

// The page's message handlers by name. Handlers are not owned: each must outlive its registration (or be removed
// first). Pages see the names registered when they were committed. Main thread only.
class UserContentController {
public:
    // Registers `handler` under `name`. False, changing nothing, when `name` is empty or already registered.
    bool addScriptMessageHandler(ScriptMessageHandler& handler, std::string name);
    // Removes the handler registered under `name`; nothing when there is none.
    void removeScriptMessageHandler(std::string_view name);
    // The handler registered under `name`; nullptr when there is none.
    ScriptMessageHandler* handler(std::string_view name) const;
    // The registered names in sorted order.
    std::vector<std::string> handlerNames() const;

private:
    std::map<std::string, ScriptMessageHandler*, std::less<>> handlers_;
};

// What a web view is made with.
struct WebViewConfiguration {
    UserContentController userContentController;
    std::shared_ptr<WebsiteDataStore> websiteDataStore; // the context's default store when none is given
};

// The object a web view tells about its page loads and asks where its pages may go. Every callback runs on the
// main thread; the default implementations allow every navigation and ignore the rest.
class WebNavigationDelegate {
public:
    WebNavigationDelegate() = default;
    WebNavigationDelegate(const WebNavigationDelegate&) = default;
    WebNavigationDelegate& operator=(const WebNavigationDelegate&) = default;
    virtual ~WebNavigationDelegate() = default;

    // Must call `decisionHandler` exactly once, now or later.
    virtual void webViewDecidePolicy(
        WebView& webView, const NavigationAction& action, std::function<void(NavigationActionPolicy)> decisionHandler);
    virtual void webViewDidCommit(WebView& webView, NavigationId navigation);
    virtual void webViewDidFinish(WebView& webView, NavigationId navigation);
    virtual void webViewDidFail(WebView& webView, NavigationId navigation, const Error& error);
    virtual void webViewDidFailProvisionalNavigation(WebView& webView, NavigationId navigation, const Error& error);
    virtual void webViewWebContentProcessDidTerminate(WebView& webView);
};

// Main thread only. Always made shared (std::make_shared): a window's view tree holds it, and messages carry it
// weakly.
class WebView
    : public View
    , public std::enable_shared_from_this<WebView>
    , private WebEngineClient {
public:
    using ScriptCompletion = std::function<void(Result<std::optional<Json>>)>;

    // The view's engine is made by `context`'s engine factory.
    WebView(WebContext& context, WebViewConfiguration configuration = {});
    ~WebView() override;

    WebViewConfiguration& configuration() { return configuration_; }
    const WebViewConfiguration& configuration() const { return configuration_; }
    WebContext& context() const { return context_; }
    // The engine behind the view (a display's backend finds the engine's widget through it).
    WebEngine& engine() const { return *engine_; }

    // Not owned; it must outlive the view or be replaced (nullptr) first.
    WebNavigationDelegate* navigationDelegate() const { return navigationDelegate_; }
    void setNavigationDelegate(WebNavigationDelegate* delegate) { navigationDelegate_ = delegate; }

    // Starts loading `request` (GET; the data store's matching cookies are added as a "Cookie" header).
    NavigationId load(HttpRequest request);
    // Shows `html` as if it had been loaded from `baseUrl`; nothing is fetched but its external scripts and
    // inner frames.
    NavigationId loadHTMLString(std::string html, std::string baseUrl);
    // Stops the load in progress: it fails with -999. Nothing when none is.
    void stopLoading();
    // Runs `script` in the main frame's page after everything queued before it, and hands the result to
    // `completion` on the main queue (nullopt for undefined). Before any page has been committed it runs in an
    // empty page.
    void evaluateJavaScript(std::string script, ScriptCompletion completion = {});
    // Ends the page's content process: the page stops running, the load in progress ends without a report, the
    // delegate is told (webViewWebContentProcessDidTerminate) and the address stays.
    void terminateWebContentProcess();

    // The address of the committed page; nullopt before the first commit.
    const std::optional<std::string>& url() const { return url_; }
    bool isLoading() const { return loading_.has_value(); }
    const std::string& title() const { return title_; }

    // A person's keys and the Edit menu reach the page: the view becomes its window's first responder when the
    // page takes the keyboard focus, and gives that up when the page loses it.
    bool acceptsFirstResponder() const override { return true; }
    // The standard editing actions, "undo:", "redo:", "cut:", "copy:", "paste:" and "selectAll:", while the page's
    // engine says it would carry them out (as the kit asks along the responder chain when it enables the Edit
    // menu's items); each is carried out by the engine.
    bool respondsTo(std::string_view action) const override;
    void perform(std::string_view action, const ActionSender& sender) override;

private:
    // The navigation in progress.
    struct Navigation {
        NavigationId id = 0;
        bool committed = false;
    };

    NavigationId begin(HttpRequest request, std::optional<std::string> html, NavigationType type);
    // Ends the load in progress as superseded and makes the next navigation the one in progress.
    NavigationId supersede();
    bool isCurrent(NavigationId navigation) const { return loading_ && loading_->id == navigation; }

    void engineDecidePolicy(
        const NavigationAction& action, std::function<void(NavigationActionPolicy)> decision) override;
    void engineRequestsNavigation(HttpRequest request, NavigationType type) override;
    NavigationId engineStartedNavigation() override;
    void engineDidCancel(NavigationId navigation) override;
    void engineDidCommit(NavigationId navigation, std::string url, std::string title) override;
    void engineDidFinish(NavigationId navigation) override;
    void engineDidFail(NavigationId navigation, const Error& error) override;
    void engineTitleChanged(std::string title) override;
    void engineUrlChanged(std::string url) override;
    void engineReceivedMessage(std::string name, JsonValue body, FrameInfo frame) override;
    void engineContentProcessDidTerminate() override;
    void engineFocusChanged(bool focused) override;
    void engineEditingChanged(EditingAvailability available) override;

    WebContext& context_;
    WebViewConfiguration configuration_;
    WebNavigationDelegate* navigationDelegate_ = nullptr;
    std::optional<std::string> url_;
    std::string title_;
    std::optional<Navigation> loading_;
    NavigationId lastNavigation_ = 0;
    EditingAvailability editing_;
    LifetimeToken lifetime_;
    std::unique_ptr<WebEngine> engine_; // last: it goes first, while the view it reports to is whole
};

} // namespace cvii::platform
