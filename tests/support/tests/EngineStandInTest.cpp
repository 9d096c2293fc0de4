#include "tests/support/engine/EngineStandIn.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "tests/support/Sandbox.h"
#include "tests/support/tests/HttpTestClient.h"

namespace cvii::test {
namespace {

using namespace std::chrono_literals;

// Steps one character past the start of the last match, so overlapping matches count too: "aa" is
// found twice in "aaa". The texts counted in this file cannot overlap themselves.
std::size_t occurrences(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Starts `engine`, failing the test when it cannot.
void startOrFail(EngineStandIn& engine)
{
    // ASSERT_TRUE needs a function that returns void, so the helper has no result; a failure ends
    // the helper and is recorded against the running test.
    const auto started = engine.start();
    ASSERT_TRUE(started) << started.error().message;
}

// Sends one GET and unwraps the Result. A transport error is recorded as a failure and comes back
// as a default reply, with status 0 and answered false. A server that hangs up gives the same
// values without a failure, because roundTrip counts that as success.
RawReply get(const EngineStandIn& engine, std::string_view target, const std::vector<std::string>& headers = {})
{
    auto reply = roundTrip(engine.port(), getRequest(target, headers));
    EXPECT_TRUE(reply) << reply.error().message;
    return reply ? *reply : RawReply{};
}

TEST(EngineStandIn, ServesThePagesTheApplicationOpens)
{
    EngineStandIn engine({.port = 0});
    startOrFail(engine);
    struct Case {
        std::string_view target;
        int status;
        std::string_view marker; // a piece of the page that only this page has
    };
    // The query is part of what selects a page: movies&review=duplicates has its own, while
    // kind=duplicates and the bare /library give 404.
    const auto cases = std::to_array<Case>({
        {"/", 200, "function openCorvanePanel(kind, tab)"},
        {"/help", 200, "helpCalls.push(feature)"},
        {"/library?kind=movies", 200, "<h1>Library: movies</h1>"},
        {"/library?kind=tv_shows", 200, "<h1>Library: tv_shows</h1>"},
        {"/library?kind=movies&review=duplicates", 200, "<h1>Library: duplicates</h1>"},
        {"/library?kind=duplicates", 404, "not found"},
        {"/library?kind=music", 404, "not found"},
        {"/library", 404, "not found"},
        {"/help/", 404, "not found"},
        {"/nowhere", 404, "not found"},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto reply = get(engine, c.target);
        ASSERT_TRUE(reply.answered);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_NE(reply.body.find(c.marker), std::string::npos) << reply.body;
        if (c.status == 200) {
            EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
            // The pages define postToCorvane but post nothing until a test asks them to.
            EXPECT_EQ(occurrences(reply.body, "postToCorvane("), 1u);
        }
    }
}

TEST(EngineStandIn, DashboardDefinesThePageFunctions)
{
    const std::string page = EngineStandIn::dashboardPage();
    for (const std::string_view definition : {
             "var calls = [];",
             "function openCorvanePanel(kind, tab) { calls.push(kind + ':' + (tab === undefined ? '' : tab)); }",
             "function openSetupGuide() { calls.push('setup'); }",
             "function jumpTo(id) { calls.push(id); }",
             "function openCVIIWishlist() { calls.push('wishlist'); }",
             "window.CVIIHelpNavigation = { open(feature) { calls.push('help:' + feature); } };",
             "window.webkit?.messageHandlers?.corvane?.postMessage(message);",
         }) {
        EXPECT_NE(page.find(definition), std::string::npos) << definition;
    }
}

TEST(EngineStandIn, PagesPostTheMessagesTheyAreBuiltWith)
{
    EngineStandIn engine({.port = 0});
    engine.setDashboardMessages({EngineStandIn::readyMessage(), Json{{"action", "toggleTray"}}});
    engine.setPage(
        "/library?kind=movies",
        EngineStandIn::libraryPage("movies", {Json{{"action", "playLibraryMovie"}, {"path", "/m.mkv"}, {"title", 3}}}));
    startOrFail(engine);

    const auto dashboard = get(engine, "/");
    const auto ready = dashboard.body.find("postToCorvane({\"action\":\"trayStatus\"});\n");
    const auto toggle = dashboard.body.find("postToCorvane({\"action\":\"toggleTray\"});\n");
    // find returns npos, the largest size_t, for missing text. Without these two stops, a missing
    // toggle would still satisfy ready < toggle.
    ASSERT_NE(ready, std::string::npos) << dashboard.body;
    ASSERT_NE(toggle, std::string::npos) << dashboard.body;
    EXPECT_LT(ready, toggle);
    EXPECT_LT(dashboard.body.find("function jumpTo"), ready); // the functions exist before anything is posted

    const auto movies = get(engine, "/library?kind=movies");
    // The message is expected as compact JSON with its keys in this order and the number 3
    // unquoted, so the script receives a number.
    EXPECT_NE(
        movies.body.find(R"(postToCorvane({"action":"playLibraryMovie","path":"/m.mkv","title":3});)"),
        std::string::npos)
        << movies.body;
}

TEST(EngineStandIn, NoMessageCanEndItsScriptEarly)
{
    const std::string page = EngineStandIn::messagePage({Json{{"action", "</script><script>alert(1)</script><!--"}}});
    EXPECT_EQ(occurrences(page, "</script>"), 1u) << page;
    EXPECT_EQ(occurrences(page, "<script>"), 1u) << page;
    EXPECT_NE(page.find(R"(\u003c/script>\u003cscript>alert(1)\u003c/script>\u003c!--)"), std::string::npos) << page;
}

TEST(EngineStandIn, PagesCanBeReplacedAddedAndRemoved)
{
    EngineStandIn engine({.port = 0});
    startOrFail(engine);
    engine.setPage("/", "<p>custom dashboard</p>");
    engine.setPage("/frame", EngineStandIn::messagePage({Json{{"action", "quit"}}}));
    HttpResponse busy = HttpResponse::text(503, "busy\n");
    busy.headers.emplace_back("Retry-After", "1");
    engine.setResponse("/help", busy);
    engine.removePage("/library?kind=tv_shows");

    const auto dashboard = get(engine, "/");
    EXPECT_EQ(dashboard.status, 200);
    EXPECT_EQ(dashboard.body, "<p>custom dashboard</p>");
    const auto frame = get(engine, "/frame");
    EXPECT_EQ(frame.status, 200);
    EXPECT_NE(frame.body.find(R"(postToCorvane({"action":"quit"});)"), std::string::npos);
    const auto help = get(engine, "/help");
    EXPECT_EQ(help.status, 503);
    EXPECT_EQ(help.header("Retry-After"), "1");
    // Removal goes by the full target: tv_shows is gone while movies, on the same /library path,
    // still answers.
    EXPECT_EQ(get(engine, "/library?kind=tv_shows").status, 404);
    EXPECT_EQ(get(engine, "/library?kind=movies").status, 200);
}

// Tries ten header sets under four session checks. The whole token must match, and the scheme and
// cookie name are case-sensitive. Under CookieOrBearer one valid credential is enough even when
// the other is wrong.
TEST(EngineStandIn, WorkspaceAnswersOnlyTheSession)
{
    const std::string cookie = "Cookie: theme=dark; CVII_SESSION=tok-1";
    const std::string bearer = "Authorization: Bearer tok-1";
    struct Case {
        std::string_view name;
        std::vector<std::string> headers;
        // Expected status under CookieOrBearer, Cookie, Bearer, CookieAndBearer.
        std::array<int, 4> status;
    };
    const auto cases = std::to_array<Case>({
        {"nothing", {}, {401, 401, 401, 401}},
        {"cookie", {cookie}, {200, 200, 401, 401}},
        {"bearer", {bearer}, {200, 401, 200, 401}},
        {"both", {cookie, bearer}, {200, 200, 200, 200}},
        {"wrong cookie, right bearer", {"Cookie: CVII_SESSION=tok-2", bearer}, {200, 401, 200, 401}},
        {"right cookie, wrong bearer", {cookie, "Authorization: Bearer tok-2"}, {200, 200, 401, 401}},
        {"scheme in lower case", {"Authorization: bearer tok-1"}, {401, 401, 401, 401}},
        {"token without scheme", {"Authorization: tok-1"}, {401, 401, 401, 401}},
        {"cookie name in lower case", {"Cookie: cvii_session=tok-1"}, {401, 401, 401, 401}},
        {"token prefix", {"Cookie: CVII_SESSION=tok-", "Authorization: Bearer tok-"}, {401, 401, 401, 401}},
    });
    // The order must be that of the status columns, since i picks both the check and the expected
    // status. For "cookie", i = 2 means Bearer and expects 401.
    const auto checks = std::to_array<SessionCheck>(
        {SessionCheck::CookieOrBearer, SessionCheck::Cookie, SessionCheck::Bearer, SessionCheck::CookieAndBearer});
    for (std::size_t i = 0; i < checks.size(); ++i) {
        EngineStandIn engine({.port = 0, .token = "tok-1", .sessionCheck = checks[i]});
        startOrFail(engine);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", check " + std::to_string(i));
            const auto reply = get(engine, "/api/workspace", c.headers);
            EXPECT_EQ(reply.status, c.status[i]);
            EXPECT_EQ(reply.header("Content-Type"), "application/json");
            const auto body = parseJsonObject(reply.body);
            ASSERT_TRUE(body) << reply.body;
            // A refusal is a JSON object too, but without the "engine" field, which is present
            // exactly when the status is 200.
            EXPECT_EQ(getString(*body, "engine").has_value(), reply.status == 200);
            // The pages do not check the session unless asked to.
            EXPECT_EQ(get(engine, "/", c.headers).status, 200);
        }
    }
}

// With no token configured, a request that carries neither cookie nor bearer still gets the
// engine's answer.
TEST(EngineStandIn, WithoutATokenEveryRequestIsTheSession)
{
    EngineStandIn engine({.port = 0});
    startOrFail(engine);
    const auto reply = get(engine, "/api/workspace");
    EXPECT_EQ(reply.status, 200);
    const auto body = parseJsonObject(reply.body);
    ASSERT_TRUE(body) << reply.body;
    EXPECT_EQ(getString(*body, "engine"), "v2");
}

TEST(EngineStandIn, PagesCheckTheSessionWhenAsked)
{
    EngineStandIn engine({.port = 0, .token = "tok-1", .pagesNeedSession = true});
    startOrFail(engine);
    EXPECT_EQ(get(engine, "/").status, 401);
    EXPECT_EQ(get(engine, "/library?kind=movies", {"Authorization: Bearer tok-2"}).status, 401);
    // sessionCheck keeps its default here, under which the cookie alone or the bearer alone opens
    // a page.
    EXPECT_EQ(get(engine, "/", {"Cookie: CVII_SESSION=tok-1"}).status, 200);
    EXPECT_EQ(get(engine, "/help", {"Authorization: Bearer tok-1"}).status, 200);
    EXPECT_EQ(get(engine, "/nowhere", {"Authorization: Bearer tok-1"}).status, 404);
}

TEST(EngineStandIn, WorkspaceAnswersAsTheTestSwitchesIt)
{
    EngineStandIn engine({.port = 0, .token = "tok-1"});
    startOrFail(engine);
    const std::vector<std::string> session = {"Authorization: Bearer tok-1"};
    struct Case {
        std::string_view name;
        WorkspaceAnswer answer;
        bool answered;
        int status;
    };
    // The cases share one engine and run in this order. The last one switches back to Engine,
    // which the body and delay checks after the loop depend on. HangUp expects status 0, the
    // default of a reply without a status line.
    const auto cases = std::to_array<Case>({
        {"refused", WorkspaceAnswer::Unauthorized, true, 401},
        {"failing", WorkspaceAnswer::ServerError, true, 500},
        {"hanging up", WorkspaceAnswer::HangUp, false, 0},
        {"back to normal", WorkspaceAnswer::Engine, true, 200},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine.setWorkspaceAnswer(c.answer);
        const auto reply = get(engine, "/api/workspace", session);
        EXPECT_EQ(reply.answered, c.answered);
        EXPECT_EQ(reply.status, c.status);
    }

    engine.setWorkspaceBody(R"({"state":"idle"})");
    EXPECT_EQ(get(engine, "/api/workspace", session).body, R"({"state":"idle"})");

    engine.setWorkspaceDelay(300ms);
    // The clock starts before the request is sent, so the measured time covers the whole delay.
    // There is no upper bound, as a busy machine may take longer.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(get(engine, "/api/workspace", session).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
}

TEST(EngineStandIn, RecordsWhatArrives)
{
    EngineStandIn engine({.port = 0, .token = "tok-1"});
    startOrFail(engine);
    // A second thread sends the requests, so that waitForRequests can already be waiting when they
    // arrive.
    std::thread client([&] {
        get(engine, "/");
        get(engine, "/api/workspace", {"Cookie: CVII_SESSION=tok-1", "Authorization: Bearer tok-1"});
    });
    // EXPECT and not ASSERT: leaving the test before join would destroy a joinable thread, which
    // ends the process.
    EXPECT_TRUE(engine.waitForRequests("/api/workspace", 1, 10s));
    client.join();

    // After join both exchanges are over, so the record holds still: two requests in total, one
    // for this target.
    const auto polls = engine.requests("/api/workspace");
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].cookie("CVII_SESSION"), "tok-1");
    EXPECT_EQ(polls[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(engine.requests().size(), 2u);
    EXPECT_FALSE(engine.waitForRequests("/help", 1, 50ms));

    engine.clearRequests();
    EXPECT_TRUE(engine.requests().empty());
}

// The application only ever talks to 127.0.0.1:8778, so the stand-in must be there by default.
TEST(EngineStandIn, ServesTheEnginePortByDefault)
{
    EngineStandIn engine;
    // Declared outside the lambda so that the outcome of the last attempt can be checked after the
    // wait.
    Status started;
    // Another test run on this machine may hold the port for a moment.
    waitFor([&] {
        started = engine.start();
        // Ends the wait on success, or on an error other than a busy port, which another try would
        // not cure.
        return started || started.error().code != EADDRINUSE;
    });
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(engine.port(), 8778);
    EXPECT_EQ(engine.url("/api/workspace"), "http://127.0.0.1:8778/api/workspace");
    const auto reply = roundTrip(8778, getRequest("/api/workspace"));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 200);
}

} // namespace
} // namespace cvii::test
