// The WebKit engine's load failures as the web view's error codes, and what the page bridge accepts from its
// listener: no display needed.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "common/Json.h"
#include "platform/desktop/internal/DesktopWebBridge.h"
#include "platform/desktop/internal/DesktopWebEngine.h"
#include "platform/http/HttpTypes.h"

namespace cvii::platform {
namespace {

TEST(DesktopLoadErrorTest, EachFailureTheShellTellsApartHasItsCodeAndTheRestAreUnknown)
{
    struct Case {
        GQuark domain;
        int code;
        int expected;
    };
    // A code number has meaning only together with its domain, so each row gives both. Different
    // failures may share a result: a cancelled network load and a load interrupted by a policy
    // change both become kUrlErrorCancelled. The last two rows come from domains that also have
    // mapped codes, which shows that an unlisted code falls to kDesktopLoadErrorUnknown and not to
    // a default for its domain.
    const std::vector<Case> cases = {
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, kUrlErrorCancelled},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, kUrlErrorCancelled},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, kUrlErrorCannotConnectToHost},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, kUrlErrorCannotConnectToHost},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, kUrlErrorTimedOut},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, kUrlErrorNetworkConnectionLost},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, kUrlErrorCannotFindHost},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, kUrlErrorUnsupportedURL},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, kDesktopLoadErrorUnknown},
        {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, kDesktopLoadErrorUnknown},
    };
    for (const Case& item : cases) {
        GError* error = g_error_new_literal(item.domain, item.code, "what the engine said");
        const Error mapped = desktopLoadError(*error);
        // The GError is freed before the checks, so the mapped error must hold its own copy of the
        // message.
        g_error_free(error);
        EXPECT_EQ(mapped.domain, kUrlErrorDomain);
        EXPECT_EQ(mapped.code, item.expected) << g_quark_to_string(item.domain) << " " << item.code;
        EXPECT_EQ(mapped.message, "what the engine said");
    }
}

TEST(DesktopWebBridgeTest, OnlyANameAndTheJsonTextOfABodyPass)
{
    // The body is JSON text inside a JSON string, so it is parsed twice: the outer array gives the
    // name and a string, and that string then gives the object with "action" and "n".
    const auto posted = desktop_bridge::parsePosted(R"(["corvane","{\"action\":\"quit\",\"n\":[1]}"])");
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->name, "corvane");
    EXPECT_EQ(posted->body, Json::parse(R"({"action":"quit","n":[1]})"));
    // These texts fail at different depths: no JSON at all, an array without a body, a body that
    // is an object instead of text, a name that is a number, body text that does not parse, and an
    // object in place of the array.
    for (const char* text :
         {"",
          "not json",
          R"(["corvane"])",
          R"(["corvane", {"a": 1}])",
          R"([1, "{}"])",
          R"(["corvane", "{broken"])",
          R"({"name": "corvane", "body": "{}"})"}) {
        EXPECT_FALSE(desktop_bridge::parsePosted(text).has_value()) << text;
    }
}

TEST(DesktopWebBridgeTest, ThePageScriptNamesEveryHandlerAsJsonAndNothingElse)
{
    // The second name holds both kinds of quote: JSON escapes the double ones and leaves the
    // apostrophe, so the script must not put the list inside a single-quoted string.
    const std::string script = desktop_bridge::pageScript({"corvane", "it's \"quoted\""});
    EXPECT_NE(script.find(R"(["corvane","it's \"quoted\""])"), std::string::npos) << script;
    // Without handlers the list is still written, as an empty array whose forEach runs nothing.
    EXPECT_NE(desktop_bridge::pageScript({}).find("[].forEach"), std::string::npos);
}

} // namespace
} // namespace cvii::platform
