/*
 * Drives one WebKitWebView, taking each navigation from the client's policy decision through
 * storing cookies to the load itself. Steps that finish later check that their navigation is still
 * current and in the expected phase, so a newer load or a stop makes the older one lapse. A blank
 * page loaded at construction starts the web process, and a navigation that is ready sooner waits
 * for it. Script evaluation runs beside this and turns WebKit's values into JSON or an error.
 */
#include "platform/desktop/internal/DesktopWebEngine.h"

#include <utility>

#include <webkit/webkit.h>

#include "common/Json.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainThread.h"
#include "platform/desktop/internal/DesktopViewDrawing.h"
#include "platform/desktop/internal/DesktopWebBridge.h"
#include "platform/desktop/internal/DesktopWebEngineState.h"
#include "platform/desktop/internal/DesktopWebShared.h"
#include "platform/glib/GObjectRef.h"
#include "platform/web/ScriptContext.h"
#include "platform/web/WebView.h"

namespace cvii::platform {

namespace {

using Phase = DesktopWebEngine::State::Phase;

// An asynchronous WebKit call's completion as a C++ function.
using AsyncDone = std::function<void(GObject* source, GAsyncResult* result)>;

// The pointer goes along as a call's user data and must reach asyncFinished exactly once, since
// that is where it is deleted.
void* asyncData(AsyncDone done)
{
    return new AsyncDone(std::move(done)); // NOLINT(cppcoreguidelines-owning-memory): freed by asyncFinished
}

void asyncFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    // Ownership is taken before the call, so the function's captures last through it and are freed
    // right after.
    const std::unique_ptr<AsyncDone> done(static_cast<AsyncDone*>(data));
    (*done)(source, result);
}

// The caller owns the returned cookie and frees it with soup_cookie_free.
SoupCookie* soupCookie(const HttpCookie& cookie)
{
    // To libsoup, -1 means a cookie for the session. A maximum age wins over an expiry date: with
    // an age of 3600 and a date both given, the date is not applied below.
    const int maxAge = cookie.maxAge ? static_cast<int>(cookie.maxAge->count()) : -1;
    SoupCookie* made =
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), maxAge);
    if (cookie.expires && !cookie.maxAge) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(cookie.expires->time_since_epoch()).count();
        GDateTime* expires = g_date_time_new_from_unix_utc(seconds);
        soup_cookie_set_expires(made, expires);
        g_date_time_unref(expires);
    }
    soup_cookie_set_http_only(made, cookie.httpOnly ? TRUE : FALSE);
    soup_cookie_set_secure(made, cookie.secure ? TRUE : FALSE);
    SoupSameSitePolicy policy = SOUP_SAME_SITE_POLICY_NONE;
    if (cookie.sameSite == "Strict") {
        policy = SOUP_SAME_SITE_POLICY_STRICT;
    } else if (cookie.sameSite == "Lax") {
        policy = SOUP_SAME_SITE_POLICY_LAX;
    }
    soup_cookie_set_same_site_policy(made, policy);
    return made;
}

WebKitURIRequest* pageRequest(const HttpRequest& request)
{
    WebKitURIRequest* made = webkit_uri_request_new(request.url.c_str());
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(made);
    for (const auto& header : request.headers) {
        // A Cookie header, in whatever letter case, is left out: cookies reach WebKit through its
        // cookie manager in storeCookies. The header list can be null, as for a URL that is not
        // HTTP.
        if (headers != nullptr && g_ascii_strcasecmp(header.name.c_str(), "Cookie") != 0) {
            // Replacing means that a name given twice keeps its last value.
            soup_message_headers_replace(headers, header.name.c_str(), header.value.c_str());
        }
    }
    return made;
}

} // namespace

DesktopWebEngine::DesktopWebEngine(const WebEngineSetup& setup, DesktopWebEngines::State& shared)
    : state_(std::make_unique<State>(setup))
{
    State& s = *state_;
    s.ownContent = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    s.content = s.ownContent.get();
    // The handler is registered in the bridge's own script world, so the page's scripts do not
    // find it in theirs.
    webkit_user_content_manager_register_script_message_handler(
        s.content, desktop_bridge::kHandler, desktop_bridge::kWorld);
    // WebKit accepts the context, the session and the content manager only while the view is
    // constructed, so they cannot be set afterwards.
    s.ownView = GObjectRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW,
        "web-context",
        shared.webContext,
        "network-session",
        shared.sessionFor(s.configuration.websiteDataStore),
        "user-content-manager",
        s.content,
        nullptr)));
    s.view = s.ownView.get();
    WebKitSettings* settings = webkit_web_view_get_settings(s.view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The handlers are connected before warmUp starts a load, so that no signal of that load is
    // missed.
    s.connectSignals();
    s.connectEditing();
    s.warmUp();
}

DesktopWebEngine::~DesktopWebEngine()
{
    State& s = *state_;
    s.disarmTimeout();
    // The handlers hold a bare pointer to the state. They go before loading is stopped and the
    // process ended, as both can emit signals.
    g_signal_handlers_disconnect_by_data(s.view, &s);
    g_signal_handlers_disconnect_by_data(s.content, &s);
    s.disconnectEditing();
    webkit_web_view_stop_loading(s.view);
    // The engine would keep the page's web process for later pages; a view that goes takes its process along.
    webkit_web_view_terminate_web_process(s.view);
    // Out of any window it is in, so that the page and its web process end with the engine.
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(s.view)); parent != nullptr && GTK_IS_WINDOW(parent)) {
        gtk_window_set_child(GTK_WINDOW(parent), nullptr);
    } else if (parent != nullptr && isViewWidget(parent)) {
        viewWidgetSetContent(parent, nullptr); // a kit window's view widget (DesktopWebViewWidget.h)
    } else if (parent != nullptr) {
        gtk_widget_unparent(GTK_WIDGET(s.view));
    }
}

GtkWidget* DesktopWebEngine::widget() const
{
    return GTK_WIDGET(state_->view);
}

void DesktopWebEngine::load(
    NavigationId navigation, HttpRequest request, std::optional<std::string> html, NavigationType type)
{
    CVII_ASSERT_MAIN_THREAD();
    State& s = *state_;
    // This replaces any navigation under way; answers still due for the old one fail isCurrent
    // from here on.
    s.current = State::Current{navigation, std::move(request), std::move(html), type, Phase::Asking};
    NavigationAction action;
    action.request = s.current->request;
    action.url = parseUrl(action.request.url);
    action.type = type;
    action.sourceFrame = FrameInfo{true, s.committedUrl.value_or("")};
    action.targetFrame = FrameInfo{true, s.committedUrl.value_or("")};
    s.post([navigation, action = std::move(action)](State& state) {
        // Another load or a stop may have come between the post and this task, in which case the
        // client is not asked.
        if (!state.isCurrent(navigation, Phase::Asking)) {
            return;
        }
        state.client.engineDecidePolicy(action, state.once([navigation](State& later, NavigationActionPolicy policy) {
            later.decided(navigation, policy);
        }));
    });
}

void DesktopWebEngine::State::decided(NavigationId navigation, NavigationActionPolicy policy)
{
    if (!isCurrent(navigation, Phase::Asking)) {
        return;
    }
    if (policy == NavigationActionPolicy::Cancel) {
        current.reset();
        client.engineDidCancel(navigation); // nothing was asked of the engine: nothing loads
        return;
    }
    current->phase = Phase::StoringCookies;
    // The cookies go in before the load is issued, so that its first request can carry them. The
    // completion can come after the engine is gone, so the watch is tested before `this` is used.
    storeCookies([this, watch = lifetime.watch(), navigation] {
        if (!watch) {
            return;
        }
        whenWarm([this, navigation] {
            // Checked again, as the navigation may have been stopped or replaced while cookies
            // were stored or the process started.
            if (isCurrent(navigation, Phase::StoringCookies)) {
                issue();
            }
        });
    });
}

// The web process starts with the first load the engine is given, and takes as long as the network process does to
// start. A blank page (no request leaves the process) starts it while the view's first navigation is still asked
// about and its cookies go in; the navigation's page then loads in that process.
void DesktopWebEngine::State::warmUp()
{
    warmingUp = true;
    webkit_web_view_load_uri(view, kBlankPage);
}

// Runs `then` at once when the process is up. Otherwise one callback is kept, and a second call
// before the warm-up ends replaces it.
void DesktopWebEngine::State::whenWarm(std::function<void()> then)
{
    if (!warmingUp) {
        then();
        return;
    }
    afterWarmUp = std::move(then);
}

void DesktopWebEngine::State::warmUpEnded()
{
    // The exchange lets the first call through alone; later calls find the flag false and do
    // nothing.
    if (!std::exchange(warmingUp, false)) {
        return;
    }
    if (auto then = std::exchange(afterWarmUp, nullptr)) {
        // Posted, so that the waiting load does not start from inside the code that reported the
        // end of the warm-up.
        post([then = std::move(then)](State&) { then(); });
    }
}

void DesktopWebEngine::State::storeCookies(std::function<void()> done)
{
    const auto& cookies = configuration.websiteDataStore->httpCookieStore().cookies();
    // Counts the completions still due and is shared by them all; the last one runs `done`. With
    // three cookies it goes 3, 2, 1, 0, and `done` runs once, whatever order they finish in.
    auto remaining = std::make_shared<std::size_t>(cookies.size());
    // Without cookies no completion would come to run `done`. It is posted so that here, too, it
    // does not run inside this call.
    if (cookies.empty()) {
        post([done = std::move(done)](State&) { done(); });
        return;
    }
    WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(webkit_web_view_get_network_session(view));
    auto shared = std::make_shared<std::function<void()>>(std::move(done));
    for (const HttpCookie& cookie : cookies) {
        SoupCookie* made = soupCookie(cookie);
        webkit_cookie_manager_add_cookie(
            manager,
            made,
            nullptr,
            asyncFinished,
            asyncData([remaining, shared](GObject* source, GAsyncResult* result) {
                // A cookie the engine refuses is left out; the load goes on as the page would without it.
                static_cast<void>(
                    webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr));
                if (--*remaining == 0) {
                    (*shared)();
                }
            }));
        soup_cookie_free(made);
    }
}

void DesktopWebEngine::State::issue()
{
    // The state is brought up to date before WebKit is given the load, so that handlers which run
    // during that call find this navigation issued.
    current->phase = Phase::Issued;
    ++epoch;
    pageNavigationAllowed = false; // the engine gives up what the page had asked for in favour of this load
    updateBridge();
    awaitingOwnDecision = true;
    armTimeout(current->id, current->request.timeout);
    if (current->html) {
        // The page's text is moved out and freed on return, while the optional stays set. The
        // request's URL becomes the base for the page's relative links.
        const std::string html = std::exchange(*current->html, {});
        webkit_web_view_load_html(view, html.c_str(), current->request.url.c_str());
        return;
    }
    const auto request = GObjectRef<WebKitURIRequest>::adopt(pageRequest(current->request));
    webkit_web_view_load_request(view, request.get());
}

void DesktopWebEngine::stop(NavigationId navigation)
{
    State& s = *state_;
    // A stop for a navigation that has already ended or been replaced must not touch the current
    // one.
    if (!s.current || s.current->id != navigation) {
        return;
    }
    s.awaitingOwnDecision = false;
    // Relies on the order of the phases: before Issued, WebKit has been given nothing of this
    // navigation, so dropping the record is enough and answers still due fail isCurrent.
    if (s.current->phase < Phase::Issued) {
        s.current.reset();
        s.disarmTimeout();
        return;
    }
    // While a navigation the engine started is adopted, the engine has already replaced this load itself.
    s.abandonIssued(s.adopting ? State::EngineLoad::Replaced : State::EngineLoad::Stop);
}

void DesktopWebEngine::evaluate(std::string script, ScriptCompletion completion)
{
    CVII_ASSERT_MAIN_THREAD();
    State& s = *state_;
    // The length is passed along, so the script need not end at a null character. Without a world
    // name it runs in the page's own world.
    webkit_web_view_evaluate_javascript(
        s.view,
        script.c_str(),
        static_cast<gssize>(script.size()),
        nullptr,
        nullptr,
        nullptr,
        asyncFinished,
        asyncData([&s, watch = s.lifetime.watch(), completion = std::move(completion)](
                      GObject* source, GAsyncResult* result) mutable {
            GError* error = nullptr;
            const auto value = GObjectRef<JSCValue>::adopt(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
            auto outcome = State::evaluationResult(value.get(), error);
            if (error != nullptr) {
                g_error_free(error);
            }
            // `s` is a bare reference and is used only after the watch shows that the state still
            // exists; if it is gone, the completion is dropped uncalled.
            if (watch && completion) {
                s.post([completion = std::move(completion), outcome = std::move(outcome)](State&) mutable {
                    completion(std::move(outcome));
                });
            }
        }));
}

void DesktopWebEngine::terminateContentProcess()
{
    CVII_ASSERT_MAIN_THREAD();
    State& s = *state_;
    // The record goes before the process does, so that no pending step of that navigation carries
    // on.
    s.current.reset();
    s.disarmTimeout();
    ++s.epoch;
    // The engine reports the end itself (web-process-terminated), as for a crash.
    webkit_web_view_terminate_web_process(s.view);
}

Result<std::optional<Json>> DesktopWebEngine::State::evaluationResult(JSCValue* value, const GError* error)
{
    if (error != nullptr) {
        // WebKit's invalid-result error means the script ran but its value could not be handed
        // over, so it is reported as unsupported; other errors of the JavaScript domain count as
        // exceptions.
        const bool thrown =
            error->domain == WEBKIT_JAVASCRIPT_ERROR && error->code != WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT;
        return Error{
            std::string(kScriptErrorDomain),
            thrown ? kScriptErrorException : kScriptErrorUnsupportedResult,
            textOf(error->message)};
    }
    // An undefined result is a success without a value, unlike a script's null, which goes on to
    // become a JSON null.
    if (value == nullptr || jsc_value_is_undefined(value)) {
        return std::optional<Json>{};
    }
    if (jsc_value_is_function(value)) {
        return Error{std::string(kScriptErrorDomain), kScriptErrorUnsupportedResult, "The result is not a JSON value."};
    }
    char* json = jsc_value_to_json(value, 0);
    // A value that gives no JSON text becomes a discarded one, so the test below covers a failed
    // conversion and a failed parse alike.
    Json parsed = json != nullptr ? Json::parse(json, nullptr, false) : Json(Json::value_t::discarded);
    g_free(json);
    if (parsed.is_discarded()) {
        return Error{std::string(kScriptErrorDomain), kScriptErrorUnsupportedResult, "The result is not a JSON value."};
    }
    return std::optional<Json>(std::move(parsed));
}

} // namespace cvii::platform
