// The engine behind a web view: what loads pages, runs their scripts and hears what they post. The web view in
// front of it (WebView.h) keeps what a program sees: navigation ids, the delegate's calls, the superseding rule
// and the journal. An engine is made by its web context's engine factory, one for each web view, and lives no
// longer than that view.
//
// An engine reports to its client (the web view) on the main queue, never inside the engine call that caused the
// report. For the navigation it was given in load(), in this order: the policy question (engineDecidePolicy) →
// either engineDidCancel (refused: it ends without a report and loads nothing) or, on a transport failure,
// engineDidFail; otherwise engineDidCommit → the page's scripts, its inner frames (each asked for policy as a frame
// that is not the main frame) → engineDidFinish. After stop(id) an engine reports nothing more for `id`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/JsonFwd.h"
#include "common/Result.h"
#include "platform/http/HttpTypes.h"
#include "platform/http/Url.h"

namespace cvii::platform {

class WebContext;
struct WebViewConfiguration;

// A frame of a page: the main frame or an inner frame, and the address of the document it shows.
struct FrameInfo {
    bool isMainFrame = true;
    std::string url;
};

// Names one navigation in the delegate's callbacks; never 0.
using NavigationId = std::uint64_t;

enum class NavigationType {
    Other, // load(), loadHTMLString(), an inner frame
    ScriptNavigation, // location.assign/replace/href set by a page script
};

struct NavigationAction {
    HttpRequest request;
    std::optional<Url> url; // nullopt when the request's address is empty or not an address
    NavigationType type = NavigationType::Other;
    FrameInfo sourceFrame; // the frame that asked (for load(): the main frame as it is now)
    std::optional<FrameInfo> targetFrame; // the frame that would show the page
};

enum class NavigationActionPolicy {
    Cancel,
    Allow,
};

// The standard editing commands a page takes from the application's Edit menu: in the page's focused text field,
// or (Select All, Copy) the page's own selection.
enum class EditingCommand {
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
};

// Which editing commands the page would carry out now.
struct EditingAvailability {
    bool undo = false;
    bool redo = false;
    bool cut = false;
    bool copy = false;
    bool paste = false;
    bool selectAll = false;

    bool allows(EditingCommand command) const
    {
        switch (command) {
        case EditingCommand::Undo:
            return undo;
        case EditingCommand::Redo:
            return redo;
        case EditingCommand::Cut:
            return cut;
        case EditingCommand::Copy:
            return copy;
        case EditingCommand::Paste:
            return paste;
        case EditingCommand::SelectAll:
            return selectAll;
        }
        return false;
    }
    friend bool operator==(const EditingAvailability&, const EditingAvailability&) = default;
};

// What an engine tells the web view in front of it. Main thread only.
class WebEngineClient {
public:
    WebEngineClient() = default;
    WebEngineClient(const WebEngineClient&) = default;
    WebEngineClient& operator=(const WebEngineClient&) = default;
    virtual ~WebEngineClient() = default;

    // Where a navigation of any frame may go. `decision` must be called exactly once, now or later; a second call
    // changes nothing.
    virtual void engineDecidePolicy(
        const NavigationAction& action, std::function<void(NavigationActionPolicy)> decision) = 0;
    // The page (a script, a link) asks its main frame to go to `request`: the view makes it a navigation of its
    // own, which the engine is then given through load().
    virtual void engineRequestsNavigation(HttpRequest request, NavigationType type) = 0;
    // The main frame started a navigation of the page's own that the policy allowed (an engine that cannot tell
    // the main frame's navigations from inner frames' before they start): the view ends its load in progress as
    // superseded and gives this one an id, which the engine's reports for it then name.
    virtual NavigationId engineStartedNavigation() = 0;
    virtual void engineDidCancel(NavigationId navigation) = 0;
    // `url` is the answering address; `title` the page's title as far as it is known.
    virtual void engineDidCommit(NavigationId navigation, std::string url, std::string title) = 0;
    virtual void engineDidFinish(NavigationId navigation) = 0;
    // Errors: domain kUrlErrorDomain with the codes of HttpTypes.h.
    virtual void engineDidFail(NavigationId navigation, const Error& error) = 0;
    // The committed page's title or address changed after its commit.
    virtual void engineTitleChanged(std::string title) = 0;
    virtual void engineUrlChanged(std::string url) = 0;
    // A script of `frame` posted `body` to the handler registered under `name`.
    virtual void engineReceivedMessage(std::string name, JsonValue body, FrameInfo frame) = 0;
    // The page's content process ended (killed, crashed or ended on request); the page no longer runs.
    virtual void engineContentProcessDidTerminate() = 0;
    // The page took the keyboard focus (a person clicked into it or tabbed to it) or gave it up. Only engines that
    // draw on a display take the focus.
    virtual void engineFocusChanged(bool /*focused*/) {}
    // What the page's editing would carry out changed; nothing until the page takes the focus.
    virtual void engineEditingChanged(EditingAvailability /*available*/) {}
};

class WebEngine {
public:
    using ScriptCompletion = std::function<void(Result<std::optional<Json>>)>;

    WebEngine() = default;
    WebEngine(const WebEngine&) = delete;
    WebEngine& operator=(const WebEngine&) = delete;
    virtual ~WebEngine() = default;

    // Starts navigation `navigation` of the main frame: `request` (GET, with the data store's cookies), or with
    // `html`, that page as if it had been loaded from request.url. The engine was stopped for the navigation
    // before it, if any.
    virtual void load(
        NavigationId navigation, HttpRequest request, std::optional<std::string> html, NavigationType type) = 0;
    // Stops `navigation` when it is the one in progress; nothing is reported for it afterwards.
    virtual void stop(NavigationId navigation) = 0;
    // Runs `script` in the main frame's page after everything queued before it; the result (nullopt for undefined)
    // or the script's error goes to `completion` on the main queue. Before any commit it runs in an empty page.
    virtual void evaluate(std::string script, ScriptCompletion completion) = 0;
    // Ends the page's content process; engineContentProcessDidTerminate follows.
    virtual void terminateContentProcess() = 0;
    // Carries out `command` in the page as its Edit menu item would. An engine without a display (no focus, no
    // text input: the headless and unavailable engines) never reports a command as available and does nothing.
    virtual void performEditing(EditingCommand /*command*/) {}
};

// What an engine is made from: the view's context and configuration (both outlive the engine) and its client.
struct WebEngineSetup {
    WebContext& context;
    WebViewConfiguration& configuration;
    WebEngineClient& client;
};

// Makes the engine of one web view. Main thread.
using WebEngineFactory = std::function<std::unique_ptr<WebEngine>(const WebEngineSetup& setup)>;

} // namespace cvii::platform
