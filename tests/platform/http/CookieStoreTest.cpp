/*
 * Exercises the cookie store's contents, its choice and order of cookies for an address, and its
 * handling of expiry. Cookies are put in through setCookie and read back in two ways: cookies()
 * gives the stored list, cookieHeader() the text to send for one address, or nullopt when no
 * cookie fits. Stored values can be read at once, while the completion callback waits in the queue
 * until a test runs it.
 */
#include "platform/http/CookieStore.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/ManualClock.h"
#include "platform/testing/ManualMainQueue.h"

namespace cvii::platform {
namespace {

using namespace std::chrono_literals;

HttpCookie cookie(std::string name, std::string value, std::string domain = "127.0.0.1", std::string path = "/")
{
    HttpCookie made;
    made.name = std::move(name);
    made.value = std::move(value);
    made.domain = std::move(domain);
    made.path = std::move(path);
    return made;
}

Url address(const char* text)
{
    auto url = parseUrl(text);
    // A bad address is reported but does not end the test, which goes on with an empty Url.
    EXPECT_TRUE(url.has_value()) << text;
    return url.value_or(Url{});
}

class CookieStoreTest : public ::testing::Test {
protected:
    void set(HttpCookie made) { store_.setCookie(std::move(made), {}); }

    // Declaration order matters: the queue is built on the clock and the store on the queue, and
    // they are destroyed in reverse.
    ManualClock clock_;
    ManualMainQueue queue_{clock_};
    CookieStore store_{queue_};
};

TEST_F(CookieStoreTest, CompletionComesLaterOnTheMainQueueInEveryCommonMode)
{
    int completed = 0;
    store_.setCookie(cookie("CVII_SESSION", "t0ken"), [&] { ++completed; });
    EXPECT_EQ(completed, 0); // never inside the call
    // Also while a modal window runs the loop.
    queue_.runUntilIdle(RunLoopMode::ModalPanel);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(store_.cookieHeader(address("http://127.0.0.1:8778/")), "CVII_SESSION=t0ken");
}

TEST_F(CookieStoreTest, SameNameDomainAndPathReplacesInPlace)
{
    set(cookie("a", "1"));
    set(cookie("b", "2"));
    set(cookie("a", "3")); // replaces the first, keeping its place
    set(cookie("a", "4", "127.0.0.1", "/api")); // another path: another cookie
    set(cookie("a", "5", "localhost")); // another domain: another cookie
    ASSERT_EQ(store_.cookies().size(), 4U);
    EXPECT_EQ(store_.cookies()[0], cookie("a", "3"));
    EXPECT_EQ(store_.cookies()[1], cookie("b", "2"));
    EXPECT_EQ(store_.cookies()[2], cookie("a", "4", "127.0.0.1", "/api"));
    EXPECT_EQ(store_.cookies()[3], cookie("a", "5", "localhost"));
}

TEST_F(CookieStoreTest, HeaderHoldsTheCookiesThatMatchTheAddress)
{
    HttpCookie secure = cookie("secure", "s");
    secure.secure = true;
    set(cookie("root", "r"));
    set(cookie("api", "a", "127.0.0.1", "/api"));
    set(cookie("apiSlash", "as", "127.0.0.1", "/api/"));
    set(cookie("deep", "d", "127.0.0.1", "/api/v1"));
    set(secure);
    set(cookie("dotted", "dd", ".example.com"));
    set(cookie("exact", "e", "example.com"));
    set(cookie("upper", "u", "Example.COM"));
    set(cookie("ipTail", "it", ".0.0.1"));

    // Longer paths come first and equal ones keep the order of setting, hence "root=r; secure=s".
    // A path matches only up to a segment border: "/api/v10" gets the "/api/" and "/api" cookies
    // but not the "/api/v1" one. A domain with a leading dot also covers hosts below it, one
    // without covers only its own host, letter case aside; ".0.0.1" does not match the address
    // 127.0.0.1.
    const struct {
        const char* url;
        std::optional<std::string> header;
    } cases[] = {
        {"http://127.0.0.1:8778/", "root=r"},
        {"http://127.0.0.1:8778/help?x=/api", "root=r"},
        {"https://127.0.0.1:8778/", "root=r; secure=s"},
        {"http://127.0.0.1:8778/api", "api=a; root=r"},
        {"http://127.0.0.1:8778/api/", "apiSlash=as; api=a; root=r"},
        {"http://127.0.0.1:8778/apix", "root=r"},
        {"http://127.0.0.1:8778/api/v1/items", "deep=d; apiSlash=as; api=a; root=r"},
        {"http://127.0.0.1:8778/api/v10", "apiSlash=as; api=a; root=r"},
        {"http://127.0.0.2:8778/", std::nullopt},
        {"http://localhost:8778/", std::nullopt},
        {"http://example.com/", "dotted=dd; exact=e; upper=u"},
        {"http://EXAMPLE.com/", "dotted=dd; exact=e; upper=u"},
        {"http://www.example.com/", "dotted=dd"},
        {"http://badexample.com/", std::nullopt},
        {"http://example.com.evil/", std::nullopt},
        {"about:blank", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(store_.cookieHeader(address(c.url)), c.header);
    }
}

TEST_F(CookieStoreTest, ExpiredCookiesAreNotSent)
{
    // Expiry dates are set around the real system time, not the fixture's manual clock; an hour
    // either way leaves the test's own running time without effect.
    const auto now = std::chrono::system_clock::now();
    HttpCookie past = cookie("past", "p");
    past.expires = now - 1h;
    HttpCookie future = cookie("future", "f");
    future.expires = now + 1h;
    HttpCookie gone = cookie("gone", "g");
    // Zero already counts as expired, as the negative age further down does.
    gone.maxAge = 0s;
    HttpCookie alive = cookie("alive", "a");
    alive.maxAge = 3600s;
    // A max-age outranks an expiry date, either way.
    HttpCookie revived = cookie("revived", "r");
    revived.expires = now - 1h;
    revived.maxAge = 3600s;
    HttpCookie cut = cookie("cut", "c");
    cut.expires = now + 1h;
    cut.maxAge = -1s;
    for (const auto& made : {past, future, gone, alive, revived, cut}) {
        set(made);
    }
    EXPECT_EQ(store_.cookieHeader(address("http://127.0.0.1:8778/")), "future=f; alive=a; revived=r");
    // Expired cookies stay in the store; only the header leaves them out.
    EXPECT_EQ(store_.cookies().size(), 6U);

    // A fresh value for an expired cookie brings it back.
    set(cookie("past", "again"));
    // The new value takes the old one's place in the list, so it comes first.
    EXPECT_EQ(store_.cookieHeader(address("http://127.0.0.1:8778/")), "past=again; future=f; alive=a; revived=r");
}

} // namespace
} // namespace cvii::platform
