/*
 * Checks parseUrl and resolveUrl with tables of inputs. Parsing yields a Url holding the
 * normalized text and its parts, or nullopt. Resolving takes a parsed base and a reference and
 * yields the same kind of value, so its result can be compared with a fresh parse of the expected
 * text. SCOPED_TRACE names the row in which a check failed.
 */
#include "platform/http/Url.h"

#include <string>

#include <gtest/gtest.h>

namespace cvii::platform {
namespace {

TEST(UrlTest, ParsesAddressesOfEveryScheme)
{
    // The expected values are the normalized text, then scheme, host, port, path and query. Scheme
    // and host become lower case, a missing path after a host becomes "/", dot segments fold
    // ("/a/../b/./c" gives "/b/c") and an empty port loses its colon. The query comes without its
    // question mark, and a fragment shows up in the text alone. Without a host, as in
    // "mailto:a@b", the rest up to the query is the path.
    const struct {
        const char* text;
        Url expected;
    } cases[] = {
        {"http://127.0.0.1:8778/", {"http://127.0.0.1:8778/", "http", "127.0.0.1", 8778, "/", ""}},
        {"http://127.0.0.1/", {"http://127.0.0.1/", "http", "127.0.0.1", std::nullopt, "/", ""}},
        {"http://h", {"http://h/", "http", "h", std::nullopt, "/", ""}},
        // A default port is still a written port.
        {"http://h:80/x", {"http://h:80/x", "http", "h", 80, "/x", ""}},
        {"HTTP://LocalHost:8778/library?kind=movies&review=duplicates#top",
         {"http://localhost:8778/library?kind=movies&review=duplicates#top",
          "http",
          "localhost",
          8778,
          "/library",
          "kind=movies&review=duplicates"}},
        {"https://[::1]:8443/a/b", {"https://[::1]:8443/a/b", "https", "[::1]", 8443, "/a/b", ""}},
        {"http://h:/x", {"http://h/x", "http", "h", std::nullopt, "/x", ""}},
        {"http://h/a/../b/./c", {"http://h/b/c", "http", "h", std::nullopt, "/b/c", ""}},
        {"about:blank", {"about:blank", "about", "", std::nullopt, "blank", ""}},
        {"mailto:a@b", {"mailto:a@b", "mailto", "", std::nullopt, "a@b", ""}},
        {"MailTo:a@b?subject=hi", {"mailto:a@b?subject=hi", "mailto", "", std::nullopt, "a@b", "subject=hi"}},
        {"javascript:void(0)", {"javascript:void(0)", "javascript", "", std::nullopt, "void(0)", ""}},
        {"foo:/x", {"foo:/x", "foo", "", std::nullopt, "/x", ""}},
        {"file:///x", {"file:///x", "file", "", std::nullopt, "/x", ""}},
        {"x-app://thing/p", {"x-app://thing/p", "x-app", "thing", std::nullopt, "/p", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = parseUrl(c.text);
        // Ends the test at the first row that does not parse, because the next line dereferences
        // the result.
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(*url, c.expected);
    }
}

TEST(UrlTest, RefusesWhatIsNotAnAddress)
{
    // Refused are a missing scheme or one starting with a digit, blanks and control characters in
    // any of the places tried, a port that is not a number up to 65535, a forbidden character in
    // the host, and http without its slashes.
    const char* cases[] = {
        "",
        "noscheme",
        "/relative/path",
        "?kind=movies",
        "1http://h/",
        "http://a b/",
        "http://h/a b",
        " http://h/",
        "http://h/\t",
        "about: blank",
        "mailto:a@b\n",
        "http://h:99999/",
        "http://h:-1/",
        "http://h:8x/",
        "http://exa<mple/",
        "http:h",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseUrl(text), std::nullopt);
    }
    EXPECT_EQ(parseUrl(std::string("http://h/\0x", 11)), std::nullopt);
    EXPECT_EQ(parseUrl("http://h/\x7f"), std::nullopt);
}

TEST(UrlTest, ResolvesReferencesAgainstAPage)
{
    // The base has a query and a fragment so that the rows can show what a reference inherits.
    // "page.html" replaces the last segment "view", "../up" climbs out of /library/,
    // "?kind=tv_shows" keeps the path, and "#bottom" keeps the query too. An empty reference keeps
    // path and query but drops "#top".
    const auto base = parseUrl("http://127.0.0.1:8778/library/view?kind=movies#top");
    ASSERT_TRUE(base.has_value());
    const struct {
        const char* reference;
        const char* expected;
    } cases[] = {
        {"/help", "http://127.0.0.1:8778/help"},
        {"page.html", "http://127.0.0.1:8778/library/page.html"},
        {"../up", "http://127.0.0.1:8778/up"},
        {"?kind=tv_shows", "http://127.0.0.1:8778/library/view?kind=tv_shows"},
        {"#bottom", "http://127.0.0.1:8778/library/view?kind=movies#bottom"},
        {"", "http://127.0.0.1:8778/library/view?kind=movies"},
        {"//other.example/x", "http://other.example/x"},
        {"https://elsewhere.example/", "https://elsewhere.example/"},
        {"mailto:help@example.com", "mailto:help@example.com"},
        {"about:blank", "about:blank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        const auto resolved = resolveUrl(*base, c.reference);
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(resolved->text, c.expected);
        // Compares whole values, so the parts have to agree with the text as well.
        EXPECT_EQ(resolved, parseUrl(c.expected));
    }
}

TEST(UrlTest, ResolvingFailsWithoutAValidResult)
{
    const auto page = parseUrl("http://127.0.0.1:8778/");
    const auto blank = parseUrl("about:blank");
    ASSERT_TRUE(page.has_value());
    ASSERT_TRUE(blank.has_value());
    EXPECT_EQ(resolveUrl(*page, "a b"), std::nullopt);
    // A line break inside a reference makes it invalid; it is not stripped out to give "xy".
    EXPECT_EQ(resolveUrl(*page, "x\r\ny"), std::nullopt);
    EXPECT_EQ(resolveUrl(*page, "http://h:99999/"), std::nullopt);
    EXPECT_EQ(resolveUrl(*page, "//bad<host/"), std::nullopt);
    // The blank page has no place a path could be resolved against; a fragment or an absolute address still works.
    EXPECT_EQ(resolveUrl(*blank, "/help"), std::nullopt);
    EXPECT_EQ(resolveUrl(*blank, "page.html"), std::nullopt);
    // value_or turns a failed resolve into an ordinary mismatch, where dereferencing an empty
    // optional would be undefined behaviour.
    EXPECT_EQ(resolveUrl(*blank, "#x").value_or(Url{}).text, "about:blank#x");
    EXPECT_EQ(resolveUrl(*blank, "http://127.0.0.1:8778/").value_or(Url{}).port, 8778);
}

} // namespace
} // namespace cvii::platform
