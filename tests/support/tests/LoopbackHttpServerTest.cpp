/*
 * Tests the loopback HTTP server by writing raw requests to it and checking both the answers and
 * what the server recorded. ServerTest provides a running server with a fixed set of routes; tests
 * that need other options, or that start and stop the server themselves, build their own. A
 * handler returns an HttpResponse, which can also ask for a delay or for a close without an
 * answer. waitForRequests tells a test that a request is on record, so that it can act while the
 * answer is still held back.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/tests/HttpTestClient.h"

namespace cvii::test {
namespace {

using namespace std::chrono_literals;
using ServerClock = std::chrono::steady_clock;

// A POST of /echo that is `total` bytes long, head and body together.
std::string postOfSize(std::size_t total)
{
    // The head's length depends on how many digits the body's length has, so the loop tries digit
    // counts until both agree. With 65 bytes of prefix and 4 for the line ends, a total of 4096
    // settles at four digits: 4096 - 65 - 4 - 4 = 4023. The subtraction is unsigned, so the total
    // must be at least 70.
    const std::string prefix = "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: ";
    for (std::size_t digits = 1;; ++digits) {
        const std::size_t body = total - prefix.size() - digits - 4;
        if (std::to_string(body).size() == digits) {
            return prefix + std::to_string(body) + "\r\n\r\n" + std::string(body, 'b');
        }
    }
}

// A server with a few routes, started before each test.
class ServerTest : public ::testing::Test {
protected:
    // A new server per test means that its record of requests starts empty. If start fails, the
    // fatal assertion makes gtest skip the test body.
    void SetUp() override
    {
        server_ = std::make_unique<LoopbackHttpServer>();
        server_->handle("GET", "/a", [](const HttpRequest&) { return HttpResponse::text(200, "a"); });
        server_->handle(
            "POST", "/a", [](const HttpRequest& request) { return HttpResponse::text(201, "posted " + request.body); });
        server_->handle("GET", "/", [](const HttpRequest&) { return HttpResponse::html("<p>root</p>"); });
        // 30 s exceeds the 10 s limits used with this fixture, so a test can rely on this answer
        // still being held back.
        server_->handle("GET", "/slow", [](const HttpRequest&) {
            HttpResponse response = HttpResponse::text(200, "late");
            response.delay = 30s;
            return response;
        });
        server_->handle("GET", "/brief-delay", [](const HttpRequest&) {
            HttpResponse response = HttpResponse::text(200, "after a pause");
            response.delay = 300ms;
            return response;
        });
        server_->handle("GET", "/hang-up", [](const HttpRequest&) { return HttpResponse::closeWithoutAnswer(); });
        const auto started = server_->start();
        ASSERT_TRUE(started) << started.error().message;
    }
    LoopbackHttpServer& server() { return *server_; }
    std::uint16_t port() const { return server_->port(); }

private:
    std::unique_ptr<LoopbackHttpServer> server_;
};

TEST_F(ServerTest, RoutesByMethodAndExactPath)
{
    struct Case {
        std::string_view name;
        std::string request;
        int status;
        std::string_view body;
    };
    // A path without a handler gives 404; a known path with another method gives 405. The query is
    // cut off before the exact comparison, so /a?kind=movies reaches /a, but /a/ and /A do not.
    const auto cases = std::to_array<Case>({
        {"get", getRequest("/a"), 200, "a"},
        {"query is not part of the path", getRequest("/a?kind=movies"), 200, "a"},
        {"root", getRequest("/"), 200, "<p>root</p>"},
        {"post with body",
         "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nxyz",
         201,
         "posted xyz"},
        {"trailing slash is another path", getRequest("/a/"), 404, "not found\n"},
        {"paths are case-sensitive", getRequest("/A"), 404, "not found\n"},
        {"unknown path", getRequest("/missing"), 404, "not found\n"},
        {"known path, other method", "DELETE /a HTTP/1.1\r\nConnection: close\r\n\r\n", 405, "method not allowed\n"},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = roundTrip(port(), c.request);
        ASSERT_TRUE(reply) << reply.error().message;
        ASSERT_TRUE(reply->answered);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->body, c.body);
        EXPECT_EQ(reply->header("Content-Length"), std::to_string(c.body.size()));
    }
    // Allow names the methods registered for the path, here the two that SetUp gives /a.
    const auto refused = roundTrip(port(), "DELETE /a HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->header("Allow"), "GET, POST");
}

TEST_F(ServerTest, RecordsEachRequestAsSent)
{
    // The token holds = on purpose: a cookie pair must be split at its first = and the value kept
    // undecoded, giving tok=en/+1. The blanks around the authorization value must be trimmed.
    // Header lookup ignores case, whereas cookie names must match exactly.
    const auto reply = roundTrip(
        port(),
        "POST /a?kind=movies&review=duplicates HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\n"
        "Cookie: theme=dark; CVII_SESSION=tok=en/+1\r\n"
        "authorization:   Bearer tok=en/+1  \r\n"
        "Content-Length: 5\r\n"
        "Connection: close\r\n"
        "\r\n"
        "hello");
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 201);

    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/a?kind=movies&review=duplicates");
    EXPECT_EQ(request.path, "/a");
    EXPECT_EQ(request.query, "kind=movies&review=duplicates");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.body, "hello");
    EXPECT_EQ(request.header("AUTHORIZATION"), "Bearer tok=en/+1");
    EXPECT_EQ(request.header("content-length"), "5");
    EXPECT_EQ(request.header("X-Missing"), std::nullopt);
    EXPECT_EQ(request.cookie("CVII_SESSION"), "tok=en/+1");
    EXPECT_EQ(request.cookie("theme"), "dark");
    EXPECT_EQ(request.cookie("cvii_session"), std::nullopt);
    // Asserted before the next line indexes into the list: Host, Cookie, authorization,
    // Content-Length and Connection make five.
    ASSERT_EQ(request.headers.size(), 5u);
    EXPECT_EQ(request.headers[2].first, "authorization"); // names as sent, in order

    server().clearRequests();
    EXPECT_TRUE(server().requests().empty());
}

TEST_F(ServerTest, ServesSeveralRequestsOnOneConnection)
{
    auto connection = TestConnection::open(port());
    ASSERT_TRUE(connection);
    // HTTP/1.1 keeps a connection open by default, so neither this request nor its answer carries
    // a Connection header.
    const std::string keepAlive = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(connection->send(keepAlive));
    const auto first = connection->readReply();
    ASSERT_TRUE(first && first->answered);
    EXPECT_EQ(first->header("Connection"), std::nullopt);

    // Two requests in one write: the second must not be lost in the first one's buffer.
    ASSERT_TRUE(connection->send(keepAlive + "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Answers must come in the order of the requests. If both arrive in one read, the second waits
    // in the connection's buffer for the next call.
    const auto second = connection->readReply();
    const auto third = connection->readReply();
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->body, "a");
    EXPECT_EQ(third->body, "<p>root</p>");
    EXPECT_EQ(server().requests().size(), 3u);
}

TEST(LoopbackHttpServer, ClosesAfterTheAnswerWhenTheConnectionEnds)
{
    struct Case {
        std::string_view name;
        bool keepAlive;
        std::string request;
    };
    // Three reasons to close: a close token, which wins over the keep-alive beside it; protocol
    // version 1.0; and the server's own option. That option allows keep-alive in the first two
    // cases, so there the request must cause the close.
    const auto cases = std::to_array<Case>({
        {"client asks to close", true, "GET /a HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n"},
        {"HTTP/1.0", true, "GET /a HTTP/1.0\r\n\r\n"},
        {"keep-alive switched off", false, "GET /a HTTP/1.1\r\n\r\n"},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The idle timeout is far above the 10 s that waitForClose allows, so a close seen here
        // cannot come from idling.
        LoopbackHttpServer server({.idleTimeout = 60s, .keepAlive = c.keepAlive});
        server.handle("GET", "/a", [](const HttpRequest&) { return HttpResponse::text(200, "a"); });
        ASSERT_TRUE(server.start());
        auto connection = TestConnection::open(server.port());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->send(c.request));
        const auto reply = connection->readReply();
        ASSERT_TRUE(reply && reply->answered);
        EXPECT_EQ(reply->body, "a");
        EXPECT_EQ(reply->header("Connection"), "close");
        EXPECT_TRUE(connection->waitForClose());
    }
}

TEST_F(ServerTest, DelaysTheAnswerAndRecordsTheRequestMeanwhile)
{
    const auto before = ServerClock::now();
    const auto reply = roundTrip(port(), getRequest("/brief-delay"));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_GE(ServerClock::now() - before, 300ms);
    EXPECT_EQ(reply->body, "after a pause");

    // A client with a short time limit gives up on a long delay; the request is already recorded.
    server().clearRequests();
    auto connection = TestConnection::open(port());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->send(getRequest("/slow")));
    ASSERT_TRUE(server().waitForRequests(1, 10s));
    EXPECT_EQ(server().requests()[0].path, "/slow");
    // The client's 200 ms run out long before the 30 s delay, and no head has arrived, so the
    // error is ETIMEDOUT.
    const auto timedOut = connection->readReply(200ms);
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error().code, ETIMEDOUT);
}

TEST_F(ServerTest, AnswersOtherConnectionsWhileOneAnswerIsDelayed)
{
    auto slow = TestConnection::open(port());
    ASSERT_TRUE(slow);
    ASSERT_TRUE(slow->send(getRequest("/slow")));
    ASSERT_TRUE(server().waitForRequests(1, 10s));

    // A server that handled connections one by one would hold this answer back for the 30 s of
    // /slow, and the 10 s limit would make the test fail.
    const auto quick = roundTrip(port(), getRequest("/a"), 10s);
    ASSERT_TRUE(quick) << quick.error().message;
    EXPECT_EQ(quick->body, "a");
}

TEST_F(ServerTest, HangsUpWithoutAnswering)
{
    // A close without an answer still counts as success for roundTrip, so the answered flag tells
    // the outcome. The request is recorded all the same.
    const auto reply = roundTrip(port(), getRequest("/hang-up"));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_FALSE(reply->answered);
    ASSERT_EQ(server().requests().size(), 1u);
    EXPECT_EQ(server().requests()[0].path, "/hang-up");
}

TEST(LoopbackHttpServer, RefusesRequestsOverTheSizeLimit)
{
    constexpr std::size_t kLimit = 4096;
    const std::string postHead = "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: ";
    struct Case {
        std::string_view name;
        std::string request;
        int status;
    };
    // The limit counts head and body together, and exactly 4096 still passes. An announced length
    // is judged before the body arrives, since in the 5000 case none follows. A number beyond 64
    // bits counts as too long, 413, not as malformed, 400. The last head has no empty line, so its
    // size alone must end the wait.
    const auto cases = std::to_array<Case>({
        {"exactly the limit", postOfSize(kLimit), 200},
        {"one byte over", postOfSize(kLimit + 1), 413},
        {"announced body over the limit, nothing sent", postHead + "5000\r\n\r\n", 413},
        {"length beyond 64 bits", postHead + "99999999999999999999999\r\n\r\n", 413},
        {"head that never ends", "GET /echo HTTP/1.1\r\nX-Filler: " + std::string(kLimit, 'h'), 413},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server({.maxRequestBytes = kLimit});
        server.handle("POST", "/echo", [](const HttpRequest& request) {
            return HttpResponse::text(200, std::to_string(request.body.size()));
        });
        ASSERT_TRUE(server.start());
        // roundTrip would return on a failed send without reading. The answer matters here even
        // then, so the steps are taken one by one.
        auto connection = TestConnection::open(server.port());
        ASSERT_TRUE(connection);
        (void)connection->send(c.request); // the server may stop reading once it has refused
        const auto reply = connection->readReply();
        ASSERT_TRUE(reply) << reply.error().message;
        ASSERT_TRUE(reply->answered);
        EXPECT_EQ(reply->status, c.status);
        // A refused request must not show up in the record.
        EXPECT_EQ(server.requests().size(), c.status == 200 ? 1u : 0u);
        if (c.status == 413) {
            EXPECT_EQ(reply->header("Connection"), "close");
            EXPECT_TRUE(connection->waitForClose());
        }
    }
}

TEST(LoopbackHttpServer, RefusesMoreThanOneMebibyteByDefault)
{
    LoopbackHttpServer server;
    server.handle("POST", "/echo", [](const HttpRequest& request) {
        return HttpResponse::text(200, std::to_string(request.body.size()));
    });
    ASSERT_TRUE(server.start());
    // No options were given, so this is the default limit. 1048576 bytes less 65 of prefix, 7
    // digits and 4 for the line ends leaves a body of 1048500.
    const auto whole = roundTrip(server.port(), postOfSize(1024 * 1024));
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "1048500"); // 76 bytes of head

    const auto over = roundTrip(server.port(), postOfSize(1024 * 1024 + 1));
    ASSERT_TRUE(over) << over.error().message;
    EXPECT_EQ(over->status, 413);
}

TEST_F(ServerTest, RefusesMalformedRequests)
{
    struct Case {
        std::string_view name;
        std::string request;
        int status;
    };
    // 400 is for text that breaks the protocol's rules. The chunked request is well formed but
    // uses a transfer encoding the server does not take, hence 501. Two unequal lengths are
    // refused because they leave open where the body ends.
    const auto cases = std::to_array<Case>({
        {"request line without target", "GET\r\n\r\n", 400},
        {"extra word in request line", "GET /a HTTP/1.1 more\r\n\r\n", 400},
        {"target not a path", "GET a HTTP/1.1\r\n\r\n", 400},
        {"absolute target", "GET http://127.0.0.1/a HTTP/1.1\r\n\r\n", 400},
        {"unknown version", "GET /a HTTP/2.0\r\n\r\n", 400},
        {"header without colon", "GET /a HTTP/1.1\r\nHost\r\n\r\n", 400},
        {"space before colon", "GET /a HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        {"folded header", "GET /a HTTP/1.1\r\nX-A: 1\r\n continued\r\n\r\n", 400},
        {"bare line feed inside a header", "GET /a HTTP/1.1\r\nX-A: 1\nX-B: 2\r\n\r\n", 400},
        {"negative length", "POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"two different lengths", "POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"chunked body", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", 501},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = roundTrip(port(), c.request);
        ASSERT_TRUE(reply) << reply.error().message;
        ASSERT_TRUE(reply->answered);
        EXPECT_EQ(reply->status, c.status);
    }
    // None of the twelve requests may be on record, the 501 one included.
    EXPECT_TRUE(server().requests().empty());
}

TEST_F(ServerTest, AnswersContinueBeforeAnAnnouncedBody)
{
    auto connection = TestConnection::open(port());
    ASSERT_TRUE(connection);
    // Just the head goes out. If the server waited silently for the four body bytes, the first
    // readReply would run into its 10 s limit.
    ASSERT_TRUE(connection->send("POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
    // The client holds the body back until the server asks for it.
    const auto interim = connection->readReply();
    ASSERT_TRUE(interim) << interim.error().message;
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(connection->send("body"));
    const auto reply = connection->readReply();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "posted body");
}

TEST(LoopbackHttpServer, StopEndsEveryOpenConnection)
{
    // How far the exchange must have come before stop is called. Without waiting for that point,
    // stop could come too early and meet a different state.
    enum class Then {
        Nothing,
        Recorded, // the request has been read and its handler is running
        Answered,
    };
    struct Case {
        std::string_view name;
        std::string sent;
        Then then;
    };
    const auto cases = std::to_array<Case>({
        {"connected, nothing sent", "", Then::Nothing},
        {"half a request", "GET /slow HTTP/1.1\r\nHost: x\r\n", Then::Nothing},
        {"waiting for a delayed answer", "GET /slow HTTP/1.1\r\n\r\n", Then::Recorded},
        {"kept open after an answer", "GET /a HTTP/1.1\r\n\r\n", Then::Answered},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The idle timeout and the delay of /slow are both 60 s, so a stop that waited for either
        // would break the 5 s bound below.
        LoopbackHttpServer server({.idleTimeout = 60s});
        server.handle("GET", "/a", [](const HttpRequest&) { return HttpResponse::text(200, "a"); });
        server.handle("GET", "/slow", [](const HttpRequest&) {
            HttpResponse response = HttpResponse::text(200, "late");
            response.delay = 60s;
            return response;
        });
        ASSERT_TRUE(server.start());
        auto connection = TestConnection::open(server.port());
        ASSERT_TRUE(connection);
        if (!c.sent.empty()) {
            ASSERT_TRUE(connection->send(c.sent));
        }
        if (c.then == Then::Recorded) {
            ASSERT_TRUE(server.waitForRequests(1, 10s));
        }
        if (c.then == Then::Answered) {
            const auto reply = connection->readReply();
            ASSERT_TRUE(reply && reply->answered);
        }

        const auto before = ServerClock::now();
        server.stop();
        EXPECT_LT(ServerClock::now() - before, 5s);
        // The held-back answer must be dropped, not sent early: bytes arriving now would make
        // waitForClose return false.
        EXPECT_TRUE(connection->waitForClose(5s));
        // The listening socket must be gone too, so that a new connection is refused.
        const auto again = TestConnection::open(server.port());
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().code, ECONNREFUSED);
        server.stop(); // a second stop does nothing
    }
}

TEST(LoopbackHttpServer, BindsAPortAgainRightAfterAServerLeftIt)
{
    std::uint16_t port = 0;
    {
        // The inner scope destroys this server before the second one binds; the port number is
        // what outlives it.
        LoopbackHttpServer first;
        first.handle("GET", "/a", [](const HttpRequest&) { return HttpResponse::text(200, "first"); });
        ASSERT_TRUE(first.start());
        port = first.port();
        // The server closes first after "Connection: close", which leaves its side of the port in TIME_WAIT.
        const auto reply = roundTrip(port, getRequest("/a"));
        ASSERT_TRUE(reply && reply->answered);
    }
    // On Linux, binding a port that has connections in TIME_WAIT fails with EADDRINUSE unless the
    // socket sets SO_REUSEADDR. This start must succeed despite such a leftover.
    LoopbackHttpServer second({.port = port});
    second.handle("GET", "/a", [](const HttpRequest&) { return HttpResponse::text(200, "second"); });
    const auto started = second.start();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(second.port(), port);
    EXPECT_EQ(second.url("/api/workspace"), "http://127.0.0.1:" + std::to_string(port) + "/api/workspace");
    const auto reply = roundTrip(port, getRequest("/a"));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "second");
}

TEST(LoopbackHttpServer, ReportsAPortInUseAndCanStartLater)
{
    LoopbackHttpServer holder;
    ASSERT_TRUE(holder.start());
    // A second start must fail without disturbing the running server; the busy port that `late`
    // meets below shows that it still listens.
    const auto again = holder.start();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EALREADY);

    LoopbackHttpServer late({.port = holder.port()});
    const auto refused = late.start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain, "POSIX");
    EXPECT_EQ(refused.error().code, EADDRINUSE);
    // After a failed start the port reads 0, although a specific one was asked for.
    EXPECT_EQ(late.port(), 0);

    // The same `late` object is started again once the port is free, so its failed attempt must
    // not block another one.
    holder.stop();
    const auto retried = late.start();
    ASSERT_TRUE(retried) << retried.error().message;
    EXPECT_NE(late.port(), 0);
}

} // namespace
} // namespace cvii::test
