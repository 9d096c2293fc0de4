// What every web engine promises behind a web view, against a real loopback server: the load lifecycle and its
// order, a refused navigation that loads nothing, the store's cookies and the request's Authorization header on the
// wire, page messages (with the frame they came from; an inner frame's post never passes for the main frame's),
// evaluation with its order and its errors, the content process's end, and the error codes of transport failures.
// An engine's tests instantiate the suite for a world type, inside namespace cvii::platform:
//     INSTANTIATE_TYPED_TEST_SUITE_P(Name, WebEngineContractTest, World);
// A world holds what the engine runs on and is default-constructible; it provides
//     MainQueue& queue();  WorkerPool& workers();  WebEngineFactory engineFactory();
//     bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit);  // runs the queue until done
//     void show(WebView& view);  // puts the view where its engine can run (a window, for an engine that draws)
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "platform/http/HttpTypes.h"
#include "platform/web/ScriptContext.h"
#include "platform/web/WebView.h"
#include "tests/support/LoopbackHttpServer.h"

namespace cvii::platform {

namespace web_contract {

// Every report, in order, as text ("policy main http://…", "commit 1", "finish 1", "fail-provisional 1 -1004").
class RecordingDelegate final : public WebNavigationDelegate {
public:
    std::vector<std::string> events;
    // One entry for each policy question, in the same order as the "policy" lines in events, for
    // tests that need the type or the exact URL.
    std::vector<NavigationAction> actions;
    // The answer to every policy question. A test may replace it at any point, and the new one
    // counts from the next question on.
    std::function<NavigationActionPolicy(const NavigationAction&)> decide = [](const NavigationAction&) {
        return NavigationActionPolicy::Allow;
    };
    // Starts as true, so a test that expects false also fails when no finish was ever reported.
    bool loadingAtFinish = true;

    void webViewDecidePolicy(
        WebView&, const NavigationAction& action, std::function<void(NavigationActionPolicy)> decisionHandler) override
    {
        // The question is recorded before it is answered, so whatever the answer sets off comes
        // later in events.
        actions.push_back(action);
        // An action without a target frame is written as "inner" too; only a known main frame
        // gives "main".
        events.push_back(
            std::string("policy ") + (action.targetFrame && action.targetFrame->isMainFrame ? "main " : "inner ") +
            action.request.url);
        decisionHandler(decide(action));
    }
    void webViewDidCommit(WebView&, NavigationId id) override { events.push_back("commit " + std::to_string(id)); }
    void webViewDidFinish(WebView& view, NavigationId id) override
    {
        // Read inside the callback, because the promise is that loading is already over when the
        // finish is reported, not just some time later.
        loadingAtFinish = view.isLoading();
        events.push_back("finish " + std::to_string(id));
    }
    void webViewDidFail(WebView&, NavigationId id, const Error& error) override
    {
        events.push_back("fail " + std::to_string(id) + " " + std::to_string(error.code));
    }
    void webViewDidFailProvisionalNavigation(WebView&, NavigationId id, const Error& error) override
    {
        events.push_back("fail-provisional " + std::to_string(id) + " " + std::to_string(error.code));
    }
    void webViewWebContentProcessDidTerminate(WebView&) override { events.emplace_back("terminated"); }

    // Whether `id` has finished or failed.
    bool done(NavigationId id) const
    {
        const std::string text = std::to_string(id);
        return std::any_of(events.begin(), events.end(), [&](const std::string& event) {
            // The space after the number keeps id 1 from matching "fail 12 -1004". A finish has no
            // code behind it, so it is compared whole.
            return event == "finish " + text || event.starts_with("fail " + text + " ") ||
                event.starts_with("fail-provisional " + text + " ");
        });
    }
    bool saw(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
};

// Keeps a copy of each page message in order of arrival. The hook runs after the copy is stored,
// so it can look at the message or even let the view go without losing the record.
class Messages final : public ScriptMessageHandler {
public:
    std::vector<ScriptMessage> received;
    std::function<void()> onReceived; // called after each message is recorded
    void userContentController(UserContentController&, const ScriptMessage& message) override
    {
        received.push_back(message);
        if (onReceived) {
            onReceived();
        }
    }
};

} // namespace web_contract

// Joins a loopback server, a web view and two recorders. A test sets up pages, starts a load,
// pumps the world's queue until the delegate has recorded what it waits for, and then compares the
// records, the view's state and the requests the server saw.
template <class World>
class WebEngineContractTest : public ::testing::Test {
protected:
    using HttpResponse = test::HttpResponse;

    WebEngineContractTest()
    {
        server_.setFallback([this](const test::HttpRequest& request) {
            // The same lock as in page(), since tests add and replace pages while the server is
            // already running. The response is copied out under it, and a target without a page
            // gets a 404.
            std::lock_guard lock(mutex_);
            const auto found = pages_.find(request.target);
            return found == pages_.end() ? HttpResponse::text(404, "missing") : found->second;
        });
        EXPECT_TRUE(server_.start());
        view_ = std::make_shared<WebView>(context_);
        // The handler and the delegate are in place before the view is shown, and so before a test
        // can load anything into it.
        view_->configuration().userContentController.addScriptMessageHandler(messages_, "corvane");
        view_->setNavigationDelegate(&delegate_);
        world_.show(*view_);
    }

    ~WebEngineContractTest() override
    {
        // The view goes first, while the server it may still be talking to is up. The server is
        // then stopped by hand because pages_ and mutex_, which its fallback uses, are declared
        // after it and so destroyed before it.
        view_.reset();
        server_.stop();
    }

    void page(const std::string& target, HttpResponse response)
    {
        std::lock_guard lock(mutex_);
        // A second call for the same target replaces the page, and requests from then on get the
        // new one.
        pages_[target] = std::move(response);
    }
    void page(const std::string& target, std::string html) { page(target, HttpResponse::html(std::move(html))); }

    HttpRequest request(const std::string& target, std::chrono::seconds timeout = std::chrono::seconds(10))
    {
        HttpRequest value;
        value.url = server_.url(target);
        value.timeout = timeout;
        return value;
    }

    // The default limit is longer than the 10 seconds a request gets by default and the 5 seconds
    // a slow page takes, so a load should have ended one way or the other before the wait gives
    // up.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return world_.pump(done, limit);
    }
    // True for a failed load as well as a finished one, so tests look at the last event to learn
    // which it was.
    bool loaded(NavigationId id)
    {
        return pump([&] { return delegate_.done(id); });
    }

    // The three layers keep the outcomes apart: an empty outer optional means no answer in time, a
    // failed Result means the script raised an error, and an empty inner optional means it gave
    // undefined.
    std::optional<Result<std::optional<Json>>> evaluateResult(const std::string& script)
    {
        std::optional<Result<std::optional<Json>>> result;
        view_->evaluateJavaScript(script, [&](Result<std::optional<Json>> value) { result = std::move(value); });
        if (!pump([&] { return result.has_value(); })) {
            return std::nullopt;
        }
        return result;
    }
    // The script's value; nothing when it failed or did not come in time.
    std::optional<Json> evaluate(const std::string& script)
    {
        auto result = evaluateResult(script);
        if (!result || !*result) {
            return std::nullopt;
        }
        // Undefined comes out as nothing too, while null is a Json value.
        return result->value();
    }

    // Declared first because context_ is built from its queue, workers and engine factory; being
    // destroyed last, it also outlives everything that runs on them.
    World world_;
    WebContext context_{world_.queue(), world_.workers(), nullptr, nullptr, world_.engineFactory()};
    test::LoopbackHttpServer server_;
    std::mutex mutex_;
    std::map<std::string, HttpResponse> pages_;
    // The view is given plain pointers or references to the two recorders, so they are declared
    // before it and destroyed after it.
    web_contract::RecordingDelegate delegate_;
    web_contract::Messages messages_;
    std::shared_ptr<WebView> view_;
};
// The fixture depends on the type parameter, so the tests below reach its members through this->.
TYPED_TEST_SUITE_P(WebEngineContractTest);

TYPED_TEST_P(WebEngineContractTest, ALoadRunsItsLifecycleOnTheQueueAndAnyStatusFinishes)
{
    this->page("/", "<title>Dash</title><script>var ran = 1;</script>");
    this->page("/denied", test::HttpResponse::text(401, "no"));
    this->page("/broken", test::HttpResponse::text(500, "oops"));

    // load only starts the work: the view counts as loading at once, but it has no URL before the
    // commit and the delegate hears nothing until the queue runs.
    const NavigationId first = this->view_->load(this->request("/"));
    EXPECT_TRUE(this->view_->isLoading());
    EXPECT_FALSE(this->view_->url().has_value());
    EXPECT_TRUE(this->delegate_.events.empty()); // nothing inside the call
    ASSERT_TRUE(this->loaded(first));
    // The whole list is compared, so an extra, missing or misplaced report fails the test. A new
    // view numbers its navigations from 1.
    EXPECT_EQ(
        this->delegate_.events,
        (std::vector<std::string>{"policy main " + this->server_.url("/"), "commit 1", "finish 1"}));
    EXPECT_FALSE(this->delegate_.loadingAtFinish);
    EXPECT_EQ(this->view_->url(), this->server_.url("/"));
    // A title may follow the load's end by a moment in an engine that draws.
    EXPECT_TRUE(this->pump([&] { return this->view_->title() == "Dash"; })) << this->view_->title();
    EXPECT_EQ(this->evaluate("ran"), Json(1));

    // An HTTP error status is still an answer with a page, so it finishes and becomes the view's
    // URL; the failure reports are for loads that got no answer.
    for (const char* target : {"/denied", "/broken"}) {
        const NavigationId id = this->view_->load(this->request(target));
        ASSERT_TRUE(this->loaded(id));
        EXPECT_EQ(this->delegate_.events.back(), "finish " + std::to_string(id)) << target;
        EXPECT_EQ(this->view_->url(), this->server_.url(target));
    }
}

// The transport failures the shell tells apart, one table for every engine.
TYPED_TEST_P(WebEngineContractTest, TransportFailuresFailTheProvisionalNavigationWithTheirCodes)
{
    test::HttpResponse slow = test::HttpResponse::html("late");
    // Longer than the 1 second the request below allows, so the timeout comes first, and well
    // short of the pump's limit.
    slow.delay = std::chrono::seconds(5);
    this->page("/slow", slow);
    struct Case {
        const char* name;
        HttpRequest request;
        int code;
    };
    // A loopback port that was just closed refuses connections.
    test::LoopbackHttpServer closed;
    ASSERT_TRUE(closed.start());
    HttpRequest refused = this->request("/");
    refused.url = closed.url("/");
    closed.stop();
    const std::vector<Case> cases = {
        {"timed out", this->request("/slow", std::chrono::seconds(1)), kUrlErrorTimedOut},
        {"cannot connect", refused, kUrlErrorCannotConnectToHost},
    };
    for (const Case& item : cases) {
        const NavigationId id = this->view_->load(item.request);
        ASSERT_TRUE(this->loaded(id)) << item.name;
        EXPECT_EQ(
            this->delegate_.events.back(), "fail-provisional " + std::to_string(id) + " " + std::to_string(item.code))
            << item.name;
        EXPECT_FALSE(this->view_->isLoading());
        // Both cases run in the same view. A load that fails before its commit leaves no URL
        // behind, so there is still none after the second.
        EXPECT_FALSE(this->view_->url().has_value());
    }
}

TYPED_TEST_P(WebEngineContractTest, ANewLoadSupersedesTheOneInProgressAndStopReportsCancelled)
{
    test::HttpResponse slow = test::HttpResponse::html("late");
    slow.delay = std::chrono::seconds(5);
    this->page("/slow", slow);
    this->page("/", "<p>now</p>");
    const NavigationId first = this->view_->load(this->request("/slow"));
    // Waits until the server has the first request, so the second load interrupts one that is
    // really under way and not just queued.
    ASSERT_TRUE(this->pump([&] { return this->server_.requests().size() == 1; }));
    const NavigationId second = this->view_->load(this->request("/"));
    // Both must be over, since the first load still owes its own report after being replaced.
    ASSERT_TRUE(this->pump([&] { return this->delegate_.done(first) && this->delegate_.done(second); }));
    EXPECT_TRUE(this->delegate_.saw("fail-provisional 1 " + std::to_string(kUrlErrorCancelled)));
    // Being last, the finish also shows that the cancellation of load 1 was reported before it.
    EXPECT_EQ(this->delegate_.events.back(), "finish 2");

    const NavigationId third = this->view_->load(this->request("/slow"));
    // The count covers the whole test: /slow, then /, then /slow again. A stray request from the
    // engine would upset it.
    ASSERT_TRUE(this->pump([&] { return this->server_.requests().size() == 3; }));
    this->view_->stopLoading();
    // Loading ends inside the call to stopLoading, while the failure report is awaited through the
    // queue.
    EXPECT_FALSE(this->view_->isLoading());
    ASSERT_TRUE(this->loaded(third));
    EXPECT_EQ(this->delegate_.events.back(), "fail-provisional 3 " + std::to_string(kUrlErrorCancelled));
    // The stopped load never committed, so the view keeps the URL of the page before it.
    EXPECT_EQ(this->view_->url(), this->server_.url("/"));
}

TYPED_TEST_P(WebEngineContractTest, ACancelledPolicyEndsTheNavigationSilentlyAndLoadsNothing)
{
    this->delegate_.decide = [](const NavigationAction&) {
        return NavigationActionPolicy::Cancel;
    };
    this->view_->load(this->request("/"));
    // A refused navigation reports neither a finish nor a failure, so the end of loading is the
    // only sign to wait for.
    ASSERT_TRUE(this->pump([&] { return !this->view_->isLoading(); }));
    // The condition never holds, so this runs the queue for the full 200 milliseconds and gives an
    // unwanted report or request time to show up before the checks.
    this->pump([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(this->delegate_.events.size(), 1U); // the policy question only
    EXPECT_TRUE(this->server_.requests().empty());
    EXPECT_FALSE(this->view_->url().has_value());
}

TYPED_TEST_P(WebEngineContractTest, AnInnerFrameThePolicyRefusesIsNeverFetched)
{
    this->page("/", R"(<iframe src="/inner"></iframe><p>outer</p>)");
    this->page("/inner", "<p>inner</p>");
    const std::string inner = this->server_.url("/inner");
    // Only the inner page is refused. The lambda holds its own copy of the URL because it stays in
    // the delegate after this test's body has ended.
    this->delegate_.decide = [inner](const NavigationAction& action) {
        return action.request.url == inner ? NavigationActionPolicy::Cancel : NavigationActionPolicy::Allow;
    };
    const NavigationId id = this->view_->load(this->request("/"));
    ASSERT_TRUE(this->loaded(id));
    ASSERT_TRUE(this->pump([&] { return this->delegate_.saw("policy inner " + inner); }));
    // The question has been answered by now; the extra time would let a fetch made in spite of the
    // refusal reach the server.
    this->pump([] { return false; }, std::chrono::milliseconds(300));
    for (const auto& request : this->server_.requests()) {
        EXPECT_NE(request.target, "/inner");
    }
    // The inner frame's question came before this finish, and refusing it neither failed the page
    // nor added a report of its own.
    EXPECT_EQ(this->delegate_.events.back(), "finish " + std::to_string(id));
}

TYPED_TEST_P(WebEngineContractTest, MainFrameMessagesCarryTheirBodyFrameAndWebViewAndInnerFramesNeverPassForIt)
{
    // The body nests an array, a string and an object, so the comparison below covers the
    // conversion of each to Json and not just of a flat value.
    this->page("/", R"(<iframe src="/inner"></iframe><script>
window.webkit.messageHandlers.corvane.postMessage({action: "trayStatus", n: [1, "two", {three: true}]});
</script>)");
    // An engine may leave the handler out of inner frames altogether. The try keeps that from
    // raising an error, and the test accepts both a missing message and one marked as an inner
    // frame's.
    this->page(
        "/inner",
        R"(<script>try { window.webkit.messageHandlers.corvane.postMessage({action: "fromInner"}) } catch (e) {}
</script>)");
    const NavigationId id = this->view_->load(this->request("/"));
    ASSERT_TRUE(this->pump([&] { return this->delegate_.done(id) && !this->messages_.received.empty(); }));
    // Without the inner page's request there would be no inner script, and the check on its
    // message would prove nothing.
    ASSERT_TRUE(this->pump([&] {
        const auto requests = this->server_.requests();
        return std::any_of(
            requests.begin(), requests.end(), [](const auto& request) { return request.target == "/inner"; });
    }));

    EXPECT_TRUE(this->delegate_.saw("policy inner " + this->server_.url("/inner")));
    // The main page's message is expected to arrive before anything the inner frame posts.
    const ScriptMessage& outer = this->messages_.received.at(0);
    EXPECT_EQ(outer.name, "corvane");
    EXPECT_EQ(outer.body, Json::parse(R"({"action":"trayStatus","n":[1,"two",{"three":true}]})"));
    EXPECT_TRUE(outer.frame.isMainFrame);
    EXPECT_EQ(outer.frame.url, this->server_.url("/"));
    EXPECT_EQ(outer.webView.lock(), this->view_);
    this->pump([] { return false; }, std::chrono::milliseconds(200));
    // The loop passes when no such message came. If one did, it must not claim to be from the main
    // frame.
    for (const ScriptMessage& message : this->messages_.received) {
        if (message.body == Json::parse(R"({"action":"fromInner"})")) {
            EXPECT_FALSE(message.frame.isMainFrame);
        }
    }
    // Only registered names exist in the page.
    EXPECT_EQ(this->evaluate("typeof window.webkit.messageHandlers.other"), Json("undefined"));
}

TYPED_TEST_P(WebEngineContractTest, TheStoresCookiesAndTheRequestsAuthorizationHeaderReachTheWire)
{
    this->page("/", "<p>ok</p>");
    bool stored = false;
    HttpCookie cookie;
    cookie.domain = "127.0.0.1";
    cookie.path = "/";
    cookie.name = "CVII_SESSION";
    cookie.value = "abc";
    this->context_.defaultDataStore()->httpCookieStore().setCookie(cookie, [&] { stored = true; });
    EXPECT_FALSE(stored); // never inside the call
    // The load starts only after the store has confirmed the cookie. The next test covers a load
    // that does not wait.
    ASSERT_TRUE(this->pump([&] { return stored; }));
    HttpRequest withHeader = this->request("/");
    withHeader.headers.push_back({"Authorization", "Bearer abc"});
    const NavigationId id = this->view_->load(withHeader);
    ASSERT_TRUE(this->loaded(id));
    ASSERT_FALSE(this->server_.requests().empty());
    // The first request the server received is the page itself, so both values must already be on
    // it.
    EXPECT_EQ(this->server_.requests().front().cookie("CVII_SESSION"), "abc");
    EXPECT_EQ(this->server_.requests().front().header("Authorization"), "Bearer abc");
}

// As the application opens its first page: the view was just made, its cookie goes into the store and the load
// follows at once. No request of the page leaves without the cookie, the very first included, and whatever the
// engine does to get ready is neither asked of the policy nor requested from the server.
TYPED_TEST_P(WebEngineContractTest, EveryRequestOfAPageCarriesTheStoresCookieFromTheFirstOn)
{
    // One load makes three requests: the page, its script and its inner frame.
    this->page("/", R"(<script src="/app.js"></script><iframe src="/inner"></iframe>)");
    test::HttpResponse script = test::HttpResponse::text(200, "var loaded = 1;");
    // Replaces the headers that text() set, so the answer is served as JavaScript.
    script.headers = {{"Content-Type", "text/javascript"}};
    this->page("/app.js", script);
    this->page("/inner", "<p>inner</p>");
    HttpCookie cookie;
    cookie.domain = "127.0.0.1";
    cookie.path = "/";
    cookie.name = "CVII_SESSION";
    cookie.httpOnly = true;
    // The requests from index first on. The server's list keeps growing over both rounds, so first
    // must not be beyond its end.
    const auto requestsFrom = [this](std::size_t first) {
        const auto all = this->server_.requests();
        return std::vector<test::HttpRequest>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    };
    std::size_t before = 0;
    // The second round stores a new value under the same name, domain and path, so a request that
    // still carries "first" shows that an old cookie was used.
    for (const char* text : {"first", "replaced"}) {
        const std::string value = text;
        cookie.value = value;
        // No callback and no wait: the order of the two calls alone has to put the cookie ahead of
        // the load's first request.
        this->context_.defaultDataStore()->httpCookieStore().setCookie(cookie, {});
        const NavigationId id = this->view_->load(this->request("/"));
        ASSERT_TRUE(this->loaded(id)) << value;
        ASSERT_TRUE(this->pump([&] { return requestsFrom(before).size() >= 3; })) << value;
        const auto seen = requestsFrom(before);
        EXPECT_EQ(seen.front().path, "/") << value;
        std::vector<std::string> paths;
        for (const auto& request : seen) {
            paths.push_back(request.path);
            EXPECT_EQ(request.cookie("CVII_SESSION"), value) << request.target;
        }
        // The script and the inner frame may be requested in either order, so the paths are sorted
        // before they are compared; only the page has to come first.
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, (std::vector<std::string>{"/", "/app.js", "/inner"})) << value;
        // After the first round's three requests, the second round reads from index 3.
        before += seen.size();
    }
    const std::string page = "policy main " + this->server_.url("/");
    EXPECT_EQ(this->delegate_.events.front(), page);
    // One question for the page in each round, and none before the first that the engine's own
    // start-up could have caused.
    EXPECT_EQ(std::count(this->delegate_.events.begin(), this->delegate_.events.end(), page), 2);
    for (const NavigationAction& action : this->delegate_.actions) {
        EXPECT_TRUE(action.request.url.starts_with(this->server_.url("/"))) << action.request.url;
    }
}

TYPED_TEST_P(WebEngineContractTest, PagesFromStringsScriptNavigationAndEvaluationOrder)
{
    // The page is given as text and the URL only serves as its address. The .invalid domain is
    // reserved and never resolves, so nothing can really be fetched from it.
    const NavigationId id = this->view_->loadHTMLString(
        "<script>window.helpCalls=[];window.CVIIHelpNavigation={open:function(f){helpCalls.push(f)}}</script>",
        "https://fixture.invalid/");
    EXPECT_TRUE(this->view_->isLoading());
    ASSERT_TRUE(this->loaded(id));
    EXPECT_EQ(this->view_->url(), "https://fixture.invalid/");
    EXPECT_TRUE(this->server_.requests().empty());

    std::vector<std::string> order;
    // The second script is sent without waiting for the first and must still see its effect, with
    // the two results arriving in the order of the calls.
    this->view_->evaluateJavaScript("CVIIHelpNavigation.open('audit')", [&](auto) { order.emplace_back("first"); });
    this->view_->evaluateJavaScript("helpCalls", [&](Result<std::optional<Json>> value) {
        // Recorded before the assertion, which leaves only this lambda when it fails, so the wait
        // below ends in either case.
        order.emplace_back("second");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->value(), Json::parse(R"(["audit"])"));
    });
    ASSERT_TRUE(this->pump([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));

    // A page script that navigates asks the delegate like any other navigation.
    this->delegate_.decide = [](const NavigationAction&) {
        return NavigationActionPolicy::Cancel;
    };
    this->evaluate("location.assign('/elsewhere?x=1')");
    // The first action is the load of the string, which the policy is asked about as well; the
    // second is the script's navigation.
    ASSERT_TRUE(this->pump([&] { return this->delegate_.actions.size() == 2; }));
    EXPECT_EQ(this->delegate_.actions.back().type, NavigationType::ScriptNavigation);
    // The script gave only a path, so the action must carry the full URL, resolved against the
    // page's address.
    EXPECT_EQ(this->delegate_.actions.back().request.url, "https://fixture.invalid/elsewhere?x=1");
    this->pump([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(this->view_->url(), "https://fixture.invalid/");
    EXPECT_EQ(this->evaluate("helpCalls.length"), Json(1)); // the page is still the one shown
}

TYPED_TEST_P(WebEngineContractTest, AnAllowedScriptNavigationBecomesANavigationOfTheViewWithItsOwnId)
{
    this->page("/", "<title>One</title><p>one</p>");
    this->page("/two", "<title>Two</title><script>var second = true;</script>");
    const NavigationId first = this->view_->load(this->request("/"));
    ASSERT_TRUE(this->loaded(first));
    // evaluate pumps the queue itself, so the navigation may be over by the time it returns. The
    // delegate keeps its reports, and the wait below finds them either way.
    this->evaluate("location.assign('/two')");
    // The view numbers a navigation begun by the page in the same series as its own loads: after
    // load 1 the script's is 2.
    ASSERT_TRUE(this->pump([&] { return this->delegate_.done(first + 1); }));
    EXPECT_EQ(this->delegate_.events.back(), "finish " + std::to_string(first + 1));
    EXPECT_TRUE(this->delegate_.saw("commit " + std::to_string(first + 1)));
    EXPECT_EQ(this->delegate_.actions.back().type, NavigationType::ScriptNavigation);
    EXPECT_EQ(this->delegate_.actions.back().request.url, this->server_.url("/two"));
    EXPECT_EQ(this->view_->url(), this->server_.url("/two"));
    EXPECT_EQ(this->evaluate("second"), Json(true));
}

TYPED_TEST_P(WebEngineContractTest, EvaluationGivesTheScriptsErrors)
{
    const NavigationId id = this->view_->loadHTMLString("<p>page</p>", "https://fixture.invalid/");
    ASSERT_TRUE(this->loaded(id));
    // evaluateResult is used here because evaluate would turn the error into nothing and lose its
    // domain and code.
    const auto thrown = this->evaluateResult("throw new Error('boom')");
    ASSERT_TRUE(thrown.has_value());
    ASSERT_FALSE(*thrown);
    EXPECT_EQ(thrown->error().domain, kScriptErrorDomain);
    EXPECT_EQ(thrown->error().code, kScriptErrorException);
    // Engines word the message differently, so it only has to contain the thrown text.
    EXPECT_NE(thrown->error().message.find("boom"), std::string::npos) << thrown->error().message;
    // Undefined has no Json value and gives nothing, while null gives Json's null.
    EXPECT_EQ(this->evaluate("undefined"), std::nullopt);
    EXPECT_EQ(this->evaluate("null"), Json(nullptr));
    // The outer parentheses make the braces an object literal; without them the script would be
    // read as a block.
    EXPECT_EQ(this->evaluate("({a: [1, 'b']})"), Json::parse(R"({"a":[1,"b"]})"));
}

TYPED_TEST_P(WebEngineContractTest, AContentProcessEndIsReportedAndThePageStopsRunning)
{
    this->page("/", "<script>var alive = true;</script>");
    const NavigationId id = this->view_->load(this->request("/"));
    ASSERT_TRUE(this->loaded(id));
    this->view_->terminateWebContentProcess();
    ASSERT_TRUE(this->pump([&] { return this->delegate_.events.back() == "terminated"; }));
    // This passes whether the evaluation fails or runs in an empty page. Only "boolean" would mean
    // that the old page's variable is still there.
    EXPECT_NE(this->evaluate("typeof alive"), Json("boolean"));
    // The end of the process does not clear the URL, so an owner can still tell which page was
    // lost.
    EXPECT_EQ(this->view_->url(), this->server_.url("/"));
}

TYPED_TEST_P(WebEngineContractTest, MessagesOfAViewThatHasGoneAreDropped)
{
    const NavigationId id = this->view_->loadHTMLString("<p>page</p>", "https://fixture.invalid/");
    ASSERT_TRUE(this->loaded(id));
    // The page posts twice at once; the first message's handler lets the view go, so the second finds none.
    this->messages_.onReceived = [this] {
        this->view_.reset();
    };
    // Both posts are in one script, so the second is made without waiting for the first to be
    // handled.
    this->view_->evaluateJavaScript("window.webkit.messageHandlers.corvane.postMessage({n: 1});"
                                    "window.webkit.messageHandlers.corvane.postMessage({n: 2});");
    ASSERT_TRUE(this->pump([&] { return !this->messages_.received.empty(); }));
    // Gives the second message time to arrive, should it wrongly be delivered.
    this->pump([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_EQ(this->messages_.received.size(), 1U);
    EXPECT_EQ(this->messages_.received.front().body, Json::parse(R"({"n":1})"));
    // The message holds the view weakly. That it has expired shows that dropping view_ was enough
    // and nothing else kept the view alive.
    EXPECT_TRUE(this->messages_.received.front().webView.expired());
}

// A new TYPED_TEST_P must be added to this list as well, since googletest stops with an error
// about a test that was defined but not registered.
REGISTER_TYPED_TEST_SUITE_P(
    WebEngineContractTest,
    ALoadRunsItsLifecycleOnTheQueueAndAnyStatusFinishes,
    TransportFailuresFailTheProvisionalNavigationWithTheirCodes,
    ANewLoadSupersedesTheOneInProgressAndStopReportsCancelled,
    ACancelledPolicyEndsTheNavigationSilentlyAndLoadsNothing,
    AnInnerFrameThePolicyRefusesIsNeverFetched,
    MainFrameMessagesCarryTheirBodyFrameAndWebViewAndInnerFramesNeverPassForIt,
    TheStoresCookiesAndTheRequestsAuthorizationHeaderReachTheWire,
    EveryRequestOfAPageCarriesTheStoresCookieFromTheFirstOn,
    PagesFromStringsScriptNavigationAndEvaluationOrder,
    AnAllowedScriptNavigationBecomesANavigationOfTheViewWithItsOwnId,
    EvaluationGivesTheScriptsErrors,
    AContentProcessEndIsReportedAndThePageStopsRunning,
    MessagesOfAViewThatHasGoneAreDropped);

} // namespace cvii::platform
