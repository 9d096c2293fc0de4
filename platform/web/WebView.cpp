/*
 * Keeps one navigation in progress and stands between the program, the engine and the navigation
 * delegate. Loads asked for by the program or the page pass through begin() or supersede(), which
 * drop the old navigation and give out the next id. The engine's reports come back through the
 * engine...() callbacks; those that carry a navigation id are ignored unless it matches loading_,
 * so late news of a replaced load changes nothing. State is updated before the delegate is called,
 * because the delegate may start another load from inside its callback. Page messages go to
 * handlers by name, and editing actions go to the engine.
 */
#include "platform/web/WebView.h"

#include <optional>
#include <string_view>
#include <utility>

#include "common/Json.h"
#include "platform/core/MainThread.h"
#include "platform/ui/UiWindow.h"
#include "platform/web/HeadlessWebEngine.h"

namespace cvii::platform {

namespace {

// Built by stopLoading() itself, since a stopped navigation is no longer current and an engine
// report about it would be dropped.
Error cancelledError()
{
    return Error{std::string(kUrlErrorDomain), kUrlErrorCancelled, "The load was stopped."};
}

} // namespace

// Default delegate behaviour: every navigation allowed, every report ignored.
void WebNavigationDelegate::webViewDecidePolicy(
    WebView&, const NavigationAction&, std::function<void(NavigationActionPolicy)> decisionHandler)
{
    decisionHandler(NavigationActionPolicy::Allow);
}
void WebNavigationDelegate::webViewDidCommit(WebView&, NavigationId) {}
void WebNavigationDelegate::webViewDidFinish(WebView&, NavigationId) {}
void WebNavigationDelegate::webViewDidFail(WebView&, NavigationId, const Error&) {}
void WebNavigationDelegate::webViewDidFailProvisionalNavigation(WebView&, NavigationId, const Error&) {}
void WebNavigationDelegate::webViewWebContentProcessDidTerminate(WebView&) {}

bool UserContentController::addScriptMessageHandler(ScriptMessageHandler& handler, std::string name)
{
    if (name.empty()) {
        return false;
    }
    // emplace leaves an existing entry alone, so a second registration under the same name returns
    // false and the first handler stays.
    return handlers_.emplace(std::move(name), &handler).second;
}

void UserContentController::removeScriptMessageHandler(std::string_view name)
{
    // The map's std::less<> lets a string_view be looked up without building a std::string;
    // erasing by iterator avoids a second search.
    if (const auto found = handlers_.find(name); found != handlers_.end()) {
        handlers_.erase(found);
    }
}

ScriptMessageHandler* UserContentController::handler(std::string_view name) const
{
    const auto found = handlers_.find(name);
    return found == handlers_.end() ? nullptr : found->second;
}

std::vector<std::string> UserContentController::handlerNames() const
{
    std::vector<std::string> names;
    names.reserve(handlers_.size());
    for (const auto& entry : handlers_) {
        names.push_back(entry.first);
    }
    return names;
}

// An empty std::function tests false, and that is how a missing factory is told apart and replaced
// by the headless engine's.
WebContext::WebContext(
    MainQueue& mainQueue, WorkerPool& workers, UiJournal* journal, Log* log, WebEngineFactory engineFactory)
    : mainQueue_(mainQueue)
    , workers_(workers)
    , journal_(journal)
    , log_(log)
    , defaultDataStore_(std::make_shared<WebsiteDataStore>(mainQueue))
    , sharedSession_(workers, mainQueue)
    , engineFactory_(engineFactory ? std::move(engineFactory) : WebEngineFactory(&HeadlessWebEngine::make))
{
}

WebView::WebView(WebContext& context, WebViewConfiguration configuration)
    : context_(context)
    , configuration_(std::move(configuration))
{
    if (!configuration_.websiteDataStore) {
        configuration_.websiteDataStore = context_.defaultDataStore();
    }
    // Made last, once the data store is filled in, because the factory receives the configuration
    // and this view as its client. No shared_ptr owns the view yet, so weak_from_this() is still
    // empty during this call.
    engine_ = context_.engineFactory()(WebEngineSetup{context_, configuration_, *this});
}

WebView::~WebView()
{
    // The engine goes while the view's members and overrides still exist. reset() clears the
    // pointer before deleting, so engine_ is already null for anything the engine's destructor
    // calls back.
    engine_.reset();
}

NavigationId WebView::load(HttpRequest request)
{
    return begin(std::move(request), std::nullopt, NavigationType::Other);
}

NavigationId WebView::loadHTMLString(std::string html, std::string baseUrl)
{
    HttpRequest request;
    request.url = std::move(baseUrl);
    return begin(std::move(request), std::move(html), NavigationType::Other);
}

void WebView::stopLoading()
{
    CVII_ASSERT_MAIN_THREAD();
    if (!loading_) {
        return;
    }
    // Cleared before the engine is told, so a report the engine makes from inside stop() fails
    // isCurrent() and the delegate hears of the failure once, from the task below.
    const Navigation stopped = *std::exchange(loading_, std::nullopt);
    engine_->stop(stopped.id);
    context_.mainQueue().post(
        [watch = lifetime_.watch(), this, stopped] {
            // The watch is tested first because the view may have been destroyed before this task
            // runs, and then no member may be read. The delegate is looked up now, so one set
            // after the stop receives the report.
            if (watch && navigationDelegate_) {
                if (stopped.committed) {
                    navigationDelegate_->webViewDidFail(*this, stopped.id, cancelledError());
                } else {
                    navigationDelegate_->webViewDidFailProvisionalNavigation(*this, stopped.id, cancelledError());
                }
            }
        },
        kCommonModes);
}

NavigationId WebView::begin(HttpRequest request, std::optional<std::string> html, NavigationType type)
{
    CVII_ASSERT_MAIN_THREAD();
    // The id must be in progress before the engine sees it, otherwise a report made during load()
    // would be discarded as stale.
    const NavigationId id = supersede();
    engine_->load(id, std::move(request), std::move(html), type);
    return id;
}

NavigationId WebView::supersede()
{
    stopLoading();
    // Ids start at 1 and rise. If load 1 is running when load 2 begins, the failure of 1 is
    // posted, loading_ becomes {2, false}, and a late engineDidFinish(1) is ignored.
    const NavigationId id = ++lastNavigation_;
    loading_ = Navigation{id, false};
    return id;
}

void WebView::evaluateJavaScript(std::string script, ScriptCompletion completion)
{
    CVII_ASSERT_MAIN_THREAD();
    // Recorded before evaluation, while script still holds its text; the call below moves it away.
    if (UiJournal* journal = context_.journal()) {
        journal->record(ui_event::kScript, OrderedJson{{"url", url_.value_or("")}, {"script", script}});
    }
    engine_->evaluate(std::move(script), std::move(completion));
}

void WebView::terminateWebContentProcess()
{
    CVII_ASSERT_MAIN_THREAD();
    // Does not use stopLoading(), which would post a -999 failure; here the load has to end
    // without one.
    if (loading_) {
        engine_->stop(loading_->id);
        loading_.reset();
    }
    engine_->terminateContentProcess();
}

void WebView::engineDecidePolicy(const NavigationAction& action, std::function<void(NavigationActionPolicy)> decision)
{
    if (navigationDelegate_) {
        navigationDelegate_->webViewDecidePolicy(*this, action, std::move(decision));
    } else {
        decision(NavigationActionPolicy::Allow);
    }
}

void WebView::engineRequestsNavigation(HttpRequest request, NavigationType type)
{
    // Going through begin() means a navigation started by the page supersedes the current load
    // just as load() does.
    begin(std::move(request), std::nullopt, type);
}

NavigationId WebView::engineStartedNavigation()
{
    // The engine has already begun this one, so it gets an id but no load() call. The engine must
    // expect stop() for the previous navigation from inside this callback.
    return supersede();
}

void WebView::engineDidCancel(NavigationId navigation)
{
    if (isCurrent(navigation)) {
        loading_.reset(); // a refused navigation ends without a report
    }
}

void WebView::engineDidCommit(NavigationId navigation, std::string url, std::string title)
{
    if (!isCurrent(navigation)) {
        return;
    }
    // Set before the delegate runs: if it stops or replaces the load from webViewDidCommit, the
    // failure is then reported by webViewDidFail and not as provisional.
    loading_->committed = true;
    url_ = std::move(url);
    title_ = std::move(title);
    if (navigationDelegate_) {
        navigationDelegate_->webViewDidCommit(*this, navigation);
    }
}

void WebView::engineDidFinish(NavigationId navigation)
{
    if (!isCurrent(navigation)) {
        return;
    }
    // Reset first, so isLoading() is false inside the callback and a load the delegate starts
    // there is not wiped out afterwards.
    loading_.reset();
    if (navigationDelegate_) {
        navigationDelegate_->webViewDidFinish(*this, navigation);
    }
}

void WebView::engineDidFail(NavigationId navigation, const Error& error)
{
    if (!isCurrent(navigation)) {
        return;
    }
    // Read before the reset destroys it; it selects which of the two failure callbacks is used.
    const bool committed = loading_->committed;
    loading_.reset();
    if (!navigationDelegate_) {
        return;
    }
    if (committed) {
        navigationDelegate_->webViewDidFail(*this, navigation, error);
    } else {
        navigationDelegate_->webViewDidFailProvisionalNavigation(*this, navigation, error);
    }
}

void WebView::engineTitleChanged(std::string title)
{
    title_ = std::move(title);
}

void WebView::engineUrlChanged(std::string url)
{
    url_ = std::move(url);
}

void WebView::engineReceivedMessage(std::string name, JsonValue body, FrameInfo frame)
{
    // Looked up before name is moved into the message. A message for a name with no handler is
    // dropped.
    ScriptMessageHandler* handler = configuration_.userContentController.handler(name);
    if (handler) {
        const ScriptMessage message{std::move(name), std::move(body), std::move(frame), weak_from_this()};
        handler->userContentController(configuration_.userContentController, message);
    }
}

void WebView::engineContentProcessDidTerminate()
{
    if (navigationDelegate_) {
        navigationDelegate_->webViewWebContentProcessDidTerminate(*this);
    }
}

namespace {

// Matches the whole selector including its colon: "copy:" gives Copy, while "copy" gives nullopt
// and is left to View.
std::optional<EditingCommand> editingCommandFor(std::string_view action)
{
    static constexpr std::pair<std::string_view, EditingCommand> kActions[] = {
        {"undo:", EditingCommand::Undo},
        {"redo:", EditingCommand::Redo},
        {"cut:", EditingCommand::Cut},
        {"copy:", EditingCommand::Copy},
        {"paste:", EditingCommand::Paste},
        {"selectAll:", EditingCommand::SelectAll},
    };
    for (const auto& [name, command] : kActions) {
        if (name == action) {
            return command;
        }
    }
    return std::nullopt;
}

} // namespace

bool WebView::respondsTo(std::string_view action) const
{
    const auto command = editingCommandFor(action);
    return command ? editing_.allows(*command) : View::respondsTo(action);
}

void WebView::perform(std::string_view action, const ActionSender& sender)
{
    if (const auto command = editingCommandFor(action)) {
        if (editing_.allows(*command)) {
            engine_->performEditing(*command);
        }
        // An editing action that is not allowed at present ends here and is not handed to
        // View::perform().
        return;
    }
    View::perform(action, sender);
}

void WebView::engineFocusChanged(bool focused)
{
    Window* owner = window();
    if (owner == nullptr) {
        return;
    }
    if (focused) {
        // Focus gained claims the window's first responder. On loss it is cleared only while this
        // view still holds it, so a responder that has already taken over keeps its place.
        owner->makeFirstResponder(this);
    } else if (owner->firstResponder() == this) {
        owner->makeFirstResponder(nullptr);
    }
}

void WebView::engineEditingChanged(EditingAvailability available)
{
    // Kept so that respondsTo() and perform() can answer at once without asking the engine.
    editing_ = available;
}

} // namespace cvii::platform
