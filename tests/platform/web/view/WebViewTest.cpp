// The headless web view against a real loopback server: the load lifecycle and its reports, page scripts and
// posted messages with their frames, inner frames, cookies, script navigation and evaluation order.
#include "platform/web/WebView.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/ThreadWorkerPool.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/QueuePump.h"

namespace cvii::platform {
namespace {

using test::HttpResponse;
using test::LoopbackHttpServer;

// Every report, in order, as text ("policy main http://…", "commit 1", "finish 1", "fail-provisional 1 -1004").
class RecordingDelegate final : public WebNavigationDelegate {
public:
    std::vector<std::string> events;
    std::vector<NavigationAction> actions;
    std::function<NavigationActionPolicy(const NavigationAction&)> decide = [](const NavigationAction&) {
        return NavigationActionPolicy::Allow;
    };
    bool loadingAtFinish = true;

    void webViewDecidePolicy(
        WebView&, const NavigationAction& action, std::function<void(NavigationActionPolicy)> decisionHandler) override
    {
        actions.push_back(action);
        events.push_back(
            std::string("policy ") + (action.targetFrame && action.targetFrame->isMainFrame ? "main " : "inner ") +
            action.request.url);
        decisionHandler(decide(action));
    }
    void webViewDidCommit(WebView&, NavigationId id) override { events.push_back("commit " + std::to_string(id)); }
    void webViewDidFinish(WebView& view, NavigationId id) override
    {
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
};

class Messages final : public ScriptMessageHandler {
public:
    std::vector<ScriptMessage> received;
    void userContentController(UserContentController&, const ScriptMessage& message) override
    {
        received.push_back(message);
    }
};

class WebViewTest : public ::testing::Test {
protected:
    WebViewTest()
    {
        server_.setFallback([this](const test::HttpRequest& request) {
            std::lock_guard lock(mutex_);
            const auto found = pages_.find(request.target);
            return found == pages_.end() ? HttpResponse::text(404, "missing") : found->second;
        });
        EXPECT_TRUE(server_.start());
        view_ = std::make_shared<WebView>(context_);
        view_->configuration().userContentController.addScriptMessageHandler(messages_, "corvane");
        view_->setNavigationDelegate(&delegate_);
    }

    ~WebViewTest() override
    {
        view_.reset();
        server_.stop();
    }

    void page(const std::string& target, HttpResponse response)
    {
        std::lock_guard lock(mutex_);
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

    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return test::pumpUntil(queue_, done, limit);
    }

    bool done(NavigationId id)
    {
        const std::string text = std::to_string(id);
        for (const auto& event : delegate_.events) {
            if (event == "finish " + text || event.starts_with("fail " + text + " ") ||
                event.starts_with("fail-provisional " + text + " ")) {
                return true;
            }
        }
        return false;
    }

    std::optional<Json> evaluate(const std::string& script) { return test::evaluateAndWait(queue_, *view_, script); }

    ManualClock clock_;
    ManualMainQueue queue_{clock_};
    ThreadWorkerPool workers_{2};
    WebContext context_{queue_, workers_};
    LoopbackHttpServer server_;
    std::mutex mutex_;
    std::map<std::string, HttpResponse> pages_;
    RecordingDelegate delegate_;
    Messages messages_;
    std::shared_ptr<WebView> view_;
};

TEST_F(WebViewTest, ALoadRunsItsLifecycleOnTheQueueAndAnyStatusFinishes)
{
    page("/", "<title>Dash</title><script>var ran = 1;</script>");
    page("/denied", HttpResponse::text(401, "no"));
    page("/broken", HttpResponse::text(500, "oops"));

    const NavigationId first = view_->load(request("/"));
    EXPECT_TRUE(view_->isLoading());
    EXPECT_FALSE(view_->url().has_value());
    EXPECT_TRUE(delegate_.events.empty()); // nothing inside the call
    ASSERT_TRUE(pump([&] { return done(first); }));
    EXPECT_EQ(delegate_.events, (std::vector<std::string>{"policy main " + server_.url("/"), "commit 1", "finish 1"}));
    EXPECT_FALSE(delegate_.loadingAtFinish);
    EXPECT_EQ(view_->url(), server_.url("/"));
    EXPECT_EQ(view_->title(), "Dash");
    EXPECT_EQ(evaluate("ran"), Json(1));

    for (const char* target : {"/denied", "/broken"}) {
        const NavigationId id = view_->load(request(target));
        ASSERT_TRUE(pump([&] { return done(id); }));
        EXPECT_EQ(delegate_.events.back(), "finish " + std::to_string(id)) << target;
        EXPECT_EQ(view_->url(), server_.url(target));
    }
}

TEST_F(WebViewTest, TransportFailuresFailTheProvisionalNavigationWithTheirCodes)
{
    HttpResponse slow = HttpResponse::html("late");
    slow.delay = std::chrono::seconds(5);
    page("/slow", slow);
    page("/hangup", HttpResponse::closeWithoutAnswer());

    const NavigationId timedOut = view_->load(request("/slow", std::chrono::seconds(1)));
    ASSERT_TRUE(pump([&] { return done(timedOut); }));
    EXPECT_EQ(delegate_.events.back(), "fail-provisional 1 -1001");

    const NavigationId lost = view_->load(request("/hangup"));
    ASSERT_TRUE(pump([&] { return done(lost); }));
    EXPECT_EQ(delegate_.events.back(), "fail-provisional 2 -1005");

    HttpRequest refused;
    refused.url = "http://127.0.0.1:1/";
    const NavigationId third = view_->load(refused);
    ASSERT_TRUE(pump([&] { return done(third); }));
    EXPECT_EQ(delegate_.events.back(), "fail-provisional 3 -1004");
    EXPECT_FALSE(view_->isLoading());
    EXPECT_FALSE(view_->url().has_value());
}

TEST_F(WebViewTest, ANewLoadSupersedesTheOneInProgressAndStopReportsCancelled)
{
    HttpResponse slow = HttpResponse::html("late");
    slow.delay = std::chrono::seconds(5);
    page("/slow", slow);
    page("/", "<p>now</p>");
    const NavigationId first = view_->load(request("/slow"));
    ASSERT_TRUE(pump([&] { return server_.requests().size() == 1; }));
    const NavigationId second = view_->load(request("/"));
    ASSERT_TRUE(pump([&] { return done(first) && done(second); }));
    EXPECT_NE(
        std::find(delegate_.events.begin(), delegate_.events.end(), "fail-provisional 1 -999"), delegate_.events.end());
    EXPECT_EQ(delegate_.events.back(), "finish 2");

    const NavigationId third = view_->load(request("/slow"));
    ASSERT_TRUE(pump([&] { return server_.requests().size() == 3; }));
    view_->stopLoading();
    EXPECT_FALSE(view_->isLoading());
    ASSERT_TRUE(pump([&] { return done(third); }));
    EXPECT_EQ(delegate_.events.back(), "fail-provisional 3 -999");
    EXPECT_EQ(view_->url(), server_.url("/"));
}

TEST_F(WebViewTest, ACancelledPolicyEndsTheNavigationSilently)
{
    delegate_.decide = [](const NavigationAction&) {
        return NavigationActionPolicy::Cancel;
    };
    view_->load(request("/"));
    ASSERT_TRUE(pump([&] { return !view_->isLoading(); }));
    pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(delegate_.events.size(), 1U); // the policy question only
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(WebViewTest, MessagesCarryTheirBodyFrameAndWebView)
{
    page("/", R"(<iframe src="/inner"></iframe><script>
window.webkit.messageHandlers.corvane.postMessage({action: "trayStatus", n: [1, "two", {three: true}]});
</script>)");
    page("/inner", R"(<script>window.webkit.messageHandlers.corvane.postMessage({action: "fromInner"})</script>)");
    const NavigationId id = view_->load(request("/"));
    ASSERT_TRUE(pump([&] { return done(id) && messages_.received.size() == 2; }));
    EXPECT_EQ(
        delegate_.events,
        (std::vector<std::string>{
            "policy main " + server_.url("/"), "commit 1", "policy inner " + server_.url("/inner"), "finish 1"}));
    const ScriptMessage& outer = messages_.received.at(0);
    EXPECT_EQ(outer.name, "corvane");
    EXPECT_EQ(outer.body, Json::parse(R"({"action":"trayStatus","n":[1,"two",{"three":true}]})"));
    EXPECT_TRUE(outer.frame.isMainFrame);
    EXPECT_EQ(outer.frame.url, server_.url("/"));
    EXPECT_EQ(outer.webView.lock(), view_);
    const ScriptMessage& inner = messages_.received.at(1);
    EXPECT_EQ(inner.body, Json::parse(R"({"action":"fromInner"})"));
    EXPECT_FALSE(inner.frame.isMainFrame);
    EXPECT_EQ(inner.frame.url, server_.url("/inner"));
    // Only registered names exist in the page.
    EXPECT_EQ(evaluate("typeof window.webkit.messageHandlers.other"), Json("undefined"));
}

TEST_F(WebViewTest, CookiesOfTheStoreTravelWithMatchingRequestsAndTheRequestsHeadersInOrder)
{
    page("/", "<p>ok</p>");
    bool stored = false;
    HttpCookie cookie;
    cookie.domain = "127.0.0.1";
    cookie.path = "/";
    cookie.name = "CVII_SESSION";
    cookie.value = "abc";
    context_.defaultDataStore()->httpCookieStore().setCookie(cookie, [&] { stored = true; });
    EXPECT_FALSE(stored); // never inside the call
    ASSERT_TRUE(pump([&] { return stored; }));
    HttpRequest withHeader = request("/");
    withHeader.headers.push_back({"Authorization", "Bearer abc"});
    const NavigationId id = view_->load(withHeader);
    ASSERT_TRUE(pump([&] { return done(id); }));
    ASSERT_EQ(server_.requests().size(), 1U);
    EXPECT_EQ(server_.requests().front().cookie("CVII_SESSION"), "abc");
    EXPECT_EQ(server_.requests().front().header("Authorization"), "Bearer abc");
}

TEST_F(WebViewTest, PagesFromStringsScriptNavigationAndEvaluationOrder)
{
    const NavigationId id = view_->loadHTMLString(
        "<script>window.helpCalls=[];window.CVIIHelpNavigation={open:function(f){helpCalls.push(f)}}</script>",
        "https://fixture.invalid/");
    EXPECT_TRUE(view_->isLoading());
    ASSERT_TRUE(pump([&] { return done(id); }));
    EXPECT_EQ(view_->url(), "https://fixture.invalid/");
    EXPECT_TRUE(server_.requests().empty());

    std::vector<std::string> order;
    view_->evaluateJavaScript("CVIIHelpNavigation.open('audit')", [&](auto) { order.emplace_back("first"); });
    view_->evaluateJavaScript("helpCalls", [&](Result<std::optional<Json>> value) {
        order.emplace_back("second");
        EXPECT_EQ(value->value(), Json::parse(R"(["audit"])"));
    });
    ASSERT_TRUE(pump([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));

    // A page script that navigates asks the delegate like any other navigation.
    delegate_.decide = [](const NavigationAction&) {
        return NavigationActionPolicy::Cancel;
    };
    evaluate("location.assign('/elsewhere?x=1')");
    ASSERT_TRUE(pump([&] { return delegate_.actions.size() == 2; }));
    EXPECT_EQ(delegate_.actions.back().type, NavigationType::ScriptNavigation);
    EXPECT_EQ(delegate_.actions.back().request.url, "https://fixture.invalid/elsewhere?x=1");
    EXPECT_EQ(view_->url(), "https://fixture.invalid/");
}

TEST_F(WebViewTest, AContentProcessEndIsReportedAndThePageStopsRunning)
{
    page("/", "<script>var alive = true;</script>");
    const NavigationId id = view_->load(request("/"));
    ASSERT_TRUE(pump([&] { return done(id); }));
    view_->terminateWebContentProcess();
    ASSERT_TRUE(pump([&] { return delegate_.events.back() == "terminated"; }));
    EXPECT_EQ(evaluate("typeof alive"), Json("undefined"));
    EXPECT_EQ(view_->url(), server_.url("/"));
}

TEST_F(WebViewTest, MessagesOfAViewThatHasGoneAreDropped)
{
    const NavigationId id = view_->loadHTMLString("<p>page</p>", "https://fixture.invalid/");
    ASSERT_TRUE(pump([&] { return done(id); }));
    bool ran = false;
    // The message is queued while the script runs; the view goes before the queue reaches it.
    view_->evaluateJavaScript("window.webkit.messageHandlers.corvane.postMessage({action: 'late'})", [&](auto) {
        ran = true;
        view_.reset();
    });
    ASSERT_TRUE(pump([&] { return ran; }));
    pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(messages_.received.empty());
}

} // namespace
} // namespace cvii::platform
