// The web view on the headless engine against a real loopback server: the engine contract, and what only the
// headless engine shows (an inner frame's messages arrive marked as the inner frame's, a closed connection's code).
#include "platform/web/WebView.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/ThreadWorkerPool.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/web/HeadlessWebEngine.h"
#include "tests/support/QueuePump.h"
#include "tests/support/WebEngineContract.h"

namespace cvii::platform {

// The headless engine on a manual queue that the test's thread runs while the transfers run on workers.
class HeadlessWorld {
public:
    MainQueue& queue() { return queue_; }
    WorkerPool& workers() { return workers_; }
    static WebEngineFactory engineFactory() { return &HeadlessWebEngine::make; }
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        return test::pumpUntil(queue_, done, limit);
    }
    static void show(WebView& /*view*/) {}

private:
    ManualClock clock_;
    ManualMainQueue queue_{clock_};
    ThreadWorkerPool workers_{2};
};

INSTANTIATE_TYPED_TEST_SUITE_P(Headless, WebEngineContractTest, HeadlessWorld);

namespace {

class HeadlessWebViewTest : public WebEngineContractTest<HeadlessWorld> {};

TEST_F(HeadlessWebViewTest, AnInnerFramesMessagesArriveMarkedAsItsOwnAfterItsPolicyQuestion)
{
    page("/", R"(<iframe src="/inner"></iframe><script>
window.webkit.messageHandlers.corvane.postMessage({action: "trayStatus"});
</script>)");
    page("/inner", R"(<script>window.webkit.messageHandlers.corvane.postMessage({action: "fromInner"})</script>)");
    const NavigationId id = view_->load(request("/"));
    ASSERT_TRUE(pump([&] { return delegate_.done(id) && messages_.received.size() == 2; }));
    EXPECT_EQ(
        delegate_.events,
        (std::vector<std::string>{
            "policy main " + server_.url("/"), "commit 1", "policy inner " + server_.url("/inner"), "finish 1"}));
    const ScriptMessage& inner = messages_.received.at(1);
    EXPECT_EQ(inner.body, Json::parse(R"({"action":"fromInner"})"));
    EXPECT_FALSE(inner.frame.isMainFrame);
    EXPECT_EQ(inner.frame.url, server_.url("/inner"));
    EXPECT_EQ(inner.webView.lock(), view_);
}

TEST_F(HeadlessWebViewTest, AConnectionClosedWithoutAnAnswerIsLost)
{
    page("/hangup", test::HttpResponse::closeWithoutAnswer());
    const NavigationId lost = view_->load(request("/hangup"));
    ASSERT_TRUE(loaded(lost));
    EXPECT_EQ(delegate_.events.back(), "fail-provisional 1 " + std::to_string(kUrlErrorNetworkConnectionLost));
}

TEST_F(HeadlessWebViewTest, AfterItsContentProcessEndedThePageIsEmpty)
{
    page("/", "<script>var alive = true;</script>");
    ASSERT_TRUE(loaded(view_->load(request("/"))));
    view_->terminateWebContentProcess();
    ASSERT_TRUE(pump([&] { return delegate_.events.back() == "terminated"; }));
    EXPECT_EQ(evaluate("typeof alive"), Json("undefined"));
}

} // namespace
} // namespace cvii::platform
