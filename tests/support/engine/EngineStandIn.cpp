/*
 * Builds small HTML pages as text and serves them, together with a workspace status, from a
 * loopback HTTP server. Each page is put together when it is set, not when it is requested: the
 * shared script first, then the page's own script, then the messages it posts. The constructor
 * stores the default pages under their request targets and registers one handler for the status
 * and a fallback that looks pages up. The setters and both handlers take the same mutex, so a test
 * can change an answer while the server runs and later requests see the change.
 */
#include "tests/support/engine/EngineStandIn.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/support/WaitScale.h"

namespace cvii::test {

namespace {

// Every page starts with this: what the page posts is kept in `posted` as well, so a test can see what a page
// tried to send even where no message handler is installed.
constexpr std::string_view kBridgeScript = R"(var calls = [];
var posted = [];
function postToCorvane(message) {
  posted.push(message);
  window.webkit?.messageHandlers?.corvane?.postMessage(message);
}
function recordEvents(types) {
  for (const type of types) {
    window.addEventListener(type, (event) => calls.push(event.detail == null ? type : type + ':' + JSON.stringify(event.detail)));
  }
}
)";

// The dashboard's own background (kDashboardBackground), so that a picture of its window shows where it is drawn.
constexpr std::string_view kDashboardStyle =
    "<style>body { background: rgb(30, 91, 74); color: rgb(242, 239, 230); }</style>";

constexpr std::string_view kDashboardBody = R"(<h1>Corvane II</h1>
<button id="library-assistant-open" type="button">Library assistant</button>
)";

// Needs the button of kDashboardBody to exist already: getElementById would otherwise return null,
// and the script would stop there, before it records events or posts any message.
constexpr std::string_view kDashboardScript =
    R"(function openCorvanePanel(kind, tab) { calls.push(kind + ':' + (tab === undefined ? '' : tab)); }
function openSetupGuide() { calls.push('setup'); }
function jumpTo(id) { calls.push(id); }
function openCVIIWishlist() { calls.push('wishlist'); }
function checkAppUpdates() { calls.push('check-updates'); }
function update() { calls.push('update'); }
function updateTrayControl(state) { calls.push('tray:' + JSON.stringify(state)); }
window.CVIIHelpNavigation = { open(feature) { calls.push('help:' + feature); } };
document.getElementById('library-assistant-open').addEventListener('click', () => calls.push('library-assistant'));
recordEvents(['cvii-pointer-exit', 'cvii-update-installer', 'cvii-barcode-scanned']);
)";

constexpr std::string_view kLibraryBody = R"(<button id="library-refresh" type="button">Refresh</button>
<button id="view-gallery" type="button" aria-pressed="false">Gallery</button>
)";

// The braces around `gallery` keep that name out of the page's global scope, where scripts run
// later might want it.
constexpr std::string_view kLibraryScript =
    R"(window.CVIIHelpNavigation = { open(feature) { calls.push('help:' + feature); } };
window.CVIIPlayback = { openSession(id) { calls.push('playback:' + id); } };
document.getElementById('library-refresh').addEventListener('click', () => calls.push('refresh'));
{
  const gallery = document.getElementById('view-gallery');
  gallery.addEventListener('click', () => { gallery.setAttribute('aria-pressed', 'true'); calls.push('gallery'); });
}
recordEvents(['cvii-pointer-exit', 'cvii-playback-history-import', 'cvii-playback-backup-export']);
)";

// Opened features go to `helpCalls` without a "help:" prefix, while the recorded window event
// still goes to the shared `calls`.
constexpr std::string_view kHelpScript = R"(var helpCalls = [];
window.CVIIHelpNavigation = { open(feature) { helpCalls.push(feature); } };
recordEvents(['cvii-pointer-exit']);
)";

// Works in one pass over the input, so the ampersands it writes are not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c". Single quotes stay as they are, so the result does not fit an attribute
// in single quotes.
std::string escapeHtml(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One postToCorvane(...) line per message. A "<" can only stand inside a JSON string, where "\u003c" means the
// same; written that way no message can end the script element early.
std::string postingScript(const std::vector<Json>& messages)
{
    std::string script;
    for (const auto& message : messages) {
        auto text = writeJson(message);
        if (!text) {
            // Ends the whole process instead of leaving the message out, since a test would
            // otherwise wait for a message that the page never posts.
            std::fprintf(
                stderr, "EngineStandIn: a page message is not valid JSON text: %s\n", text.error().message.c_str());
            std::abort();
        }
        std::string safe;
        for (const char c : *text) {
            safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
        }
        script += "postToCorvane(" + safe + ");\n";
    }
    return script;
}

// Clicks a link to each of `links` in turn, the first half a second after the page's script ran and each next one
// half a second after the one before.
std::string linkScript(const std::vector<std::string>& links)
{
    // Without links the page gets no extra script at all.
    if (links.empty()) {
        return "";
    }
    Json list = Json::array();
    for (const auto& link : links) {
        list.push_back(link);
    }
    std::string safe;
    for (const char c : list.dump()) {
        safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
    }
    // The callbacks cannot run while the page's script is still running, so the messages that
    // page() appends after this text are posted before the first click. The link at index 0 is
    // clicked after 500 ms, the one at index 1 after 1000 ms.
    return "(" + safe +
        ").forEach((href, i) => setTimeout(() => { const a = document.createElement('a'); a.href = href; "
        "document.body.appendChild(a); a.click(); }, 500 * (i + 1)));\n";
}

// The order of the parts matters: the body comes before the script that looks up its elements, the
// bridge script before the page script that calls recordEvents, and the messages last, once the
// page's functions and listeners are in place. Only the title is escaped here; body, script and
// style go in as given.
std::string page(
    std::string_view title,
    std::string_view body,
    std::string_view script,
    const std::vector<Json>& messages,
    std::string_view style = "")
{
    std::string html = "<!doctype html>\n<html>\n<head><meta charset=\"utf-8\"><title>";
    html += escapeHtml(title);
    html += "</title>";
    html += style;
    html += "</head>\n<body>\n";
    html += body;
    html += "<script>\n";
    html += kBridgeScript;
    html += script;
    html += postingScript(messages);
    html += "</script>\n</body>\n</html>\n";
    return html;
}

HttpResponse unauthorized()
{
    return HttpResponse::json(401, R"({"error":"session refused"})");
}

} // namespace

// The port is read from options_ because the parameter has been moved from by then. This relies on
// the class declaring options_ before server_, as members are initialised in that order.
EngineStandIn::EngineStandIn(EngineStandInOptions options)
    : options_(std::move(options))
    , workspaceBody_(R"({"engine":"v2","state":"idle"})")
    , server_(LoopbackHttpServerOptions{.port = options_.port})
{
    // No lock is taken, as the server is not started before start() and no handler can be reading
    // pages_ yet.
    pages_.emplace("/", HttpResponse::html(dashboardPage()));
    pages_.emplace("/help", HttpResponse::html(helpPage()));
    pages_.emplace("/library?kind=movies", HttpResponse::html(libraryPage("movies")));
    pages_.emplace("/library?kind=tv_shows", HttpResponse::html(libraryPage("tv_shows")));
    // The last argument only sets the title and heading ("Library: duplicates"); buttons and
    // script are the same as on the other library pages.
    pages_.emplace("/library?kind=movies&review=duplicates", HttpResponse::html(libraryPage("duplicates")));
    // Both handlers keep a pointer to this object, so it must stay at its address; the deleted
    // copy operations see to that.
    server_.handle("GET", "/api/workspace", [this](const HttpRequest& request) { return answerWorkspace(request); });
    server_.setFallback([this](const HttpRequest& request) { return answerPage(request); });
}

Status EngineStandIn::start()
{
    return server_.start();
}

void EngineStandIn::stop()
{
    server_.stop();
}

// Leaves the locking to setResponse(): mutex_ is not recursive, so taking it here as well would
// deadlock.
void EngineStandIn::setPage(const std::string& target, std::string html)
{
    setResponse(target, HttpResponse::html(std::move(html)));
}

void EngineStandIn::setResponse(const std::string& target, HttpResponse response)
{
    const std::lock_guard lock(mutex_);
    // Replaces an existing entry, which emplace would leave unchanged; the default pages could not
    // be overridden that way.
    pages_.insert_or_assign(target, std::move(response));
}

void EngineStandIn::removePage(std::string_view target)
{
    const std::lock_guard lock(mutex_);
    // An unknown target is simply ignored. The lookup takes a string_view directly because the map
    // compares with std::less<>.
    if (const auto found = pages_.find(target); found != pages_.end()) {
        pages_.erase(found);
    }
}

// Messages do not add up over several calls: each call builds a new page and drops what an earlier
// call, or a setResponse() for "/", had put there.
void EngineStandIn::setDashboardMessages(
    const std::vector<Json>& messages, const std::vector<std::string>& links, bool announceLoad)
{
    setPage("/", dashboardPage(messages, links, announceLoad));
}

void EngineStandIn::setWorkspaceAnswer(WorkspaceAnswer answer)
{
    const std::lock_guard lock(mutex_);
    workspaceAnswer_ = answer;
}

void EngineStandIn::setWorkspaceDelay(std::chrono::milliseconds delay)
{
    const std::lock_guard lock(mutex_);
    workspaceDelay_ = delay;
}

// The text is stored without being parsed, so a test can also give a body that is not valid JSON.
void EngineStandIn::setWorkspaceBody(std::string json)
{
    const std::lock_guard lock(mutex_);
    workspaceBody_ = std::move(json);
}

// Filters a copy of the server's log, which stays complete. Asking for "/library" finds the
// requests for every library target, whatever their query.
std::vector<HttpRequest> EngineStandIn::requests(std::string_view path) const
{
    auto all = server_.requests();
    std::erase_if(all, [&](const HttpRequest& request) { return request.path != path; });
    return all;
}

bool EngineStandIn::waitForRequests(std::string_view path, std::size_t count, std::chrono::milliseconds limit) const
{
    // Fixed once before the loop, so that requests for other paths cannot stretch the wait beyond
    // the limit.
    const auto deadline = test::deadlineIn(limit);
    while (requests(path).size() < count) {
        // Wait for one more request of any kind, then count again.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !server_.waitForRequests(server_.requests().size() + 1, left)) {
            // Counts once more, since a matching request may have arrived after the loop's last
            // count.
            return requests(path).size() >= count;
        }
    }
    return true;
}

Json EngineStandIn::readyMessage()
{
    return Json{{"action", "trayStatus"}};
}

std::string EngineStandIn::dashboardPage(
    const std::vector<Json>& messages, const std::vector<std::string>& links, bool announceLoad)
{
    std::string script = std::string(kDashboardScript) + linkScript(links);
    if (announceLoad) {
        script += "window.addEventListener('load', () => fetch('/loaded'));\n";
    }
    return page("Corvane II", kDashboardBody, script, messages, kDashboardStyle);
}

std::string EngineStandIn::libraryPage(std::string_view kind, const std::vector<Json>& messages)
{
    const std::string title = "Library: " + std::string(kind);
    // The heading is escaped here because page() puts the body in as it is, while it escapes the
    // title itself.
    return page(title, "<h1>" + escapeHtml(title) + "</h1>\n" + std::string(kLibraryBody), kLibraryScript, messages);
}

std::string EngineStandIn::helpPage(const std::vector<Json>& messages)
{
    return page("Help", "<h1>Help</h1>\n", kHelpScript, messages);
}

std::string EngineStandIn::messagePage(const std::vector<Json>& messages)
{
    return page("Messages", "", "", messages);
}

// Reads only the constant options_, so it needs no lock of its own and can be called with mutex_
// held.
bool EngineStandIn::sessionAccepted(const HttpRequest& request) const
{
    if (!options_.token) {
        return true;
    }
    // A missing cookie or header compares unequal to the token. The header has to match as a
    // whole, including the word "Bearer" and the single space after it.
    const bool cookie = request.cookie("CVII_SESSION") == *options_.token;
    const bool bearer = request.header("Authorization") == "Bearer " + *options_.token;
    switch (options_.sessionCheck) {
    case SessionCheck::CookieOrBearer:
        return cookie || bearer;
    case SessionCheck::Cookie:
        return cookie;
    case SessionCheck::Bearer:
        return bearer;
    case SessionCheck::CookieAndBearer:
        return cookie && bearer;
    }
    // Reached only when sessionCheck holds a value outside its enumeration; the request is then
    // refused.
    return false;
}

HttpResponse EngineStandIn::answerWorkspace(const HttpRequest& request) const
{
    HttpResponse response;
    // Held for the whole answer, so kind, body and delay belong to one moment. Two setter calls in
    // a row are still two steps, and a request may be answered between them.
    const std::lock_guard lock(mutex_);
    switch (workspaceAnswer_) {
    case WorkspaceAnswer::Engine:
        response = sessionAccepted(request) ? HttpResponse::json(200, workspaceBody_) : unauthorized();
        break;
    case WorkspaceAnswer::Unauthorized:
        response = unauthorized();
        break;
    case WorkspaceAnswer::ServerError:
        response = HttpResponse::json(500, R"({"error":"engine failure"})");
        break;
    case WorkspaceAnswer::HangUp:
        response = HttpResponse::closeWithoutAnswer();
        break;
    }
    // Set after the switch so that it applies to every kind of answer, refusals and hang-ups
    // included. It is only stored in the response: waiting here would hold the mutex and block the
    // setters.
    response.delay = workspaceDelay_;
    return response;
}

HttpResponse EngineStandIn::answerPage(const HttpRequest& request) const
{
    const std::lock_guard lock(mutex_);
    const auto found = pages_.find(request.target);
    // The target is checked before the method and the session: a POST to "/nowhere" gets 404, a
    // POST to "/help" 405. The query is part of the key, so "/help?x=1" is not found either.
    if (found == pages_.end()) {
        return HttpResponse::text(404, "not found\n");
    }
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse response = HttpResponse::text(405, "method not allowed\n");
        // HTTP requires a 405 answer to name the methods the target does support.
        response.headers.emplace_back("Allow", "GET, HEAD");
        return response;
    }
    // Also covers targets set with setResponse(), whose own status is not seen until the session
    // is accepted.
    if (options_.pagesNeedSession && !sessionAccepted(request)) {
        return HttpResponse::html("<!doctype html>\n<title>Session refused</title>\n", 401);
    }
    // Returns a copy made while the lock is held, so replacing the page later does not affect this
    // answer.
    return found->second;
}

} // namespace cvii::test
