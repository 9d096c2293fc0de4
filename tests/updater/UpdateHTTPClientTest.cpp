// The update client against real loopback servers: the isolated test's origin is the only plain-http address it
// accepts, so every server here is that origin.
#include "updater/UpdateHTTPClient.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "common/Digest.h"
#include "common/UniqueFd.h"
#include "platform/testing/ManualClock.h"
#include "tests/platform/http/LoopbackListeners.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/VaryingBytes.h"
#include "tests/support/WaitScale.h"
#include "updater/UpdateError.h"

namespace cvii::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace server = cvii::test;

// No slash at the end, so a path that starts with one can be appended directly, as silentURL()
// does. The same string serves as the origin a client accepts.
std::string origin(std::uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port);
}

// An empty `type` adds no Content-Type at all, which is how the /untyped route differs from one
// with a wrong type.
server::HttpResponse answer(int status, std::string type, std::string body)
{
    server::HttpResponse response;
    response.status = status;
    if (!type.empty()) {
        response.headers.emplace_back("Content-Type", std::move(type));
    }
    response.body = std::move(body);
    return response;
}

// The target is a route that answers 200 with JSON, so a client that followed the redirect would
// succeed and leave a second request in the server's record. Both would fail the table test.
server::HttpResponse redirect(int status)
{
    server::HttpResponse response = answer(status, "text/plain", "moved");
    response.headers.emplace_back("Location", "/feed");
    return response;
}

server::LoopbackHttpServerOptions keepAliveOptions()
{
    server::LoopbackHttpServerOptions options;
    // Longer than the 1 s idle limit and the 10 s bound used in the two /stall tests, so there the
    // client is the one expected to give up.
    options.idleTimeout = 20s;
    return options;
}

// Each test gets its own server with the routes below. SetUp() has to start it before client() or
// server_.url() is used, because both depend on its port.
class UpdateHTTPClientTest : public server::SandboxedTest {
protected:
    void SetUp() override
    {
        server_.handle("GET", "/feed", [](const server::HttpRequest&) {
            return answer(200, "application/json", R"({"build":7})");
        });
        // Mixed case and a parameter after the semicolon: the media type has to be recognised
        // despite both.
        server_.handle("GET", "/feed-charset", [](const server::HttpRequest&) {
            return answer(200, "Application/JSON; charset=utf-8", "{}");
        });
        server_.handle(
            "GET", "/html", [](const server::HttpRequest&) { return answer(200, "text/html", "<p>hello</p>"); });
        server_.handle("GET", "/untyped", [](const server::HttpRequest&) { return answer(200, "", "{}"); });
        server_.handle(
            "GET", "/missing", [](const server::HttpRequest&) { return answer(404, "application/json", "{}"); });
        server_.handle(
            "GET", "/broken", [](const server::HttpRequest&) { return answer(500, "application/json", "{}"); });
        // `status` is captured by value because the handler runs long after this loop variable has
        // gone.
        for (const int status : {301, 302, 307, 308}) {
            server_.handle("GET", "/redirect" + std::to_string(status), [status](const server::HttpRequest&) {
                return redirect(status);
            });
        }
        // 101 bytes, so a limit of 101 accepts the answer and a limit of 100 refuses it.
        server_.handle("GET", "/big-feed", [](const server::HttpRequest&) {
            return answer(200, "application/json", std::string(101, ' '));
        });
        server_.handle("GET", "/package.zip", [this](const server::HttpRequest&) {
            return answer(200, "application/zip", package_);
        });
        // The same bytes under a type that a feed request refuses, to show that a request into a
        // file accepts them.
        server_.handle(
            "GET", "/package.html", [this](const server::HttpRequest&) { return answer(200, "text/html", package_); });
        // Announces the whole package and sends a thousand bytes, then holds the connection open.
        server_.handle("GET", "/stall", [this](const server::HttpRequest&) {
            server::HttpResponse response = answer(200, "application/zip", std::string(1000, 's'));
            // This length has to reach the client in place of the body's own. With a length of
            // 1000 the answer would be complete and nothing would stall.
            response.headers.emplace_back("Content-Length", std::to_string(package_.size()));
            return response;
        });
        ASSERT_TRUE(server_.start());
    }

    fs::path target() { return sandbox().path("update.zip"); }
    // Every call makes a new client. That matters because a cancel is permanent for the client it
    // was made on.
    UpdateHTTPClient client() { return UpdateHTTPClient(origin(server_.port())); }

    static void expectFailure(const Result<UpdateResponse>& result, const char* sentence)
    {
        // The assertion leaves only this helper, not the calling test. It stops here on an
        // unexpected success, before error() is read from a result that holds none.
        ASSERT_FALSE(result) << "answered " << result->body.size() << " bytes";
        EXPECT_EQ(result.error().domain, kUpdateErrorDomain) << result.error().message;
        EXPECT_EQ(result.error().message, sentence);
    }

    // Declared before the server so that it is destroyed after it: the handlers read it through
    // `this`.
    std::string package_ = test::varyingBytes(200000, 777);
    server::LoopbackHttpServer server_{keepAliveOptions()};
};

TEST_F(UpdateHTTPClientTest, FeedAnswersItsBodyWithTheFixedHeaders)
{
    UpdateHTTPClient updates = client();
    // The first nullopt means no target file, so the answer comes back in `body`. The second means
    // no key, so no Authorization header is sent.
    const auto feed = updates.request(server_.url("/feed"), 32768, std::nullopt, std::nullopt);
    ASSERT_TRUE(feed) << feed.error().message;
    EXPECT_EQ(feed->body, R"({"build":7})");
    const auto requests = server_.requests();
    // Fatal, because the checks below index the first element.
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "CorvaneII/1.0.0 (Mac Update)");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
}

TEST_F(UpdateHTTPClientTest, FeedAnswersAreJudgedWhenTheirHeadersEnd)
{
    // Each row is one request and the sentence it must fail with. The two /big-feed rows fix the
    // limit as inclusive: 101 bytes pass at 101 and fail at 100.
    const struct {
        const char* path;
        std::int64_t limit;
        const char* sentence; // nullptr: accepted
    } cases[] = {
        {"/feed-charset", 100, nullptr},
        {"/html", 100, kUpdateNotDownloaded},
        {"/untyped", 100, kUpdateNotDownloaded},
        {"/missing", 100, kUpdateNotDownloaded},
        {"/broken", 100, kUpdateNotDownloaded},
        {"/redirect301", 100, kUpdateRedirected},
        {"/redirect302", 100, kUpdateRedirected},
        {"/redirect307", 100, kUpdateRedirected},
        {"/redirect308", 100, kUpdateRedirected},
        {"/big-feed", 101, nullptr},
        {"/big-feed", 100, kUpdateNotDownloaded}, // announced one byte above the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
        // Without this the count at the end of the loop body would include the requests of earlier
        // rows.
        server_.clearRequests();
        UpdateHTTPClient updates = client();
        const auto result = updates.request(server_.url(c.path), c.limit, std::nullopt, std::nullopt);
        if (c.sentence == nullptr) {
            EXPECT_TRUE(result) << result.error().message;
        } else {
            expectFailure(result, c.sentence);
        }
        EXPECT_EQ(server_.requests().size(), 1U) << "a redirect is never followed";
    }
}

TEST_F(UpdateHTTPClientTest, UnannouncedBodyOverTheLimitIsCutOff)
{
    // HTTP/1.0 without a Content-Length: the body ends when the connection closes, so the excess
    // shows only while bytes are counted. That gives kUpdateTooLong, where an announced excess
    // gives kUpdateNotDownloaded.
    server::RawAnswerServer raw(
        {"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n", std::string(101, ' ')}, false);
    ASSERT_TRUE(raw.listening());
    UpdateHTTPClient updates(raw.url(""));
    expectFailure(updates.request(raw.url("/feed"), 100, std::nullopt, std::nullopt), kUpdateTooLong);

    // No Content-Type here, which a request into a file does not mind. The 101st byte is again the
    // one too many.
    server::RawAnswerServer rawFile({"HTTP/1.0 200 OK\r\n\r\n", std::string(101, 'z')}, false);
    ASSERT_TRUE(rawFile.listening());
    UpdateHTTPClient files(rawFile.url(""));
    expectFailure(files.request(rawFile.url("/p.zip"), 100, target(), std::nullopt), kUpdateTooLong);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
}

TEST_F(UpdateHTTPClientTest, OnlyHttpsOrTheFixtureOriginIsAsked)
{
    // Any port but the server's own will do: 1, or 2 if the server happens to have 1. Scheme and
    // host match, so the port alone causes the refusal.
    UpdateHTTPClient otherPort(origin(static_cast<std::uint16_t>(server_.port() == 1 ? 2 : 1)));
    expectFailure(otherPort.request(server_.url("/feed"), 100, std::nullopt, std::nullopt), kUpdateNotDownloaded);
    // Built without an origin, the client accepts no plain-http address, not even a loopback one.
    UpdateHTTPClient noFixture;
    expectFailure(noFixture.request(server_.url("/feed"), 100, std::nullopt, std::nullopt), kUpdateNotDownloaded);
    // Origin and request agree here, yet the request is refused because the host is a name and not
    // 127.0.0.1.
    UpdateHTTPClient localhost("http://localhost:" + std::to_string(server_.port()));
    expectFailure(
        localhost.request(
            "http://localhost:" + std::to_string(server_.port()) + "/feed", 100, std::nullopt, std::nullopt),
        kUpdateNotDownloaded);
    // All three refusals came before anything was sent to this server.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateHTTPClientTest, PackageGoesIntoAPrivateFileWithItsDigest)
{
    // Whatever was there goes, a link as a link: its target is never written.
    const fs::path victim = sandbox().writeFile("victim", "keep me");
    // The same path as target(), so the download meets a link where its file has to go.
    sandbox().makeSymlink("update.zip", victim);
    std::vector<std::int64_t> reports;
    UpdateHTTPClient updates = client();
    // The limit is the exact package size, because a request into a file fails when the answer is
    // shorter or longer.
    const auto result = updates.request(
        server_.url("/package.html"),
        static_cast<std::int64_t>(package_.size()),
        target(),
        std::string("k3y"),
        [&](std::int64_t received) { reports.push_back(received); });
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->body.empty());
    EXPECT_EQ(result->sha256, sha256Hex(package_));
    EXPECT_EQ(test::Sandbox::readFile(target()), package_) << "a file request does not look at the media type";
    EXPECT_EQ(test::Sandbox::readFile(victim), "keep me");
    // lstat looks at the entry itself. With stat, a link left in place would pass as the regular
    // file it points to.
    struct stat status{};
    ASSERT_EQ(::lstat(target().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The mask covers the set-id and sticky bits as well, so the mode must be exactly read and
    // write for the owner.
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    ASSERT_FALSE(reports.empty());
    // The callback gets the running total, not the size of each piece, so the last report equals
    // the whole package.
    EXPECT_EQ(reports.back(), static_cast<std::int64_t>(package_.size()));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].header("Accept"), "application/zip");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer k3y");
}

TEST_F(UpdateHTTPClientTest, PackageMustBeExactlyTheVerifiedSize)
{
    // One client serves both requests: an ordinary failure, unlike a cancel, does not stop it from
    // sending the next.
    UpdateHTTPClient updates = client();
    const auto size = static_cast<std::int64_t>(package_.size());
    // Announced above the limit: refused at the head, before a byte is written.
    expectFailure(updates.request(server_.url("/package.zip"), size - 1, target(), std::nullopt), kUpdateNotDownloaded);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
    // A complete answer shorter than the limit did not finish.
    expectFailure(updates.request(server_.url("/package.zip"), size + 1, target(), std::nullopt), kUpdateUnfinished);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target())));

    // A server that closes cleanly after fewer bytes than it announced.
    server::RawAnswerServer raw({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", std::string(40, 'q')}, false);
    ASSERT_TRUE(raw.listening());
    UpdateHTTPClient early(raw.url(""));
    expectFailure(early.request(raw.url("/p.zip"), 100, target(), std::nullopt), kUpdateUnfinished);
}

TEST_F(UpdateHTTPClientTest, CancelDuringAStalledBodyEndsTheRequestAndEveryLaterOne)
{
    UpdateHTTPClient updates = client();
    std::atomic<bool> answered{false};
    std::thread canceller([&] {
        server_.waitForRequests(1, 10s);
        std::this_thread::sleep_for(200ms); // the first thousand bytes are in; the body stalls
        answered = updates.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        updates.request(server_.url("/stall"), static_cast<std::int64_t>(package_.size()), target(), std::nullopt);
    // Joined before `answered` is read, so the value is final, and before `updates`, which the
    // thread uses, goes out of scope.
    canceller.join();
    expectFailure(result, kUpdateCancelled);
    EXPECT_TRUE(answered);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the cancel did not wait for the idle time-out";
    EXPECT_FALSE(fs::exists(fs::symlink_status(target())));

    // Drops the /stall request, so the emptiness check below speaks only for the request made
    // after the cancel.
    server_.clearRequests();
    expectFailure(updates.request(server_.url("/feed"), 100, std::nullopt, std::nullopt), kUpdateCancelled);
    EXPECT_TRUE(server_.requests().empty()) << "nothing is sent after a cancel";
    // Cancel and installation exclude each other: whichever comes first makes the client refuse
    // the other.
    EXPECT_EQ(updates.beginInstallation().error().message, kUpdateCancelled);
}

TEST_F(UpdateHTTPClientTest, StalledBodyRunsIntoTheIdleTimeOut)
{
    // The middle value is the idle limit. At one second it runs out long before the other two can
    // matter.
    UpdateHTTPClient updates(origin(server_.port()), UpdateHTTPClient::Timing{60s, 1s, 600s});
    expectFailure(
        updates.request(server_.url("/stall"), static_cast<std::int64_t>(package_.size()), target(), std::nullopt),
        kUpdateUnfinished);
    // An idle time-out fails this one request and leaves the client usable, unlike the 620-second
    // guard.
    EXPECT_FALSE(updates.cancelled());
}

TEST_F(UpdateHTTPClientTest, InstallationEndsCancellability)
{
    UpdateHTTPClient updates = client();
    ASSERT_TRUE(updates.beginInstallation());
    EXPECT_FALSE(updates.cancel());
    EXPECT_FALSE(updates.cancelled());
    // A second start is refused too, with a sentence of its own that differs from the one after a
    // cancel.
    EXPECT_EQ(updates.beginInstallation().error().message, kUpdateAlreadyInstalling);
    // A request still runs after the refused cancel.
    EXPECT_TRUE(updates.request(server_.url("/feed"), 100, std::nullopt, std::nullopt));
}

// A request's last guard: a transfer that never ends (here a server that takes the connection and never answers) is
// given up when the clock passes 620 seconds, whatever the transfer layer does meanwhile.
class UpdateCompletionGuardTest : public UpdateHTTPClientTest {
protected:
    // A listener that never accepts: the kernel completes the connection, the request is sent, nothing answers.
    void SetUp() override
    {
        UpdateHTTPClientTest::SetUp();
        // Fills in `silentPort_`, which silentURL() and the tests' clients use as their origin.
        silent_ = server::bindLoopback(true, silentPort_);
        ASSERT_TRUE(silent_.valid());
    }

    // Whether a connection waits on the silent listener, within `limit`.
    bool connectionWaits(std::chrono::milliseconds limit)
    {
        pollfd waiting{silent_.get(), POLLIN, 0};
        // A listening socket polls readable once a connection is queued for accept. A result of 0
        // (time ran out) or -1 (error) counts as no connection.
        return ::poll(&waiting, 1, static_cast<int>(test::patience(limit).count())) == 1;
    }

    // Runs `request` on a thread of its own; the result arrives in `result`.
    struct Pending {
        // The thread writes `result` first and then sets `returned`, so a reader that sees the
        // flag set may read the result. The thread must be joined before this object goes.
        std::thread thread;
        std::atomic<bool> returned{false};
        std::optional<Result<UpdateResponse>> result;
    };
    static void start(Pending& pending, std::function<Result<UpdateResponse>()> request)
    {
        // `pending` is captured by reference and must stay in place until the thread is joined.
        // `request` is moved in, so the thread owns it.
        pending.thread = std::thread([&pending, request = std::move(request)] {
            pending.result.emplace(request());
            pending.returned = true;
        });
    }
    static bool returnsWithin(Pending& pending, std::chrono::milliseconds limit)
    {
        // Real time, not `clock_`: the manual clock decides when the guard fires, and this only
        // allows the threads time to react.
        const auto deadline = test::deadlineIn(limit);
        while (!pending.returned && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return pending.returned;
    }

    // Waits for `pending` to return (its thread joined), which must be with the guard's sentence.
    static void expectTimedOut(Pending& pending)
    {
        const bool returned = returnsWithin(pending, 10s);
        // Joined before the assertion, which may leave this function early: destroying a thread
        // that is still joinable ends the whole process.
        pending.thread.join();
        ASSERT_TRUE(returned);
        expectFailure(*pending.result, kUpdateTimedOut);
    }

    std::string silentURL(const std::string& path) const { return origin(silentPort_) + path; }

    UniqueFd silent_;
    std::uint16_t silentPort_ = 0;
    // Belongs to the fixture, so it outlives the clients in the test bodies, which hold a pointer
    // to it.
    platform::ManualClock clock_;
};

TEST_F(UpdateCompletionGuardTest, AHangingTransferIsGivenUpAt620SecondsAndCancelsTheClient)
{
    const struct {
        const char* what;
        bool toFile;
    } cases[] = {{"the feed", false}, {"the package", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new listener for each case. A connection still queued on the previous one would
        // satisfy connectionWaits() before this case's request had arrived.
        silent_ = server::bindLoopback(true, silentPort_);
        ASSERT_TRUE(silent_.valid());
        UpdateHTTPClient updates(origin(silentPort_), UpdateHTTPClient::Timing{}, &clock_);
        std::vector<std::int64_t> progress;
        Pending pending;
        start(pending, [&] {
            return updates.request(
                silentURL(c.toFile ? "/package.zip" : "/feed"),
                1000,
                c.toFile ? std::optional<fs::path>(target()) : std::nullopt,
                std::nullopt,
                [&progress](std::int64_t received) { progress.push_back(received); });
        });
        // The clock may move only once the request is under way. Time added before its start would
        // not count towards the 620 seconds.
        ASSERT_TRUE(connectionWaits(10s)) << "the request never reached the server";

        // 619 s must not be enough, and one more second makes exactly 620. The clock is not reset
        // between the cases, so the guard has to measure from each request's own start.
        clock_.advance(619s);
        EXPECT_FALSE(returnsWithin(pending, 300ms)) << "given up before 620 seconds";
        clock_.advance(1s);
        expectTimedOut(pending);
        EXPECT_TRUE(updates.cancelled());
        EXPECT_TRUE(progress.empty());

        // Every later request is refused without being sent, and the abandoned transfer ends by itself: it sees
        // the cancel and leaves no file behind.
        expectFailure(updates.request(server_.url("/feed"), 100, std::nullopt, std::nullopt), kUpdateCancelled);
        // request() has already returned, while the abandoned transfer may still be removing its
        // file, so its absence is waited for. In the feed case there is no file and the loop ends
        // at once.
        const auto deadline = test::deadlineIn(10s);
        while (fs::exists(fs::symlink_status(target())) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
    }
    // The later requests named this server, which is not these clients' origin. They still failed
    // as cancelled, so the cancel is checked before the address.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateCompletionGuardTest, OnceTheInstallationBeganATimedOutRequestCancelsNothing)
{
    // The transfer's own limit (2 s for a feed) ends the abandoned transfer; the guard's clock passes first.
    UpdateHTTPClient updates(origin(silentPort_), UpdateHTTPClient::Timing{2s, 30s, 600s}, &clock_);
    // Called before the request, so the guard's cancel is refused when it fires. The caller still
    // gets the time-out, but the client does not become cancelled.
    ASSERT_TRUE(updates.beginInstallation());
    Pending pending;
    start(pending, [&] { return updates.request(silentURL("/feed"), 100, std::nullopt, std::nullopt); });
    ASSERT_TRUE(connectionWaits(10s));
    clock_.advance(620s);
    expectTimedOut(pending);
    EXPECT_FALSE(updates.cancelled());

    // The abandoned transfer ends at its own limit and closes its connection.
    const UniqueFd connection(::accept4(silent_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(connection.valid());
    pollfd closed{connection.get(), POLLIN, 0};
    std::string received;
    const auto deadline = test::deadlineIn(10s);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        // A short poll, so the deadline is looked at again about every 100 ms even when nothing
        // arrives.
        if (::poll(&closed, 1, 100) == 1) {
            char buffer[4096];
            const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
            // 0 is an orderly close and a negative value an error such as a reset; either means
            // the transfer has let go. Earlier rounds collect the request's bytes.
            ended = got <= 0;
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    EXPECT_TRUE(ended) << "the abandoned transfer did not end";
    // The request had been sent although nobody had accepted the connection: the kernel kept its
    // bytes until now.
    EXPECT_TRUE(received.starts_with("GET /feed HTTP/1.1\r\n")) << received;
}

} // namespace
} // namespace cvii::updater
