/*
 * Runs UrlSession against a loopback HTTP server and checks what its completions deliver: a
 * response, or an error for an oversized body, an unsupported scheme, a cancelled transfer or a
 * timeout. The transfer runs on a worker pool while the test thread runs the main queue. The
 * completion stores the result and stops the queue, which lets the test go on to its assertions. A
 * second fixture gives the session a one-second limit of its own and wraps this exchange in a
 * blocking call.
 */
#include "platform/http/UrlSession.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/RunLoopMainQueue.h"
#include "platform/core/SystemClock.h"
#include "platform/core/ThreadWorkerPool.h"
#include "tests/support/LoopbackHttpServer.h"

namespace cvii::platform {
namespace {

using namespace std::chrono_literals;
namespace server = cvii::test;

class UrlSessionTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test sends requests to a server
    // that did not start.
    void SetUp() override
    {
        server_.handle("GET", "/api/workspace", [](const server::HttpRequest&) {
            return server::HttpResponse::json(200, R"({"engine":"v2"})");
        });

        const auto started = server_.start();
        ASSERT_TRUE(started) << started.error().message;
    }

    // The Authorization header is there so that a test can look for it in what the server
    // received.
    HttpRequest request(const std::string& target) const
    {
        HttpRequest made;
        made.url = server_.url(target);
        made.headers = {{"Authorization", "Bearer t0ken"}};
        return made;
    }

    // Runs the main queue in `mode` until a completion stops it, or 30 seconds pass.
    void runUntilStopped(RunLoopMode mode) { EXPECT_EQ(queue_.runFor(30s, mode), RunResult::Stopped); }

    // Members are destroyed in reverse order: the session goes first, then the pool and the queue
    // it was built with, and the server last. Keep this order when adding members.
    server::LoopbackHttpServer server_;
    SystemClock clock_;
    RunLoopMainQueue queue_{clock_};
    ThreadWorkerPool workers_{2};
    UrlSession session_{workers_, queue_};
};

TEST_F(UrlSessionTest, CompletionArrivesOnTheMainQueue)
{
    // Stays empty until the completion runs, so a completion that never came is told apart from
    // one that brought an error.
    std::optional<Result<HttpResponse>> outcome;
    std::thread::id ranOn;
    // The completion writes to locals by reference, so the test has to stay in this scope until
    // the queue has stopped. The cap of 1024 leaves ample room for the 15-byte body.
    session_.dataTask(request("/api/workspace"), 1024, [&](Result<HttpResponse> result) {
        ranOn = std::this_thread::get_id();
        outcome.emplace(std::move(result));
        // Without this call the run would last its full 30 seconds and not report Stopped.
        queue_.stop();
    });
    // The work runs on a worker; a modal run of the loop still takes the completion.
    runUntilStopped(RunLoopMode::ModalPanel);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(*outcome) << (*outcome).error().message;
    EXPECT_EQ((*outcome)->status, 200);
    EXPECT_EQ((*outcome)->body, R"({"engine":"v2"})");
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // The count is asserted before the element is read, and it also shows that the request was
    // sent once.
    ASSERT_EQ(server_.requests().size(), 1U);
    EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer t0ken");
}

TEST_F(UrlSessionTest, BodyOverTheCapFails)
{
    std::optional<Result<HttpResponse>> outcome;
    // The body {"engine":"v2"} is 15 bytes long, so a cap of 5 has to turn a 200 answer into an
    // error.
    session_.dataTask(request("/api/workspace"), 5, [&](Result<HttpResponse> result) {
        outcome.emplace(std::move(result));
        queue_.stop();
    });
    runUntilStopped(RunLoopMode::Default);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    EXPECT_EQ((*outcome).error().domain, kUrlErrorDomain);
    EXPECT_EQ((*outcome).error().code, kUrlErrorDataLengthExceedsMaximum);
}

TEST_F(UrlSessionTest, FailuresArriveTheSameWay)
{
    std::optional<Result<HttpResponse>> outcome;
    HttpRequest bad;
    // A well-formed address with a scheme the session does not transfer; the error still comes
    // through the completion and the queue, as a response would.
    bad.url = "mailto:a@b";
    session_.dataTask(bad, 1024, [&](Result<HttpResponse> result) {
        outcome.emplace(std::move(result));
        queue_.stop();
    });
    runUntilStopped(RunLoopMode::EventTracking);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    EXPECT_EQ((*outcome).error().code, kUrlErrorUnsupportedURL);
}

// A session that goes away takes its running tasks with it, so the workers are free at once.
TEST(UrlSessionEndTest, EndingTheSessionCancelsItsRunningTasks)
{
    server::LoopbackHttpServer hanging;
    hanging.handle("GET", "/hang", [](const server::HttpRequest&) {
        server::HttpResponse late = server::HttpResponse::json(200, "{}");
        // Longer than the 10-second bound checked below, so the test can pass only if the transfer
        // is cut off, not if it runs to its end.
        late.delay = 30s;
        return late;
    });
    ASSERT_TRUE(hanging.start());
    SystemClock clock;
    RunLoopMainQueue queue{clock};
    std::optional<Result<HttpResponse>> outcome;
    const auto started = std::chrono::steady_clock::now();
    {
        // The nested blocks set the order of destruction: the session ends first, then the pool,
        // while the queue and the outcome live on outside.
        ThreadWorkerPool workers{1};
        {
            UrlSession session{workers, queue};
            HttpRequest request;
            request.url = hanging.url("/hang");
            session.dataTask(request, 1024, [&](Result<HttpResponse> result) {
                outcome.emplace(std::move(result));
                queue.stop();
            });
            // Waits until the server has the request, so that the session ends with a transfer in
            // progress and not with a task still waiting for the worker.
            ASSERT_TRUE(hanging.waitForRequests(1, 5s));
        }
        // The pool's shutdown waits for the transfer, which the session's end has cancelled.
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The queue has not run until now, so the cancelled task's completion is still waiting in it.
    // It is delivered although the session and the pool are gone.
    EXPECT_EQ(queue.runFor(5s, RunLoopMode::Default), RunResult::Stopped);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    EXPECT_EQ((*outcome).error().code, kUrlErrorCancelled);
}

} // namespace
} // namespace cvii::platform

namespace cvii::platform {
namespace {

// A session whose requests must give up quickly: a POST with its body, and the session's own time limit.
class LimitedUrlSessionTest : public ::testing::Test {
protected:
    // The answer to /slow takes 10 seconds, well past the session's one-second limit.
    void SetUp() override
    {
        server_.handle(
            "POST", "/token/playhead", [](const test::HttpRequest&) { return test::HttpResponse::text(204, ""); });
        server_.handle("GET", "/slow", [](const test::HttpRequest&) {
            test::HttpResponse answer = test::HttpResponse::text(200, "late");
            answer.delay = std::chrono::seconds(10);
            return answer;
        });
        const auto started = server_.start();
        ASSERT_TRUE(started) << started.error().message;
    }

    // Turns the asynchronous task into a blocking call. If no completion came, the caller gets an
    // error with the domain "test" and not a read from an empty optional.
    Result<HttpResponse> run(HttpRequest request)
    {
        std::optional<Result<HttpResponse>> outcome;
        session_.dataTask(std::move(request), 1024, [&](Result<HttpResponse> result) {
            outcome.emplace(std::move(result));
            queue_.stop();
        });
        EXPECT_EQ(queue_.runFor(std::chrono::seconds(30)), RunResult::Stopped);
        return outcome ? std::move(*outcome) : Result<HttpResponse>(Error{"test", 0, "no outcome"});
    }

    test::LoopbackHttpServer server_;
    SystemClock clock_;
    RunLoopMainQueue queue_{clock_};
    ThreadWorkerPool workers_{2};
    // The third argument is the session's own time limit, which the timeout test sets against a
    // longer one in the request.
    UrlSession session_{workers_, queue_, std::chrono::seconds(1)};
};

TEST_F(LimitedUrlSessionTest, APostCarriesItsBodyAndHeadersAndNoCookie)
{
    HttpRequest request;
    request.url = server_.url("/token/playhead");
    request.headers = {{"Content-Type", "text/plain"}};
    // No method is set here; a request with a body is expected to go out as a POST.
    request.body = "754.250 playing";
    const auto outcome = run(request);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->status, 204);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& received = requests[0];
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.body, "754.250 playing");
    EXPECT_EQ(received.header("Content-Type"), "text/plain");
    // "754.250 playing" is 7 + 1 + 7 = 15 bytes.
    EXPECT_EQ(received.header("Content-Length"), "15");
    EXPECT_FALSE(received.header("Cookie"));
    EXPECT_FALSE(received.header("Expect"));
}

TEST_F(LimitedUrlSessionTest, TheSessionLimitCutsALongerRequestTimeoutShort)
{
    HttpRequest request;
    request.url = server_.url("/slow");
    // The server would answer after 10 seconds, well within these 60, so a timeout here can only
    // come from the session's limit of one second.
    request.timeout = std::chrono::seconds(60);
    const auto outcome = run(request);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, kUrlErrorTimedOut);
}

} // namespace
} // namespace cvii::platform
