// The engine's address and the one way an engine page is loaded: against a loopback server on a port of its own,
// so that the credentials each page request carries can be read where they arrive.
#include "main/shell/EnginePages.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/Url.h"
#include "tests/main/shell/ShellKitFixture.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/QueuePump.h"

namespace cvii::test {
namespace {

constexpr std::string_view kPagesToken = "s3ss10n-T0ken_value";

TEST(EngineAddressTest, IsSpelledOnceAndRecognisedByHostAndExplicitPortOnly)
{
    EXPECT_EQ(shell::engineAddress("/"), "http://127.0.0.1:8778/");
    EXPECT_EQ(shell::engineAddress("/library?kind=movies"), "http://127.0.0.1:8778/library?kind=movies");
    // Host and port must both match as written, while scheme, path and query play no part. An
    // address without a port fails although the host is right, and localhost is not taken for
    // 127.0.0.1. The last two rows parse as URLs but name no host.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://127.0.0.1:8778/", true},
        {"https://127.0.0.1:8778/help", true},
        {"ws://127.0.0.1:8778/anything?x=1", true},
        {"http://127.0.0.1/", false},
        {"http://localhost:8778/", false},
        {"http://127.0.0.1:8779/", false},
        {"http://127.0.0.2:8778/", false},
        {"about:blank", false},
        {"mailto:help@example.com", false},
    };
    for (const auto& [text, engine] : cases) {
        const auto url = platform::parseUrl(text);
        ASSERT_TRUE(url.has_value()) << text;
        EXPECT_EQ(shell::isEngineAddress(*url), engine) << text;
    }
}

class EnginePagesTest : public ShellKitTest {
protected:
    EnginePagesTest()
    {
        // Any path gets the same page, so a test depends only on what the request carried. EXPECT
        // is used for the start because the ASSERT macros return from the function, which a
        // constructor does not allow.
        server_.setFallback([](const HttpRequest&) { return HttpResponse::html("<p>page</p>"); });
        EXPECT_TRUE(server_.start());
        view_ = std::make_shared<platform::WebView>(web());
    }

    std::vector<HttpRequest> requests() const { return server_.requests(); }
    std::string address() const { return server_.url("/library?kind=movies"); }
    bool loaded()
    {
        // A view that has not begun is not loading either, so isLoading alone would end the wait
        // while the cookie is still being stored. The URL check rules that state out.
        return pumpUntil(queue(), [&] { return view_->url() && !view_->isLoading(); });
    }
    // Runs what the queue holds for a while; nothing is expected to arrive.
    void settle()
    {
        pumpUntil(queue(), [] { return false; }, std::chrono::milliseconds(100));
    }

    std::shared_ptr<platform::WebView> view_;

private:
    LoopbackHttpServer server_;
};

TEST_F(EnginePagesTest, WithATokenTheCookieIsStoredFirstAndThePageRequestCarriesCookieAndBearer)
{
    shell::EnginePages pages{std::string(kPagesToken)};
    EXPECT_EQ(pages.load(view_, address()), shell::EnginePages::Load::Started);
    ASSERT_TRUE(loaded());
    ASSERT_EQ(requests().size(), 1U);
    EXPECT_EQ(requests().front().target, "/library?kind=movies");
    EXPECT_EQ(requests().front().cookie("CVII_SESSION"), std::string(kPagesToken));
    EXPECT_EQ(requests().front().header("Authorization"), "Bearer " + std::string(kPagesToken));
    // The status request is made the same way.
    const auto status = pages.request("http://127.0.0.1:8778/api/workspace");
    EXPECT_EQ(status.url, "http://127.0.0.1:8778/api/workspace");
    EXPECT_EQ(status.timeout, std::chrono::seconds(60));
}

TEST_F(EnginePagesTest, WithoutATokenThePageGoesAtOnceWithoutCredentials)
{
    shell::EnginePages pages{std::nullopt};
    EXPECT_EQ(pages.load(view_, address()), shell::EnginePages::Load::Started);
    // Checked before the queue is pumped: with no cookie to store first, the load has to begin
    // inside the call.
    EXPECT_TRUE(view_->isLoading());
    ASSERT_TRUE(loaded());
    ASSERT_EQ(requests().size(), 1U);
    EXPECT_FALSE(requests().front().cookie("CVII_SESSION").has_value());
    EXPECT_FALSE(requests().front().header("Authorization").has_value());
}

TEST_F(EnginePagesTest, ATokenThatCanTravelNeitherAsACookieNorInAHeaderLoadsNothing)
{
    // The tokens hold a space, a semicolon, a line break and a non-ASCII letter. Each is refused
    // in the call itself, whereas request() still returns a request, only without headers.
    for (const std::string token : {"bad token", "a;b", "line\nbreak", "caf\xC3\xA9"}) {
        shell::EnginePages pages{token};
        EXPECT_EQ(pages.load(view_, address()), shell::EnginePages::Load::Refused) << token;
        EXPECT_TRUE(pages.request(address()).headers.empty()) << token;
    }
    // Gives a load that was queued by mistake the time to reach the server before its absence is
    // checked.
    settle();
    EXPECT_FALSE(view_->isLoading());
    EXPECT_TRUE(requests().empty());
}

TEST_F(EnginePagesTest, PagesOrAViewGoneBeforeTheCookieIsStoredLoadNothing)
{
    {
        shell::EnginePages pages{std::string(kPagesToken)};
        // Started only says that the work has begun. The queue is not pumped before the block
        // ends, so the pages are destroyed with the cookie still pending.
        EXPECT_EQ(pages.load(view_, address()), shell::EnginePages::Load::Started);
    }
    shell::EnginePages pages{std::string(kPagesToken)};
    auto other = std::make_shared<platform::WebView>(web());
    EXPECT_EQ(pages.load(other, address()), shell::EnginePages::Load::Started);
    // Drops the test's only reference to this view while its pages live on. A pending load that
    // kept the view alive would show up as a request below.
    other.reset();
    settle();
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(view_->url().has_value());
}

} // namespace
} // namespace cvii::test
