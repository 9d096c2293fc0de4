// The headless engine: a page reader that loads pages over HTTP (libcurl, with its data store's cookies and the
// request's headers), runs their inline and external scripts and the scripts it is asked to evaluate in
// JavaScriptCore, delivers what pages post to window.webkit.messageHandlers.<name> for the handler names
// registered when a page is committed, and reports every navigation as a browser engine would. It draws nothing.
//
// A navigation: the policy question → the transfer on a worker thread → on a transport failure engineDidFail
// (-1004 refused, -1001 timed out, -1005 connection lost, ...) → otherwise the commit (the answering address,
// whatever the HTTP status) → the page's scripts in document order (external ones of the page's own origin only),
// then DOMContentLoaded → its inner frames (each asked for policy, fetched and run as frames that are not the main
// frame) → the load event → engineDidFinish. An inner frame navigating itself changes nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Lifetime.h"
#include "platform/web/WebEngine.h"

namespace cvii::platform {

class ScriptContext;
struct PageDocument;

// Main thread only.
class HeadlessWebEngine final : public WebEngine {
public:
    explicit HeadlessWebEngine(const WebEngineSetup& setup);
    ~HeadlessWebEngine() override;

    // The factory a web context uses for headless engines.
    static std::unique_ptr<WebEngine> make(const WebEngineSetup& setup);

    void load(
        NavigationId navigation, HttpRequest request, std::optional<std::string> html, NavigationType type) override;
    void stop(NavigationId navigation) override;
    void evaluate(std::string script, ScriptCompletion completion) override;
    void terminateContentProcess() override;

private:
    struct Load;
    struct Frame;
    class FrameHost;

    void decided(const std::shared_ptr<Load>& load, NavigationActionPolicy policy);
    void fetched(const std::shared_ptr<Load>& load, Result<HttpResponse> response);
    void commit(const std::shared_ptr<Load>& load, HttpResponse response);
    void runNextScript(const std::shared_ptr<Load>& load);
    void loadNextFrame(const std::shared_ptr<Load>& load);
    void showFrame(const HttpResponse& response);
    void finish(const std::shared_ptr<Load>& load);
    void fail(const std::shared_ptr<Load>& load, const Error& error);
    void navigateFromScript(const std::string& frameUrl, const std::string& reference);
    ScriptContext& mainContext();
    ScriptContext& addFrame(FrameInfo info, const PageDocument& document);
    // The page request's transfer on a worker, with the data store's cookies for its address; `reply` runs on the
    // main queue while `load` is still the engine's load.
    void fetch(const std::shared_ptr<Load>& load, HttpRequest request, std::function<void(Result<HttpResponse>)> reply);

    WebContext& context_;
    WebViewConfiguration& configuration_;
    WebEngineClient& client_;
    std::optional<std::string> url_; // the committed page's address
    std::shared_ptr<Load> loading_;
    std::vector<std::unique_ptr<Frame>> frames_; // the main frame's page first, then its inner frames
    LifetimeToken lifetime_;
};

} // namespace cvii::platform
