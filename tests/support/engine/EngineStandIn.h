// The capture engine's HTTP side, played for tests and for the development demo: the dashboard, library and help
// pages and the workspace status on 127.0.0.1:8778, with the session check the application has to pass.
//
// A test starts it, points the application at it and then looks at what arrived:
//
//     EngineStandIn engine({.port = 0, .token = "t0ken"});
//     engine.setPage("/", EngineStandIn::dashboardPage({{{"action", "toggleTray"}}}));
//     ASSERT_TRUE(engine.start());
//     ...
//     const auto polls = engine.requests("/api/workspace");
//
// Pages are looked up by their whole request target ("/library?kind=movies"), so a test can add a page at any
// target (an inner frame, a script) or replace a default one. The default pages define the page functions the
// application calls and record each call in the page's global array `calls`; they post nothing unless built with
// messages. Test support only: it is never installed.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "common/Result.h"
#include "tests/support/LoopbackHttpServer.h"

namespace cvii::test {

// Where the session token has to be for a request to count as the engine's own session.
enum class SessionCheck {
    CookieOrBearer, // the cookie "CVII_SESSION" or the header "Authorization: Bearer <token>"
    Cookie, // the cookie, whatever the header says
    Bearer, // the header, whatever the cookie says
    CookieAndBearer, // both
};

// How "/api/workspace" answers.
enum class WorkspaceAnswer {
    Engine, // 200 with the workspace body when the session checks out, 401 when it does not
    Unauthorized, // 401 whatever the request carries
    ServerError, // 500
    HangUp, // the connection closes without an answer
};

struct EngineStandInOptions {
    std::uint16_t port = 8778; // 0: an ephemeral port
    // The session token. Without one every request passes the session check (an installation without a key).
    std::optional<std::string> token = std::nullopt;
    SessionCheck sessionCheck = SessionCheck::CookieOrBearer;
    // Pages answer 401 as well when the session does not check out; by default only "/api/workspace" checks it.
    bool pagesNeedSession = false;
};

class EngineStandIn {
public:
    // Serves from start(): "/" (dashboardPage()), "/help" (helpPage()), "/library?kind=movies",
    // "/library?kind=tv_shows" and "/library?kind=movies&review=duplicates" (libraryPage() of "movies",
    // "tv_shows" and "duplicates"), and "/api/workspace". Any other target answers 404.
    explicit EngineStandIn(EngineStandInOptions options = {});
    // Stops the server first.
    ~EngineStandIn() = default;
    EngineStandIn(const EngineStandIn&) = delete;
    EngineStandIn& operator=(const EngineStandIn&) = delete;

    // Starts serving; the errors of LoopbackHttpServer::start() (EADDRINUSE while something else has the port).
    Status start();
    // Closes every connection and joins the threads; requests() stays readable.
    void stop();
    std::uint16_t port() const { return server_.port(); }
    std::string url(std::string_view target) const { return server_.url(target); }

    // A GET of exactly `target` (path and query as requested) answers 200 with `html` as text/html from now on.
    void setPage(const std::string& target, std::string html);
    // A GET of exactly `target` answers `response` from now on (any status, headers, delay or hang-up).
    void setResponse(const std::string& target, HttpResponse response);
    // A GET of `target` answers 404 from now on.
    void removePage(std::string_view target);
    // Replaces "/" by dashboardPage(messages, links, announceLoad): the page posts these messages when it loads,
    // then follows the links.
    void setDashboardMessages(
        const std::vector<Json>& messages, const std::vector<std::string>& links = {}, bool announceLoad = false);

    void setWorkspaceAnswer(WorkspaceAnswer answer);
    // Waited before every answer of "/api/workspace" (0: none).
    void setWorkspaceDelay(std::chrono::milliseconds delay);
    // The body of the 200 answer; by default {"engine":"v2","state":"idle"}.
    void setWorkspaceBody(std::string json);

    // Every request since start() or clearRequests(), in arrival order; the second form only those for `path`
    // (the target without its query).
    std::vector<HttpRequest> requests() const { return server_.requests(); }
    std::vector<HttpRequest> requests(std::string_view path) const;
    void clearRequests() { server_.clearRequests(); }
    // Waits until at least `count` requests for `path` have arrived; false when `limit` ran out first.
    bool waitForRequests(std::string_view path, std::size_t count, std::chrono::milliseconds limit) const;

    // The message a loaded dashboard sends first to learn the tray state: {"action":"trayStatus"}.
    static Json readyMessage();

    // The dashboard page. Its script sets `calls` to [] and defines the page functions; each call appends one
    // string to `calls`:
    //   openCorvanePanel(kind, tab)        kind + ":" + tab (tab empty when absent)
    //   openSetupGuide()                   "setup"
    //   jumpTo(id)                         id
    //   openCVIIWishlist()                 "wishlist"
    //   checkAppUpdates()                  "check-updates"
    //   update()                           "update"
    //   updateTrayControl(state)           "tray:" + JSON of state
    //   CVIIHelpNavigation.open(feature)   "help:" + feature
    //   a click on #library-assistant-open "library-assistant"
    //   the window events cvii-pointer-exit, cvii-update-installer and cvii-barcode-scanned: the event's type,
    //   followed by ":" and the JSON of its detail when it has one
    // Then it posts `messages` in order through window.webkit.messageHandlers.corvane.postMessage; every page also
    // keeps what it posted in the array `posted` and defines postToCorvane(message) for scripts run later.
    // After the messages it clicks a link to each of `links`, one every half second; with `announceLoad` it asks
    // for "/loaded" once its load event has fired (a 404, which the requests show). Its background is
    // kDashboardBackground.
    static std::string dashboardPage(
        const std::vector<Json>& messages = {}, const std::vector<std::string>& links = {}, bool announceLoad = false);
    // The dashboard page's background colour, red, green and blue.
    static constexpr std::array<int, 3> kDashboardBackground{30, 91, 74};
    // A library page titled after `kind`, with `calls` recording: CVIIHelpNavigation.open(feature) as "help:" +
    // feature; CVIIPlayback.openSession(id) as "playback:" + id; clicks on #library-refresh as "refresh" and on
    // #view-gallery (aria-pressed "false" until clicked) as "gallery"; the events cvii-pointer-exit,
    // cvii-playback-history-import and cvii-playback-backup-export like the dashboard's. Then posts `messages`.
    static std::string libraryPage(std::string_view kind, const std::vector<Json>& messages = {});
    // The help page: CVIIHelpNavigation.open(feature) appends feature to `helpCalls`. Then posts `messages`.
    static std::string helpPage(const std::vector<Json>& messages = {});
    // A page that only posts `messages` (for an inner frame, say).
    static std::string messagePage(const std::vector<Json>& messages);

    LoopbackHttpServer& server() { return server_; }

private:
    bool sessionAccepted(const HttpRequest& request) const;
    HttpResponse answerWorkspace(const HttpRequest& request) const;
    HttpResponse answerPage(const HttpRequest& request) const;

    const EngineStandInOptions options_;
    mutable std::mutex mutex_;
    std::map<std::string, HttpResponse, std::less<>> pages_; // guarded by mutex_
    WorkspaceAnswer workspaceAnswer_ = WorkspaceAnswer::Engine; // guarded by mutex_
    std::chrono::milliseconds workspaceDelay_{0}; // guarded by mutex_
    std::string workspaceBody_; // guarded by mutex_
    // Last, so it stops (and its handlers, which use the members above, finish) before anything else goes.
    LoopbackHttpServer server_;
};

} // namespace cvii::test
