// A web view whose browser engine cannot run: every load is asked for policy and then fails with the reason, a
// refused one ends as a cancelled one does, scripts answer the reason, and nothing is fetched.
#include "platform/web/UnavailableWebEngine.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Json.h"
#include "platform/core/ThreadWorkerPool.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/web/WebView.h"
#include "tests/support/QueuePump.h"
#include "tests/support/WebEngineContract.h"

namespace cvii::platform {
namespace {

using namespace std::chrono_literals;

// Runs a WebView on the engine that UnavailableWebEngine::factory builds from one fixed error, and
// checks what reaches the recording delegate and the script callback. Each test starts an action
// on the view, pumps the manual queue on its own thread until the outcome shows, and only then
// compares events. Members are built in declaration order, so the reason, queue and workers must
// stay above the context that takes them, and the context above the view.
class UnavailableWebEngineTest : public ::testing::Test {
protected:
    UnavailableWebEngineTest() { view_->setNavigationDelegate(&delegate_); }

    bool pump(const std::function<bool()>& done) { return test::pumpUntil(queue_, done, 5s); }

    const Error reason_{"DesktopWebSandbox", 1, "The web sandbox cannot start: no namespaces."};
    ManualClock clock_;
    ManualMainQueue queue_{clock_};
    ThreadWorkerPool workers_{1};
    WebContext context_{queue_, workers_, nullptr, nullptr, UnavailableWebEngine::factory(reason_)};
    std::shared_ptr<WebView> view_ = std::make_shared<WebView>(context_);
    web_contract::RecordingDelegate delegate_;
};

TEST_F(UnavailableWebEngineTest, AnAllowedLoadFailsWithTheReasonAfterItsPolicyQuestion)
{
    HttpRequest request;
    request.url = "http://127.0.0.1:8778/";
    const NavigationId id = view_->load(request);
    ASSERT_TRUE(pump([&] { return delegate_.done(id); }));
    // Comparing the whole list checks the order and that nothing else was reported. In
    // "fail-provisional 1 1" the first number is the navigation and the second is the code from
    // reason_.
    EXPECT_EQ(
        delegate_.events, (std::vector<std::string>{"policy main http://127.0.0.1:8778/", "fail-provisional 1 1"}));
    EXPECT_FALSE(view_->isLoading());
    EXPECT_FALSE(view_->url().has_value());
}

TEST_F(UnavailableWebEngineTest, ARefusedLoadEndsWithoutAReportAndALaterOneStillFails)
{
    delegate_.decide = [](const NavigationAction&) {
        return NavigationActionPolicy::Cancel;
    };
    HttpRequest request;
    request.url = "file:///etc/hostname";
    view_->load(request);
    // A refused load reports no ending to the delegate, so the wait is on the view's own loading
    // state.
    ASSERT_TRUE(pump([&] { return !view_->isLoading(); }));
    EXPECT_EQ(delegate_.events, (std::vector<std::string>{"policy main file:///etc/hostname"}));

    delegate_.decide = [](const NavigationAction&) {
        return NavigationActionPolicy::Allow;
    };
    const NavigationId again = view_->loadHTMLString("<p>page</p>", "http://127.0.0.1:8778/");
    ASSERT_TRUE(pump([&] { return delegate_.done(again); }));
    // The refused load was navigation 1, so this one is 2. Only the last event is compared, as the
    // list still holds the earlier ones.
    EXPECT_EQ(delegate_.events.back(), "fail-provisional 2 1");
}

TEST_F(UnavailableWebEngineTest, AScriptAnswersTheReasonAndTheEndOfTheContentProcessIsReported)
{
    // The outer optional stays empty until the callback runs, the Result tells value from error,
    // and the inner optional allows for a script without a value.
    std::optional<Result<std::optional<Json>>> answer;
    view_->evaluateJavaScript("1 + 1", [&](Result<std::optional<Json>> result) { answer = std::move(result); });
    ASSERT_TRUE(pump([&] { return answer.has_value(); }));
    // This tests the Result inside the optional, and must hold before error() is read.
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().message, reason_.message);

    view_->terminateWebContentProcess();
    ASSERT_TRUE(pump([&] { return delegate_.saw("terminated"); }));
}

} // namespace
} // namespace cvii::platform
