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
    void SetUp() override
    {
        server_.handle("GET", "/api/workspace", [](const server::HttpRequest&) {
            return server::HttpResponse::json(200, R"({"engine":"v2"})");
        });

        const auto started = server_.start();
        ASSERT_TRUE(started) << started.error().message;
    }

    HttpRequest request(const std::string& target) const
    {
        HttpRequest made;
        made.url = server_.url(target);
        made.headers = {{"Authorization", "Bearer t0ken"}};
        return made;
    }

    // Runs the main queue in `mode` until a completion stops it, or 30 seconds pass.
    void runUntilStopped(RunLoopMode mode) { EXPECT_EQ(queue_.runFor(30s, mode), RunResult::Stopped); }

    server::LoopbackHttpServer server_;
    SystemClock clock_;
    RunLoopMainQueue queue_{clock_};
    ThreadWorkerPool workers_{2};
    UrlSession session_{workers_, queue_};
};

TEST_F(UrlSessionTest, CompletionArrivesOnTheMainQueue)
{
    std::optional<Result<HttpResponse>> outcome;
    std::thread::id ranOn;
    session_.dataTask(request("/api/workspace"), 1024, [&](Result<HttpResponse> result) {
        ranOn = std::this_thread::get_id();
        outcome.emplace(std::move(result));
        queue_.stop();
    });
    // The work runs on a worker; a modal run of the loop still takes the completion.
    runUntilStopped(RunLoopMode::ModalPanel);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(*outcome) << (*outcome).error().message;
    EXPECT_EQ((*outcome)->status, 200);
    EXPECT_EQ((*outcome)->body, R"({"engine":"v2"})");
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    ASSERT_EQ(server_.requests().size(), 1U);
    EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer t0ken");
}

TEST_F(UrlSessionTest, BodyOverTheCapFails)
{
    std::optional<Result<HttpResponse>> outcome;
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
        late.delay = 30s;
        return late;
    });
    ASSERT_TRUE(hanging.start());
    SystemClock clock;
    RunLoopMainQueue queue{clock};
    std::optional<Result<HttpResponse>> outcome;
    const auto started = std::chrono::steady_clock::now();
    {
        ThreadWorkerPool workers{1};
        {
            UrlSession session{workers, queue};
            HttpRequest request;
            request.url = hanging.url("/hang");
            session.dataTask(request, 1024, [&](Result<HttpResponse> result) {
                outcome.emplace(std::move(result));
                queue.stop();
            });
            ASSERT_TRUE(hanging.waitForRequests(1, 5s));
        }
        // The pool's shutdown waits for the transfer, which the session's end has cancelled.
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(queue.runFor(5s, RunLoopMode::Default), RunResult::Stopped);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    EXPECT_EQ((*outcome).error().code, kUrlErrorCancelled);
}

} // namespace
} // namespace cvii::platform
