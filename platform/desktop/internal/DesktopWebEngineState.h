// The WebKit engine's state and its reactions to the engine's signals, inside the desktop facility only.
//
// Every report to the client goes through the main queue, in the order the engine's signals came; a report is
// checked against the navigation in progress when it runs, so nothing of a stopped or superseded navigation reaches
// the view.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <webkit/webkit.h>

#include "common/Json.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/desktop/internal/DesktopWebEngine.h"
#include "platform/glib/GObjectRef.h"
#include "platform/web/WebView.h"

namespace cvii::platform {

// A string GTK or WebKit hands over, which may be null: empty then.
inline std::string textOf(const char* value)
{
    return value != nullptr ? value : "";
}

struct DesktopWebEngine::State {
    static constexpr const char* kBlankPage = "about:blank";
    enum class Phase {
        Asking, // the policy question for the view's load
        StoringCookies, // allowed; the data store's cookies are going into the engine
        Issued, // the engine was asked to load
        Started, // the engine's provisional load began
        Committed, // the page is the one shown
    };
    struct Current {
        NavigationId id = 0;
        HttpRequest request;
        std::optional<std::string> html;
        NavigationType type = NavigationType::Other;
        Phase phase = Phase::Asking;
    };

    explicit State(const WebEngineSetup& setup)
        : context(setup.context)
        , configuration(setup.configuration)
        , client(setup.client)
    {
    }

    WebContext& context;
    WebViewConfiguration& configuration;
    WebEngineClient& client;
    GObjectRef<WebKitWebView> ownView; // the page's view, held for the engine's life
    GObjectRef<WebKitUserContentManager> ownContent; // its content manager
    WebKitWebView* view = nullptr; // ownView's
    WebKitUserContentManager* content = nullptr; // ownContent's
    std::optional<Current> current;
    std::optional<std::string> committedUrl;
    bool awaitingOwnDecision = false; // the engine's next navigation decision is for the load the view issued
    // The engine's blank first page, loaded when the engine is made so that its web process starts while the first
    // navigation is asked about and its cookies go in; no load of the view's is issued before it has ended, so none
    // of its reports can be taken for one of the view's.
    bool warmingUp = false;
    std::function<void()> afterWarmUp; // the issue of the view's load that waits for the blank page's end
    bool adopting = false; // the view is giving a navigation the engine started an id
    // The view's policy allowed a navigation the page asked for since the view's last load or stop: the next start
    // the engine reports that is not the view's own load is that navigation.
    bool pageNavigationAllowed = false;
    // The addresses of the view's last few loads that were stopped (or replaced, or timed out) after the engine was
    // asked to load them, newest last: the engine may report their cancellation late.
    std::vector<std::string> abandoned;
    std::optional<TimerId> timeout;
    std::uint64_t epoch = 0; // counts the view's stops and loads that reached the engine
    GtkEventController* focus = nullptr; // follows the keyboard focus into and out of the page's widget
    bool focused = false; // the page's widget (or a widget inside it) has the keyboard focus
    LifetimeToken lifetime;

    bool isCurrent(NavigationId navigation, Phase phase) const
    {
        return current && current->id == navigation && current->phase == phase;
    }
    // Runs `task` on the main queue while the engine lives.
    void post(std::function<void(State&)> task)
    {
        context.mainQueue().post(
            [watch = lifetime.watch(), this, task = std::move(task)] {
                if (watch) {
                    task(*this);
                }
            },
            kCommonModes);
    }
    // A decision handler that acts on the first answer only, while the engine lives.
    std::function<void(NavigationActionPolicy)> once(std::function<void(State&, NavigationActionPolicy)> then)
    {
        return [watch = lifetime.watch(), this, asked = std::make_shared<bool>(false), then = std::move(then)](
                   NavigationActionPolicy policy) {
            if (!std::exchange(*asked, true) && watch) {
                then(*this, policy);
            }
        };
    }

    void decided(NavigationId navigation, NavigationActionPolicy policy);
    void storeCookies(std::function<void()> done);
    void warmUp();
    // Runs `then` once the blank first page has ended (at once when it has); a later call replaces an earlier one.
    void whenWarm(std::function<void()> then);
    void warmUpEnded();
    void issue();
    void updateBridge();
    void armTimeout(NavigationId navigation, std::chrono::seconds limit);
    void disarmTimeout();

    // The engine's signals. Each handler takes what the signal says at once and posts the reaction, which runs
    // only when no stop or new load of the view's came between (`epoch`).
    void connectSignals();
    void policyAsked(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void askForeign(WebKitPolicyDecision* decision, bool newWindow);
    void loadChanged(WebKitLoadEvent event, const std::string& uri, const std::string& title);
    void loadStarted(const std::string& uri);
    void loadFailed(const Error& error, const std::string& failingUri);
    // The view's load in progress, which the engine was asked to load, is given up: nothing more of it is reported,
    // and the engine is told to stop unless it replaced that load itself.
    enum class EngineLoad {
        Stop,
        Replaced
    };
    void abandonIssued(EngineLoad engineLoad);
    void uriChanged(const std::string& uri);
    void processTerminated();
    // Runs `reaction` on the main queue unless the engine was stopped or given a new load in between.
    void react(std::function<void(State&)> reaction);

    // Editing (DesktopWebEditing.cpp): the page's focus and what its editor would carry out go to the view.
    void connectEditing();
    void disconnectEditing();
    void focusChanged(bool focusedNow);
    void editorChanged();
    EditingAvailability editingAvailability() const;

    static Result<std::optional<Json>> evaluationResult(JSCValue* value, const GError* error);
};

} // namespace cvii::platform
