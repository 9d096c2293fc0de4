/*
 * Builds session cookies and dashboard requests from good, bad and absent tokens and compares the
 * results with exact expectations. Both functions have to agree on what a usable token is: a good
 * one appears unchanged in the cookie and in the bearer header, a bad one in neither. A request
 * comes back in every case, with its URL intact, so having one does not mean that it carries
 * credentials. Nothing is sent.
 */
#include "main/shell/EngineSession.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cvii::shell {
namespace {

TEST(EngineSession, ASendableTokenTravelsUnchangedInTheCookieAndTheBearerHeader)
{
    // The visible ASCII characters absent from the fourth token are the double quote, comma,
    // semicolon and backslash, and each of them appears among the refused tokens of the next test.
    const std::vector<std::string> tokens = {
        "", // any length, none included
        "t",
        "kQ3v9ZbX1yP0aLm7TnR2sW8cD4fH6jK5gE1uI0oY2xA", // 43 characters, as the engine makes them
        "!#$%&'()*+-./0123456789:<=>?@AZ[]^_`az{|}~", // every visible ASCII character a cookie value may hold
        std::string(8192, 'a'),
    };
    for (const auto& token : tokens) {
        SCOPED_TRACE(token.substr(0, 60));
        HttpCookie expected;
        expected.domain = "127.0.0.1";
        expected.path = "/";
        expected.name = "CVII_SESSION";
        expected.value = token;
        expected.httpOnly = true;
        expected.sameSite = "Strict";
        EXPECT_EQ(localSessionCookie(token), expected); // no expiry, no maximum age: a session cookie

        const HttpRequest request = dashboardRequest("http://127.0.0.1:8778/", token);
        EXPECT_EQ(request.url, "http://127.0.0.1:8778/");
        EXPECT_EQ(request.timeout, std::chrono::seconds(60));
        EXPECT_EQ(request.cachePolicy, CachePolicy::ProtocolDefault);
        // The whole list is compared, so no second header may appear. The empty token still gives
        // a header, "Bearer " with nothing after it.
        EXPECT_EQ(request.headers, (std::vector<HttpHeader>{{"Authorization", "Bearer " + token}}));
    }
}

TEST(EngineSession, ATokenThatCouldBreakAHeaderMakesNoCookieAndNoAuthorization)
{
    const std::vector<std::string> tokens = {
        "abc def",
        "abc\r\nSet-Cookie: admin=1",
        "abc\n",
        "abc;Domain=example.com",
        "abc,def",
        "\"abc\"",
        "abc\\def",
        "abc\tdef",
        "abc\x7f",
        std::string("abc\0def", 7),
        "\x01",
        "caf\xc3\xa9",
        "\xff\xfe",
    };
    for (const auto& token : tokens) {
        // PrintToString escapes control bytes, which keeps the trace readable.
        SCOPED_TRACE(testing::PrintToString(token));
        EXPECT_FALSE(localSessionCookie(token).has_value());
        const HttpRequest request = dashboardRequest("http://127.0.0.1:8778/api/workspace", token);
        EXPECT_EQ(request.url, "http://127.0.0.1:8778/api/workspace");
        EXPECT_TRUE(request.headers.empty());
    }
}

TEST(EngineSession, WithoutATokenTheRequestHasNoAuthorization)
{
    // An absent token differs from an empty one, which does produce a header.
    const HttpRequest request = dashboardRequest("http://127.0.0.1:8778/help", std::nullopt);
    EXPECT_EQ(request.url, "http://127.0.0.1:8778/help");
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));
    EXPECT_EQ(request.cachePolicy, CachePolicy::ProtocolDefault);
    EXPECT_TRUE(request.headers.empty());
}

} // namespace
} // namespace cvii::shell
