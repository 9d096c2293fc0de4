// The WebKit engine's reactions to its engine's signals: policy questions, load progress and failures, title and
// address changes, the web process's end and the bridge's messages.
#include <algorithm>
#include <string>
#include <utility>

#include <webkit/webkit.h>

#include "platform/desktop/internal/DesktopWebBridge.h"
#include "platform/desktop/internal/DesktopWebEngineState.h"
#include "platform/glib/GObjectRef.h"

namespace cvii::platform {

namespace {

using State = DesktopWebEngine::State;
using Phase = State::Phase;

// Whether the engine's address `seen` is the address `asked` (which the engine may have put in its normal form).
bool sameAddress(const std::string& seen, const std::string& asked)
{
    if (seen == asked) {
        return true;
    }
    const auto a = parseUrl(seen);
    const auto b = parseUrl(asked);
    return a && b && a->text == b->text;
}

// A policy decision held until the view's policy answers; one never answered is refused.
struct HeldDecision {
    explicit HeldDecision(WebKitPolicyDecision* held)
        : owned(GObjectRef<WebKitPolicyDecision>::share(held))
        , decision(held)
    {
    }
    HeldDecision(const HeldDecision&) = delete;
    HeldDecision& operator=(const HeldDecision&) = delete;
    ~HeldDecision()
    {
        if (!answered) {
            webkit_policy_decision_ignore(decision);
        }
    }
    void answer(bool use)
    {
        answered = true;
        if (use) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
    }

    GObjectRef<WebKitPolicyDecision> owned;
    WebKitPolicyDecision* decision; // owned's
    bool answered = false;
};

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    static_cast<State*>(data)->policyAsked(decision, type);
    return TRUE;
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    static_cast<State*>(data)->loadChanged(
        event, textOf(webkit_web_view_get_uri(view)), textOf(webkit_web_view_get_title(view)));
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* failingUri, GError* error, gpointer data)
{
    static_cast<State*>(data)->loadFailed(desktopLoadError(*error), textOf(failingUri));
    return TRUE; // no error page: the view's delegate decides what a person sees
}

void onTitle(WebKitWebView* view, GParamSpec*, gpointer data)
{
    auto& state = *static_cast<State*>(data);
    if (state.warmingUp) {
        return; // the blank first page's
    }
    state.react(
        [title = textOf(webkit_web_view_get_title(view))](State& later) { later.client.engineTitleChanged(title); });
}

void onUri(WebKitWebView* view, GParamSpec*, gpointer data)
{
    static_cast<State*>(data)->uriChanged(textOf(webkit_web_view_get_uri(view)));
}

void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    static_cast<State*>(data)->processTerminated();
}

void onMessage(WebKitUserContentManager*, JSCValue* value, gpointer data)
{
    if (!jsc_value_is_string(value)) {
        return;
    }
    char* raw = jsc_value_to_string(value);
    auto posted = desktop_bridge::parsePosted(textOf(raw));
    g_free(raw);
    if (!posted) {
        return;
    }
    auto& state = *static_cast<State*>(data);
    state.post([posted = std::move(*posted)](State& later) mutable {
        later.client.engineReceivedMessage(
            std::move(posted.name), std::move(posted.body), FrameInfo{true, later.committedUrl.value_or("")});
    });
}

} // namespace

void State::connectSignals()
{
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view, "notify::title", G_CALLBACK(onTitle), this);
    g_signal_connect(view, "notify::uri", G_CALLBACK(onUri), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onTerminated), this);
    const std::string message = std::string("script-message-received::") + desktop_bridge::kHandler;
    g_signal_connect(content, message.c_str(), G_CALLBACK(onMessage), this);
}

void State::react(std::function<void(State&)> reaction)
{
    post([epochThen = epoch, reaction = std::move(reaction)](State& later) {
        if (later.epoch == epochThen) {
            reaction(later);
        }
    });
}

void State::policyAsked(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // What the engine cannot show is not downloaded either.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const std::string uri = textOf(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && warmingUp && uri == kBlankPage) {
        webkit_policy_decision_use(decision); // the engine's blank first page
        return;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && awaitingOwnDecision && current &&
        !webkit_navigation_action_is_redirect(action) && sameAddress(uri, current->request.url)) {
        awaitingOwnDecision = false; // the view's own load: its policy was asked before it was issued
        webkit_policy_decision_use(decision);
        return;
    }
    askForeign(decision, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
}

void State::askForeign(WebKitPolicyDecision* decision, bool newWindow)
{
    WebKitNavigationAction* webAction =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = textOf(webkit_uri_request_get_uri(webkit_navigation_action_get_request(webAction)));
    NavigationAction action;
    action.request.url = uri;
    action.url = parseUrl(uri);
    const bool scripted = webkit_navigation_action_get_navigation_type(webAction) == WEBKIT_NAVIGATION_TYPE_OTHER;
    action.type = scripted && !newWindow ? NavigationType::ScriptNavigation : NavigationType::Other;
    action.sourceFrame = FrameInfo{true, committedUrl.value_or("")};
    // A redirect of the view's load is the main frame's; of any other navigation the frame is not known.
    if (webkit_navigation_action_is_redirect(webAction) && current && current->phase >= Phase::Issued) {
        action.targetFrame = FrameInfo{true, uri};
    }
    auto held = std::make_shared<HeldDecision>(decision);
    post([action = std::move(action), held, newWindow](State& later) {
        later.client.engineDecidePolicy(
            action, later.once([held, newWindow](State& now, NavigationActionPolicy policy) {
                // A new window is never opened: the policy only hears of it (a link for the workspace, say).
                const bool use = policy == NavigationActionPolicy::Allow && !newWindow;
                now.pageNavigationAllowed = now.pageNavigationAllowed || use;
                held->answer(use);
            }));
    });
}

void State::loadChanged(WebKitLoadEvent event, const std::string& uri, const std::string& title)
{
    if (warmingUp) {
        // No load of the view's was issued yet: this is the blank first page's.
        if (event == WEBKIT_LOAD_FINISHED) {
            warmUpEnded();
        }
        return;
    }
    react([event, uri, title](State& later) {
        auto& now = later.current;
        if (event == WEBKIT_LOAD_STARTED) {
            later.loadStarted(uri);
        } else if (
            event == WEBKIT_LOAD_COMMITTED && now && now->phase >= Phase::Issued && now->phase != Phase::Committed) {
            now->phase = Phase::Committed;
            later.disarmTimeout();
            later.committedUrl = uri;
            later.client.engineDidCommit(now->id, uri, title);
        } else if (event == WEBKIT_LOAD_FINISHED && now && now->phase == Phase::Committed) {
            const NavigationId id = now->id;
            now.reset();
            later.client.engineTitleChanged(title);
            later.client.engineDidFinish(id);
        }
    });
}

// The engine's start of a provisional load: the view's own load, a navigation the page asked for and the policy
// allowed, or neither. The engine reports the start of a load the view stopped or replaced when its web process had
// begun that load before the stop reached it: such a start (and the cancellation that follows it) belongs to no
// navigation of the view's.
void State::loadStarted(const std::string& uri)
{
    if (current && current->phase == Phase::Issued) {
        current->phase = Phase::Started;
        return;
    }
    if (!std::exchange(pageNavigationAllowed, false)) {
        return;
    }
    // The page went elsewhere by itself and the policy allowed it: a navigation of the view's from now on.
    adopting = true;
    const NavigationId id = client.engineStartedNavigation();
    adopting = false;
    HttpRequest request;
    request.url = uri;
    current = Current{id, std::move(request), std::nullopt, NavigationType::ScriptNavigation, Phase::Started};
}

// A cancellation is the end of a load the view gave up rather than of the one in progress while the engine has not
// reported the start of this one yet, or when it names the address of a load given up and not this one's (the
// engine may report it after the new load's start).
void State::loadFailed(const Error& error, const std::string& failingUri)
{
    if (warmingUp) {
        warmUpEnded(); // the blank first page's end; a load of the view's is issued only after it
        return;
    }
    react([error, failingUri](State& later) {
        auto& now = later.current;
        if (!now || now->phase < Phase::Issued) {
            return;
        }
        const auto givenUp = [&later](const std::string& address) {
            return std::any_of(later.abandoned.begin(), later.abandoned.end(), [&address](const std::string& url) {
                return sameAddress(address, url);
            });
        };
        if (error.code == kUrlErrorCancelled &&
            (now->phase == Phase::Issued || (!sameAddress(failingUri, now->request.url) && givenUp(failingUri)))) {
            return; // the end of a load this one replaced
        }
        const NavigationId id = now->id;
        now.reset();
        later.disarmTimeout();
        later.client.engineDidFail(id, error);
    });
}

void State::uriChanged(const std::string& uri)
{
    react([uri](State& later) {
        const bool settled = !later.current || later.current->phase == Phase::Committed;
        if (settled && later.committedUrl && !uri.empty() && uri != *later.committedUrl) {
            later.committedUrl = uri; // the page changed its own address (a fragment, the history API)
            later.client.engineUrlChanged(uri);
        }
    });
}

void State::processTerminated()
{
    post([](State& later) {
        later.current.reset();
        later.disarmTimeout();
        later.client.engineContentProcessDidTerminate();
    });
    warmUpEnded(); // after the report, which ends a navigation waiting for the blank page: nothing is issued
}

void State::armTimeout(NavigationId navigation, std::chrono::seconds limit)
{
    disarmTimeout();
    if (limit.count() <= 0) {
        return;
    }
    timeout = context.mainQueue().addTimer(
        limit, TimerRepeat::Once, kCommonModes, [watch = lifetime.watch(), this, navigation] {
            if (!watch) {
                return;
            }
            timeout.reset();
            if (!current || current->id != navigation || current->phase == Phase::Committed) {
                return;
            }
            abandonIssued(EngineLoad::Stop);
            client.engineDidFail(
                navigation, Error{std::string(kUrlErrorDomain), kUrlErrorTimedOut, "The page did not answer in time."});
        });
}

void State::abandonIssued(EngineLoad engineLoad)
{
    constexpr std::size_t kKept = 4; // the engine reports an abandoned load's end soon after the stop
    if (abandoned.size() == kKept) {
        abandoned.erase(abandoned.begin());
    }
    abandoned.push_back(current->request.url);
    current.reset();
    disarmTimeout();
    if (engineLoad == EngineLoad::Stop) {
        ++epoch;
        pageNavigationAllowed = false;
        webkit_web_view_stop_loading(view);
    }
}

void State::disarmTimeout()
{
    if (timeout) {
        context.mainQueue().cancelTimer(*timeout);
        timeout.reset();
    }
}

void State::updateBridge()
{
    webkit_user_content_manager_remove_all_scripts(content);
    const std::string page = desktop_bridge::pageScript(configuration.userContentController.handlerNames());
    WebKitUserScript* pageScript = webkit_user_script_new(
        page.c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr,
        nullptr);
    webkit_user_content_manager_add_script(content, pageScript);
    webkit_user_script_unref(pageScript);
    const std::string listener = desktop_bridge::listenerScript();
    WebKitUserScript* listenerScript = webkit_user_script_new_for_world(
        listener.c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        desktop_bridge::kWorld,
        nullptr,
        nullptr);
    webkit_user_content_manager_add_script(content, listenerScript);
    webkit_user_script_unref(listenerScript);
}

} // namespace cvii::platform
