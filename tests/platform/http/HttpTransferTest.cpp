#include "platform/http/HttpTransfer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/platform/http/LoopbackListeners.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ScopedEnvironment.h"

namespace cvii::platform {
namespace {

using namespace std::chrono_literals;
namespace server = cvii::test;

HttpRequest get(std::string url, std::vector<HttpHeader> headers = {})
{
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return request;
}

// `count` header lines of about a hundred bytes each.
std::string manyHeaders(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "X-Filler-" + std::to_string(i) + ": " + std::string(80, 'f') + "\r\n";
    }
    return lines;
}

void expectUrlError(const Result<HttpResponse>& result, int code)
{
    ASSERT_FALSE(result.has_value()) << "status " << result->status;
    EXPECT_EQ(result.error().domain, kUrlErrorDomain);
    EXPECT_EQ(result.error().code, code) << result.error().message;
    EXPECT_FALSE(result.error().message.empty());
}

class HttpTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.handle("GET", "/ok", [](const server::HttpRequest&) {
            auto response = server::HttpResponse::text(200, "fine body");
            response.headers.emplace_back("X-Second", "2");
            response.headers.emplace_back("x-first", "1");
            return response;
        });
        server_.handle("GET", "/refused", [](const server::HttpRequest&) {
            return server::HttpResponse::json(401, R"({"error":"session"})");
        });
        server_.handle("GET", "/broken", [](const server::HttpRequest&) {
            return server::HttpResponse::text(500, "engine failure");
        });
        server_.handle("GET", "/old", [](const server::HttpRequest&) {
            auto response = server::HttpResponse::text(302, "moved");
            response.headers.emplace_back("Location", "/new");
            return response;
        });
        server_.handle(
            "GET", "/new", [](const server::HttpRequest&) { return server::HttpResponse::text(200, "new"); });
        server_.handle(
            "GET", "/ten", [](const server::HttpRequest&) { return server::HttpResponse::text(200, "0123456789"); });
        server_.handle("GET", "/slow", [](const server::HttpRequest&) {
            auto response = server::HttpResponse::text(200, "late");
            response.delay = 3s;
            return response;
        });
        server_.handle("GET", "/very-slow", [](const server::HttpRequest&) {
            auto response = server::HttpResponse::text(200, "much later");
            response.delay = 60s;
            return response;
        });
        server_.handle(
            "GET", "/hang-up", [](const server::HttpRequest&) { return server::HttpResponse::closeWithoutAnswer(); });
        const auto started = server_.start();
        ASSERT_TRUE(started) << started.error().message;
    }

    server::LoopbackHttpServer server_;
};

TEST_F(HttpTransferTest, EveryStatusIsAnAnswerWithItsBody)
{
    const struct {
        const char* path;
        int status;
        const char* body;
        const char* contentType;
    } cases[] = {
        {"/ok", 200, "fine body", "text/plain; charset=utf-8"},
        {"/refused", 401, R"({"error":"session"})", "application/json"},
        {"/broken", 500, "engine failure", "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto response = performTransfer(get(server_.url(c.path)));
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, c.body);
        EXPECT_EQ(response->header("content-type"), c.contentType);
        EXPECT_EQ(response->url, server_.url(c.path));
    }
}

TEST_F(HttpTransferTest, ResponseHeadersKeepTheirOrderAndNames)
{
    const auto response = performTransfer(get(server_.url("/ok")));
    ASSERT_TRUE(response) << response.error().message;
    std::vector<HttpHeader> ours;
    std::copy_if(response->headers.begin(), response->headers.end(), std::back_inserter(ours), [](const auto& h) {
        return h.name.starts_with("X-") || h.name.starts_with("x-");
    });
    EXPECT_EQ(ours, (std::vector<HttpHeader>{{"X-Second", "2"}, {"x-first", "1"}}));
    EXPECT_EQ(response->header("X-FIRST"), "1");
    EXPECT_EQ(response->header("X-Missing"), std::nullopt);
}

TEST_F(HttpTransferTest, RequestHeadersGoOutAsGivenInOrder)
{
    // Credentials to our own server pass the peer check.
    const std::vector<HttpHeader> headers{
        {"X-Zulu", "last letter first"},
        {"Cookie", "CVII_SESSION=t0ken"},
        {"Authorization", "Bearer t0ken"},
        {"X-Empty", ""},
        {"X-Alpha", "a"},
    };
    const auto response = performTransfer(get(server_.url("/ok"), headers));
    ASSERT_TRUE(response) << response.error().message;
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1U);
    std::vector<HttpHeader> sent;
    for (const auto& [name, value] : requests[0].headers) {
        if (name != "Host" && name != "Accept") {
            sent.push_back({name, value});
        }
    }
    EXPECT_EQ(sent, headers);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].cookie("CVII_SESSION"), "t0ken");
}

TEST_F(HttpTransferTest, HeadersThatWouldSplitTheRequestAreRefused)
{
    const std::vector<HttpHeader> cases[] = {
        {{"X-Note", "a\r\nX-Injected: 1"}},
        {{"X-Note", "a\nb"}},
        {{"X-Bad Name", "v"}},
        {{"X-Colon:", "v"}},
        {{"", "v"}},
    };
    for (const auto& headers : cases) {
        SCOPED_TRACE(headers[0].name + "=" + headers[0].value);
        expectUrlError(performTransfer(get(server_.url("/ok"), headers)), kUrlErrorBadURL);
    }
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpTransferTest, RedirectsAreAnswersNotFollowed)
{
    const auto response = performTransfer(get(server_.url("/old")));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->header("Location"), "/new");
    EXPECT_EQ(response->url, server_.url("/old"));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].path, "/old");
}

TEST_F(HttpTransferTest, BodyCapCountsEveryByte)
{
    const struct {
        std::size_t cap;
        bool fits;
    } cases[] = {{10, true}, {9, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cap);
        TransferOptions options;
        options.maxBodyBytes = c.cap;
        const auto response = performTransfer(get(server_.url("/ten")), options);
        if (c.fits) {
            ASSERT_TRUE(response) << response.error().message;
            EXPECT_EQ(response->body, "0123456789");
        } else {
            expectUrlError(response, kUrlErrorDataLengthExceedsMaximum);
        }
    }
}

TEST_F(HttpTransferTest, BodyCapHoldsWithoutAnAnnouncedLength)
{
    // Chunked, so nothing announces the length before the bytes arrive.
    const struct {
        std::vector<std::string> chunks;
        std::size_t cap;
        bool fits;
    } cases[] = {
        {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "6\r\nabcdef\r\n", "6\r\nghijkl\r\n", "0\r\n\r\n"},
         11,
         false},
        {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "6\r\nabcdef\r\n", "6\r\nghijkl\r\n", "0\r\n\r\n"},
         12,
         true},
        // HTTP/1.0 without a length: the body ends where the connection does.
        {{"HTTP/1.0 200 OK\r\n\r\n", std::string(5000, 'x')}, 4096, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cap);
        server::RawAnswerServer raw(c.chunks, false);
        ASSERT_TRUE(raw.listening());
        TransferOptions options;
        options.maxBodyBytes = c.cap;
        const auto response = performTransfer(get(raw.url("/")), options);
        if (c.fits) {
            ASSERT_TRUE(response) << response.error().message;
            EXPECT_EQ(response->body, "abcdefghijkl");
        } else {
            expectUrlError(response, kUrlErrorDataLengthExceedsMaximum);
        }
    }
}

TEST_F(HttpTransferTest, TransportFailuresMapToTheirCodes)
{
    std::uint16_t closedPort = 0;
    // Bound but not listening: connections are refused, and no other socket can take the port meanwhile.
    const UniqueFd holder = server::bindLoopback(false, closedPort);
    ASSERT_TRUE(holder.valid());
    const struct {
        std::string url;
        int code;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", kUrlErrorCannotConnectToHost},
        {server_.url("/hang-up"), kUrlErrorNetworkConnectionLost},
        {"http://cvii-no-such-host.invalid/", kUrlErrorCannotFindHost},
        {"ftp://127.0.0.1/file", kUrlErrorUnsupportedURL},
        {"file:///etc/hostname", kUrlErrorUnsupportedURL},
        {"about:blank", kUrlErrorUnsupportedURL},
        {"http://a b/", kUrlErrorBadURL},
        {"not an address", kUrlErrorBadURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        expectUrlError(performTransfer(get(c.url)), c.code);
    }
}

TEST_F(HttpTransferTest, MalformedOrShortAnswers)
{
    const struct {
        const char* what;
        std::vector<std::string> chunks;
        int code;
    } cases[] = {
        {"not HTTP", {"this is not an answer\r\n\r\n"}, kUrlErrorBadServerResponse},
        {"bad status line", {"HTTP/1.1 abc Broken\r\n\r\n"}, kUrlErrorBadServerResponse},
        {"body cut short",
         {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a little"},
         kUrlErrorNetworkConnectionLost},
        {"head cut short", {"HTTP/1.1 200 OK\r\nContent-"}, kUrlErrorNetworkConnectionLost},
        {"endless headers", {"HTTP/1.1 200 OK\r\n", manyHeaders(4000), "\r\n"}, kUrlErrorBadServerResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server::RawAnswerServer raw(c.chunks, false);
        ASSERT_TRUE(raw.listening());
        expectUrlError(performTransfer(get(raw.url("/"))), c.code);
    }
}

TEST_F(HttpTransferTest, TimeoutBoundsTheWholeTransfer)
{
    auto request = get(server_.url("/slow"));
    request.timeout = 1s;
    expectUrlError(performTransfer(request), kUrlErrorTimedOut);
    EXPECT_EQ(server_.requests().size(), 1U);
}

TEST_F(HttpTransferTest, AnIdleTimeoutEndsAWaitForTheAnswerBeforeTheWholeLimit)
{
    auto request = get(server_.url("/very-slow"));
    request.timeout = 30s;
    TransferOptions options;
    options.idleTimeout = 1s;
    const auto started = std::chrono::steady_clock::now();
    const auto response = performTransfer(request, options);
    expectUrlError(response, kUrlErrorTimedOut);
    EXPECT_NE(response.error().message.find("Nothing arrived"), std::string::npos) << response.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(HttpTransferTest, NoTimeAtAllIsNoTimeNotForever)
{
    // libcurl reads a zero limit as none; the delayed answer must not be waited for.
    auto request = get(server_.url("/very-slow"));
    request.timeout = 0s;
    expectUrlError(performTransfer(request), kUrlErrorTimedOut);
    request.timeout = -5s;
    expectUrlError(performTransfer(request), kUrlErrorTimedOut);
    // A limit too large for milliseconds still bounds nothing it should not.
    auto quick = get(server_.url("/ok"));
    quick.timeout = std::chrono::seconds::max();
    EXPECT_TRUE(performTransfer(quick));
}

TEST_F(HttpTransferTest, CancelBeforeTheStartSendsNothing)
{
    const std::atomic<bool> cancelled{true};
    TransferOptions options;
    options.cancelled = &cancelled;
    expectUrlError(performTransfer(get(server_.url("/ok")), options), kUrlErrorCancelled);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpTransferTest, CancelWhileWaitingForTheAnswer)
{
    std::atomic<bool> cancelled{false};
    TransferOptions options;
    options.cancelled = &cancelled;
    std::thread canceller([&] {
        if (server_.waitForRequests(1, 10s)) {
            cancelled = true;
        }
    });
    // The answer would come after a minute, beyond the test's patience; the cancel ends it long before.
    const auto response = performTransfer(get(server_.url("/very-slow")), options);
    canceller.join();
    expectUrlError(response, kUrlErrorCancelled);
}

TEST_F(HttpTransferTest, CancelInTheMiddleOfTheBody)
{
    server::RawAnswerServer raw({"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", std::string(1000, 'b')}, true);
    ASSERT_TRUE(raw.listening());
    std::atomic<bool> cancelled{false};
    TransferOptions options;
    options.cancelled = &cancelled;
    std::thread canceller([&] {
        if (raw.waitUntilWritten(10s)) {
            std::this_thread::sleep_for(100ms); // the first part of the body is read by now
            cancelled = true;
        }
    });
    const auto response = performTransfer(get(raw.url("/")), options);
    canceller.join();
    expectUrlError(response, kUrlErrorCancelled);
}

TEST_F(HttpTransferTest, ProxyVariablesNeverCarryLoopbackRequests)
{
    // Answers the one request that should reach it.
    server::RawAnswerServer proxy({"HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\nthrough the proxy"}, false);
    ASSERT_TRUE(proxy.listening());
    const std::string proxyUrl = proxy.url("");
    cvii::test::ScopedEnvironment environment;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        environment.set(name, proxyUrl);
    }
    environment.set("no_proxy", std::nullopt);
    environment.set("NO_PROXY", std::nullopt);

    for (const auto& url : {server_.url("/ok"), "http://localhost:" + std::to_string(server_.port()) + "/ok"}) {
        SCOPED_TRACE(url);
        auto request = get(url, {{"Cookie", "CVII_SESSION=t0ken"}});
        request.timeout = 10s; // a request wrongly sent to the proxy waits for an answer that never comes
        const auto response = performTransfer(request);
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->body, "fine body");
    }
    EXPECT_EQ(proxy.head(), "");
    EXPECT_EQ(server_.requests().size(), 2U);

    // Other hosts still go through the configured proxy.
    const auto remote = performTransfer(get("http://cvii-proxy-check.invalid/page"));
    ASSERT_TRUE(remote) << remote.error().message;
    EXPECT_EQ(remote->body, "through the proxy");
    EXPECT_TRUE(proxy.head().starts_with("GET http://cvii-proxy-check.invalid/page HTTP/1.1\r\n")) << proxy.head();
}

TEST_F(HttpTransferTest, CredentialsGoOnlyToALoopbackServerOfThisUser)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a listener as another user";
    }
    constexpr uid_t kNobody = 65534;
    server::ForeignListener foreign(kNobody);
    ASSERT_NE(foreign.port(), 0);
    const std::string port = std::to_string(foreign.port());
    const struct {
        std::string url;
        std::vector<HttpHeader> headers;
    } withCredentials[] = {
        {"http://127.0.0.1:" + port + "/", {{"Cookie", "CVII_SESSION=s3cret"}}},
        {"http://127.0.0.1:" + port + "/", {{"X-Other", "1"}, {"authorization", "Bearer s3cret"}}},
        {"http://127.0.0.1:" + port + "/", {{"cookie", "CVII_SESSION=s3cret"}}},
        {"http://user:s3cret@127.0.0.1:" + port + "/", {}},
        {"http://localhost:" + port + "/", {{"Cookie", "CVII_SESSION=s3cret"}}},
    };
    for (const auto& c : withCredentials) {
        SCOPED_TRACE(c.url);
        expectUrlError(performTransfer(get(c.url, c.headers)), kUrlErrorCannotConnectToHost);
    }
    const auto plain = performTransfer(get("http://127.0.0.1:" + port + "/plain"));
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->status, 200);
    EXPECT_EQ(plain->body, "ok");

    const auto connections = foreign.stop();
    ASSERT_FALSE(connections.empty());
    // Every refused request was dropped before its first byte; only the plain one was read.
    EXPECT_TRUE(connections.back().starts_with("GET /plain HTTP/1.1\r\n")) << connections.back();
    for (std::size_t i = 0; i + 1 < connections.size(); ++i) {
        EXPECT_EQ(connections[i], "") << "connection " << i;
    }
    for (const auto& connection : connections) {
        EXPECT_EQ(connection.find("s3cret"), std::string::npos);
    }
}

} // namespace
} // namespace cvii::platform
