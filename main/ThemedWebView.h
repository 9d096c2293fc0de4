// The web view that shows every engine page: the dashboard in the main window, the library and help pages in
// their own windows.
//
// What exists of it so far is what a window needs before any page is shown: a view that takes its place in a
// window's view tree, a configuration whose user content controller names the page's message handlers ("corvane"
// for the page bridge), and the object told about its page loads. Loading pages with the session cookie, running
// scripts in them, delivering posted messages, the navigation callbacks and the themed pointer come with the
// headless web view itself, which this class will then derive from instead of the plain view.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "platform/UiView.h"

namespace cvii::shell {

class UserContentController;

// A message a page posts to a named handler (window.webkit.messageHandlers.<name>.postMessage(body)).
struct ScriptMessage {
    std::string name; // the handler's name
    Json body;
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
// first). Main thread only.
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

// What a web view is made with. The default configuration has no message handlers.
struct WebViewConfiguration {
    UserContentController userContentController;
};

// The object a web view tells about its page loads and asks where its pages may go. The callbacks arrive with the
// headless web view; until then a delegate can be set and read back, and nothing calls it.
class WebNavigationDelegate {
public:
    WebNavigationDelegate() = default;
    WebNavigationDelegate(const WebNavigationDelegate&) = default;
    WebNavigationDelegate& operator=(const WebNavigationDelegate&) = default;
    virtual ~WebNavigationDelegate() = default;
};

// Main thread only. Shared like every view: the window's view tree holds it, and so does its controller.
class ThemedWebView final : public platform::View {
public:
    // A web view with the default configuration.
    ThemedWebView() = default;

    WebViewConfiguration& configuration() { return configuration_; }
    const WebViewConfiguration& configuration() const { return configuration_; }

    // Not owned; it must outlive the view or be replaced (nullptr) first.
    WebNavigationDelegate* navigationDelegate() const { return navigationDelegate_; }
    void setNavigationDelegate(WebNavigationDelegate* delegate) { navigationDelegate_ = delegate; }

private:
    WebViewConfiguration configuration_;
    WebNavigationDelegate* navigationDelegate_ = nullptr;
};

} // namespace cvii::shell
