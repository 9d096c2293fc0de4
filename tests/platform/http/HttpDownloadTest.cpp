// Downloads into files against loopback servers: the test HTTP server for well-formed answers, raw listeners where
// the answer's framing itself is the point.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Digest.h"
#include "platform/http/HttpTransfer.h"
#include "tests/platform/http/LoopbackListeners.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/VaryingBytes.h"

namespace cvii::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace server = cvii::test;

HttpRequest downloadRequest(std::string url)
{
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = 30s;
    return request;
}

// An answer that announces `announced` bytes and sends only `sent` of them.
server::HttpResponse shortAnswer(std::size_t announced, std::size_t sent)
{
    server::HttpResponse response;
    // For /short that is 100000 announced and 1000 sent, so a client that goes by Content-Length
    // keeps waiting for 99000 bytes.
    response.headers = {{"Content-Type", "application/zip"}, {"Content-Length", std::to_string(announced)}};
    response.body = std::string(sent, 'p');
    return response;
}

// A stalled connection of a keep-alive server stays open well beyond any client's patience in these tests; the other
// server closes each connection once it has answered.
server::LoopbackHttpServerOptions serverOptions(bool keepAlive)
{
    server::LoopbackHttpServerOptions options;
    options.keepAlive = keepAlive;
    options.idleTimeout = 20s;
    return options;
}

// Runs two servers with the same routes, differing only in whether they keep the connection open
// after an answer. The handlers hold `this` and take the body from package_ at request time. Tests
// that need a stall ask server_, the one that needs a hang-up asks closingServer_.
class HttpDownloadTest : public server::SandboxedTest {
protected:
    void SetUp() override
    {
        for (auto* each : {&server_, &closingServer_}) {
            each->handle("GET", "/package.zip", [this](const server::HttpRequest&) {
                server::HttpResponse response;
                response.headers = {{"Content-Type", "application/zip"}};
                response.body = package_;
                return response;
            });
            each->handle("GET", "/moved", [](const server::HttpRequest&) {
                auto response = server::HttpResponse::text(302, "moved");
                response.headers.emplace_back("Location", "/package.zip");
                return response;
            });
            each->handle("GET", "/missing", [](const server::HttpRequest&) {
                return server::HttpResponse::text(404, "no such package");
            });
            each->handle("GET", "/broken", [](const server::HttpRequest&) {
                return server::HttpResponse::text(500, "server failure");
            });
            each->handle(
                "GET", "/empty", [](const server::HttpRequest&) { return server::HttpResponse::text(204, ""); });
            // Sends a thousand of the hundred thousand bytes it announces; the keep-alive server then holds the
            // connection open without a further byte, the closing one hangs up.
            each->handle("GET", "/short", [](const server::HttpRequest&) { return shortAnswer(100000, 1000); });
        }
        ASSERT_TRUE(server_.start());
        ASSERT_TRUE(closingServer_.start());
    }

    fs::path target() { return sandbox().path("update.zip"); }

    // The download failed with `domain` and `code`, and left nothing at the target.
    void expectFailure(const Result<DownloadedFile>& result, std::string_view domain, int code)
    {
        // The message is evaluated only when the assertion fails, which is when the result does
        // hold a file; past this line error() is valid.
        ASSERT_FALSE(result) << "downloaded " << result->bytes << " bytes";
        EXPECT_EQ(result.error().domain, domain) << result.error().message;
        EXPECT_EQ(result.error().code, code) << result.error().message;
        // symlink_status looks at the name itself, so a dangling link would count as left behind,
        // where exists(target()) would follow it and find nothing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(target()))) << "a file was left behind";
    }

    // Declared before the servers and so destroyed after them: their handlers read it.
    std::string package_ = test::varyingBytes(300000, 12345);
    server::LoopbackHttpServer server_{serverOptions(true)};
    server::LoopbackHttpServer closingServer_{serverOptions(false)};
};

TEST_F(HttpDownloadTest, BodyLandsInAPrivateFileWithItsDigest)
{
    std::vector<std::uint64_t> reports;
    DownloadOptions options;
    options.progress = [&](std::uint64_t received) {
        reports.push_back(received);
    };
    auto request = downloadRequest(server_.url("/package.zip"));
    request.headers = {{"Accept", "application/zip"}, {"Authorization", "Bearer k3y"}};

    // The cap equals the body's size, 300000 bytes, so a body that just reaches the cap must pass.
    const auto done = downloadToFile(request, target(), package_.size(), options);

    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->bytes, package_.size());
    EXPECT_EQ(done->sha256, sha256Hex(package_));
    EXPECT_EQ(done->url, server_.url("/package.zip"));
    EXPECT_EQ(test::Sandbox::readFile(target()), package_);
    struct stat status{};
    // lstat does not follow links, so a link standing at the target would fail the check for a
    // regular file.
    ASSERT_EQ(::lstat(target().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    // Fatal, since back() on an empty vector is undefined.
    ASSERT_FALSE(reports.empty());
    // The reports are running totals, not sizes of single pieces: they may repeat but never fall,
    // and the last is the full 300000.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), package_.size());
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer k3y");
}

TEST_F(HttpDownloadTest, EmptyBodyIsAnEmptyFile)
{
    server::RawAnswerServer raw({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false);
    ASSERT_TRUE(raw.listening());

    const auto done = downloadToFile(downloadRequest(raw.url("/")), target(), 10);

    // Status 200 with no body is a success, unlike the 204 of /empty, which fails by its status.
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->bytes, 0U);
    EXPECT_EQ(done->sha256, sha256Hex(""));
    EXPECT_EQ(test::Sandbox::readFile(target()), "");
}

TEST_F(HttpDownloadTest, BodyOverTheCapFailsAnnouncedOrNot)
{
    // Announced by Content-Length: refused before a byte of the body.
    expectFailure(
        downloadToFile(downloadRequest(server_.url("/package.zip")), target(), package_.size() - 1),
        kUrlErrorDomain,
        kUrlErrorDataLengthExceedsMaximum);

    // Not announced: counted as it arrives, the body ending where the connection does.
    server::RawAnswerServer raw({"HTTP/1.0 200 OK\r\n\r\n", std::string(5000, 'x')}, false);
    ASSERT_TRUE(raw.listening());
    // 5000 bytes against a cap of 4999: the one byte too many is noticed although no header
    // announced a length.
    expectFailure(
        downloadToFile(downloadRequest(raw.url("/")), target(), 4999),
        kUrlErrorDomain,
        kUrlErrorDataLengthExceedsMaximum);
}

TEST_F(HttpDownloadTest, AnswersOtherThan200FailWithTheirStatus)
{
    // 204 is in the list because only 200 counts, not the whole range of success codes.
    const struct {
        const char* path;
        int status;
    } cases[] = {{"/moved", 302}, {"/missing", 404}, {"/broken", 500}, {"/empty", 204}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared for each row, so that the count below is of this download's requests alone; a
        // followed redirect would make it 2.
        server_.clearRequests();
        expectFailure(
            downloadToFile(downloadRequest(server_.url(c.path)), target(), package_.size()),
            kHttpStatusErrorDomain,
            c.status);
        // The redirect is not followed.
        EXPECT_EQ(server_.requests().size(), 1U);
    }
}

TEST_F(HttpDownloadTest, HeadCheckJudgesTheAnswerBeforeItsBody)
{
    // The check sees the final head; refusing it stops the download before a byte of the body is written.
    std::vector<HttpHeader> seen;
    DownloadOptions options;
    // The callback copies the headers into `seen`, since they are examined after the download has
    // returned.
    options.acceptHead = [&](int status, const std::vector<HttpHeader>& headers) {
        EXPECT_EQ(status, 200);
        seen = headers;
        return false;
    };
    // A refusal has a domain of its own and carries the answer's status as its code, here 200
    // although the status was fine.
    expectFailure(
        downloadToFile(downloadRequest(server_.url("/package.zip")), target(), package_.size(), options),
        kHttpHeadErrorDomain,
        200);
    const auto type =
        std::find_if(seen.begin(), seen.end(), [](const HttpHeader& h) { return h.name == "Content-Type"; });
    ASSERT_NE(type, seen.end());
    EXPECT_EQ(type->value, "application/zip");

    // With a check, an announced length above the cap is the check's to judge; the counted cap still holds.
    options.acceptHead = [](int, const std::vector<HttpHeader>&) {
        return true;
    };
    // The check accepts the head, so the same error as without a check now comes from counting:
    // 300000 bytes against a cap of 299999.
    expectFailure(
        downloadToFile(downloadRequest(server_.url("/package.zip")), target(), package_.size() - 1, options),
        kUrlErrorDomain,
        kUrlErrorDataLengthExceedsMaximum);

    // The in-memory transfer runs the same check.
    TransferOptions transfer;
    transfer.acceptHead = [](int status, const std::vector<HttpHeader>&) {
        return status == 200;
    };
    // With the check in place a 404 is reported as a refused head, not under
    // kHttpStatusErrorDomain as in the downloads without one.
    const auto missing = performTransfer(downloadRequest(server_.url("/missing")), transfer);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, kHttpHeadErrorDomain);
    EXPECT_EQ(missing.error().code, 404);
    const auto found = performTransfer(downloadRequest(server_.url("/package.zip")), transfer);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->body, package_);
}

TEST_F(HttpDownloadTest, CancelThroughTheFlagStopsAStalledBody)
{
    std::atomic<bool> cancelled{false};
    DownloadOptions options;
    // The options hold a pointer to the flag, so it has to outlive the download.
    options.cancelled = &cancelled;
    // The body stalls after its first thousand bytes; seeing them, the caller cancels.
    options.progress = [&](std::uint64_t received) {
        // The count is cumulative, so the condition holds once the thousand bytes are in, however
        // many pieces they came in. No further data follows, so the cancel cannot wait for more to
        // arrive.
        if (received >= 1000) {
            cancelled = true;
        }
    };

    expectFailure(
        downloadToFile(downloadRequest(server_.url("/short")), target(), 100000, options),
        kUrlErrorDomain,
        kUrlErrorCancelled);
}

TEST_F(HttpDownloadTest, CancelBeforeTheStartSendsNothingAndLeavesNoFile)
{
    const std::atomic<bool> cancelled{true};
    DownloadOptions options;
    options.cancelled = &cancelled;

    expectFailure(
        downloadToFile(downloadRequest(server_.url("/package.zip")), target(), package_.size(), options),
        kUrlErrorDomain,
        kUrlErrorCancelled);
    // The empty list shows that the flag is consulted before the request goes out, not first
    // during the body.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpDownloadTest, ServerHangingUpInTheBodyLeavesNoFile)
{
    // Only 1000 of 100000 bytes arrive before the connection closes; the announced length is what
    // tells this apart from a finished body.
    expectFailure(
        downloadToFile(downloadRequest(closingServer_.url("/short")), target(), 100000),
        kUrlErrorDomain,
        kUrlErrorNetworkConnectionLost);
}

TEST_F(HttpDownloadTest, StalledBodyRunsIntoTheIdleTimeout)
{
    DownloadOptions options;
    // The shortest limit in play: the server holds the stalled connection for 20 seconds and the
    // request's own timeout is 30.
    options.idleTimeout = 1s;

    expectFailure(
        downloadToFile(downloadRequest(server_.url("/short")), target(), 100000, options),
        kUrlErrorDomain,
        kUrlErrorTimedOut);
}

TEST_F(HttpDownloadTest, ExistingTargetIsNeverTouched)
{
    sandbox().writeFile("update.zip", "someone else's file");
    const auto overFile = downloadToFile(downloadRequest(server_.url("/package.zip")), target(), package_.size());
    ASSERT_FALSE(overFile);
    // The code is an errno value in this domain, so callers can tell an existing file from a
    // network failure.
    EXPECT_EQ(overFile.error().domain, "POSIX");
    EXPECT_EQ(overFile.error().code, EEXIST);
    EXPECT_EQ(test::Sandbox::readFile(target()), "someone else's file");

    // Not even through a link to where nothing is yet.
    fs::remove(target());
    // The link dangles: a check that follows it would find nothing there, and an ordinary create
    // would make elsewhere.zip through it.
    sandbox().makeSymlink("update.zip", sandbox().path("elsewhere.zip"));
    const auto overLink = downloadToFile(downloadRequest(server_.url("/package.zip")), target(), package_.size());
    ASSERT_FALSE(overLink);
    EXPECT_EQ(overLink.error().code, EEXIST);
    EXPECT_TRUE(fs::is_symlink(target()));
    EXPECT_FALSE(fs::exists(sandbox().path("elsewhere.zip")));

    // Covers both attempts: the target is refused before the server is contacted.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpDownloadTest, ProxyVariablesNeverCarryALoopbackDownload)
{
    // The proxy would answer with a well-formed 200 of 17 bytes, so a download sent through it
    // would succeed and be given away only by its digest and by the recorded head.
    server::RawAnswerServer proxy({"HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\nthrough the proxy"}, false);
    ASSERT_TRUE(proxy.listening());
    test::ScopedEnvironment environment;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
        environment.set(name, proxy.url(""));
    }
    // With the exemption lists gone, it is the download itself that has to keep a loopback address
    // off the proxy.
    environment.set("no_proxy", std::nullopt);
    environment.set("NO_PROXY", std::nullopt);

    const auto done = downloadToFile(downloadRequest(server_.url("/package.zip")), target(), package_.size());

    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->sha256, sha256Hex(package_));
    EXPECT_EQ(proxy.head(), "");
}

} // namespace
} // namespace cvii::platform
