/*
 * Feeds markup strings to parsePageDocument and checks what comes back: the scripts that would
 * run, the title, the elements that carry an id and the addresses of frames. Script splitting is a
 * table of cases compared as flat lists of strings, while the other tests look elements up by id
 * or by position. The expectations follow HTML's own reading of a page, so raw text, unclosed tags
 * and character references without a semicolon have cases of their own. The last two tests feed
 * broken, very deep and overlong input, where the parser must still return what it could read.
 */
#include "platform/web/PageDocument.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cvii::platform {
namespace {

// An external script becomes "src=" and its address and loses its inline text, so a single
// comparison covers the order, kind and content of the scripts.
std::vector<std::string> inlineSources(const PageDocument& document)
{
    std::vector<std::string> sources;
    for (const PageScript& script : document.scripts) {
        sources.push_back(script.src ? "src=" + *script.src : script.source);
    }
    return sources;
}

// The pointer leads into document.elements, so the document must outlive it; a temporary document
// would leave it dangling. The first match wins, and nullptr means that no element has the id.
const PageElement* elementById(const PageDocument& document, const std::string& id)
{
    for (const PageElement& element : document.elements) {
        // at() throws for an element without an id, so this lookup relies on the parser listing
        // only elements that have one.
        if (element.attributes.at("id") == id) {
            return &element;
        }
    }
    return nullptr;
}

// The name becomes part of the gtest name, so it must be unique in the table and free of spaces
// and punctuation.
struct ScriptCase {
    const char* name;
    std::string html;
    std::vector<std::string> scripts; // inline sources, or "src=" and the address
};

class ScriptSplitTest : public testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptSplitTest, FindsTheScriptsHtmlWouldRun)
{
    const ScriptCase& c = GetParam();
    EXPECT_EQ(inlineSources(parsePageDocument(c.html)), c.scripts) << c.html;
}

// An end tag counts only when the name stops after "script": "</scripts>" and "</script'" stay in
// the source, while "</ScRiPt >" ends it. A type is trimmed and compared without case, so "
// text/JavaScript " runs; an empty type runs too, but "module" or a type with parameters does not.
// In EndTagInString the first script is cut to `var s = "`, and the stray end tag after alert(1)
// is skipped.
INSTANTIATE_TEST_SUITE_P(
    Markup,
    ScriptSplitTest,
    testing::Values(
        // A "</script>" inside a string literal still ends the element: the rest is page text.
        ScriptCase{
            "EndTagInString",
            R"(<script>var s = "</script>"; alert(1)</script><script>b()</script>)",
            {R"(var s = ")", "b()"}},
        ScriptCase{"UppercaseEndTag", "<SCRIPT>a()</ScRiPt ><script>b()</SCRIPT>", {"a()", "b()"}},
        ScriptCase{"EndTagWithAttributes", R"(<script>a()</script foo=">"><script>b()</script>)", {"a()", "b()"}},
        ScriptCase{
            "NotAnEndTag", "<script>x = '</scripts>'; y = '</script'</script>", {"x = '</scripts>'; y = '</script'"}},
        ScriptCase{"CommentHidesScript", "<!-- <script>hidden()</script> --><script>shown()</script>", {"shown()"}},
        ScriptCase{"BogusCommentEndings", "<!--><script>a()</script><!---><script>b()</script>", {"a()", "b()"}},
        ScriptCase{"CommentEndsAtBangClose", "<!-- x --!><script>a()</script>", {"a()"}},
        ScriptCase{"UnclosedComment", "<script>a()</script><!-- <script>b()</script>", {"a()"}},
        ScriptCase{
            "GreaterThanInQuotedAttribute",
            R"(<div title="a > b" data-x='<script>no()</script>'><script>yes()</script></div>)",
            {"yes()"}},
        ScriptCase{"QuotedTypeWithSpaces", R"(<script type=" text/JavaScript ">a()</script>)", {"a()"}},
        ScriptCase{
            "NonScriptTypes",
            R"(<script type="application/json">{"a":1}</script><script type=module>m()</script>)"
            R"(<script type="text/template"><b></b></script><script type="">e()</script>)",
            {"e()"}},
        ScriptCase{"TypeWithParameters", R"(<script type="text/javascript; charset=utf-8">p()</script>)", {}},
        ScriptCase{
            "LanguageAttribute",
            R"(<script language="vbscript">v</script><script language=JavaScript>j()</script>)",
            {"j()"}},
        ScriptCase{"External", R"(<script src="/a.js?x=1&amp;y=2">ignored()</script>)", {"src=/a.js?x=1&y=2"}},
        ScriptCase{"SourceKeptAsWritten", "<script>if (a &lt; b && c) {}</script>", {"if (a &lt; b && c) {}"}},
        ScriptCase{"UnclosedScript", "<script>a(); // no end", {"a(); // no end"}},
        ScriptCase{"SelfClosingStillOpens", "<script/>a()</script>", {"a()"}},
        // Inside "<!--" a nested "<script>" keeps the first "</script>" from ending the element.
        ScriptCase{
            "DoubleEscaped",
            "<script><!-- document.write('<script>x()</script>'); --></script><script>b()</script>",
            {"<!-- document.write('<script>x()</script>'); -->", "b()"}},
        ScriptCase{"EscapedEndsAtEndTag", "<script><!-- a() </script><script>b()</script>", {"<!-- a() ", "b()"}},
        ScriptCase{
            "ScriptInsideRawText",
            "<style>a{}</style><script>s()</script><textarea><script>t()</script></textarea><noscript><script>n()</script></noscript>",
            {"s()"}},
        ScriptCase{"TemplateContentIsInert", "<template><script>t()</script></template><script>s()</script>", {"s()"}},
        ScriptCase{"ScriptAfterDoctypeAndPI", "<!DOCTYPE html><?xml x?><![CDATA[ x ]]><script>a()</script>", {"a()"}}),
    [](const testing::TestParamInfo<ScriptCase>& param) { return std::string(param.param.name); });

// Tag and attribute names are written in mixed case here but come back in lower case, and values
// are read with double quotes, single quotes or none.
TEST(PageDocumentTest, ReadsTitleElementsAndFrames)
{
    const auto document = parsePageDocument(R"(<!doctype html>
<HTML><Head><TITLE>  Fish &amp;
  Chips &#8212; &#x2014;</TITLE><title>second</title></head>
<BODY>
<BUTTON ID="go" Type=button DISABLED data-A="1" data-a="2">Go &lt;now&gt;</BUTTON>
<p id=para>outer <b id=inner>bold</b> tail</p>
<img id=pic src=a.png><span id="after-img">after</span>
<iframe src="/frame?a=1&amp;b=2"></iframe><iframe></iframe><IFRAME SRC='second'>fallback <b id=no>x</b></IFRAME>
<textarea id=area>a &amp; <b>b</b></textarea>
</body></html>)");
    // White space is trimmed at the ends and each run inside, the line break included, becomes one
    // space. Both references name the same dash, since 8212 is 0x2014, and the second <title>
    // changes nothing.
    EXPECT_EQ(document.title, "Fish & Chips \u2014 \u2014");

    // The six are go, para, inner, pic, after-img and area; the <b id=no> inside the iframe is not
    // among them. The lookups below dereference their results, so a wrong count has to end the
    // test here.
    ASSERT_EQ(document.elements.size(), 6u);
    const PageElement* go = elementById(document, "go");
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->tag, "button");
    EXPECT_EQ(go->text, "Go <now>");
    EXPECT_EQ(go->attributes.at("type"), "button");
    EXPECT_EQ(go->attributes.at("disabled"), "");
    EXPECT_EQ(go->attributes.at("data-a"), "1"); // the first of a repeated name

    EXPECT_EQ(elementById(document, "para")->text, ""); // holds an element
    EXPECT_EQ(elementById(document, "inner")->text, "bold");
    EXPECT_EQ(elementById(document, "pic")->tag, "img");
    EXPECT_EQ(elementById(document, "after-img")->text, "after"); // <img> holds nothing
    EXPECT_EQ(elementById(document, "area")->text, "a & <b>b</b>");
    EXPECT_EQ(elementById(document, "no"), nullptr); // an iframe's content is text

    // The iframe without a src adds no entry, not even an empty one.
    EXPECT_EQ(document.frameSources, (std::vector<std::string>{"/frame?a=1&b=2", "second"}));
}

TEST(PageDocumentTest, DecodesCharacterReferences)
{
    struct Case {
        std::string text;
        std::string decoded;
    };
    // A number that is zero, a surrogate, above 0x10FFFF or too large for an integer gives U+FFFD,
    // and 128 and 0x99 take their windows-1252 meaning. In text a legacy name works without its
    // semicolon, so "&ampx;" gives "&x;"; an unknown name or a reference without digits stays as
    // written.
    const std::vector<Case> cases = {
        {"&amp;&lt;&gt;&quot;&#39;&apos;", "&<>\"''"},
        {"&#x41;&#X42;&#67;&#x1F600;", "ABC\U0001F600"},
        {"&#65&#x42 no semicolon", "AB no semicolon"},
        {"&#0;&#xD800;&#x110000;&#99999999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"&#128;&#x99;", "\u20AC\u2122"},
        {"&amp &lt3 &copy2", "& <3 \u00A92"},
        {"&ampx; &unknown; &; & &# &#x;", "&x; &unknown; &; & &# &#x;"},
        {"&nbsp;&hellip;&mdash;", "\u00A0\u2026\u2014"},
    };
    for (const Case& c : cases) {
        const auto document = parsePageDocument("<span id=t>" + c.text + "</span><a id=attr title=\"" + c.text + "\">");
        // The second element carries the same text in a quoted attribute. Were "&quot;" decoded
        // before the tag is split, it would end the value early.
        ASSERT_EQ(document.elements.size(), 2u) << c.text;
        EXPECT_EQ(document.elements[0].text, c.decoded) << c.text;
    }
    // In an attribute a legacy name followed by "=" or a letter stays as written, as in a query string.
    const auto document = parsePageDocument(R"(<a id=q href="?a=1&copy=2&ampx=3&amp=4&lt;">)");
    EXPECT_EQ(document.elements.at(0).attributes.at("href"), "?a=1&copy=2&ampx=3&amp=4<");
}

TEST(PageDocumentTest, AttributesInAllForms)
{
    const auto document =
        parsePageDocument("<div id=a x = \"1 2\" y='3\"4' z=5/ w=a&gt;b empty= / flag/><div id=\"b\"/>inside</div>");
    // Neither <div> is closed by a "/", so the second one lies inside the first, and both are
    // listed.
    ASSERT_EQ(document.elements.size(), 2u);
    const auto& attributes = document.elements[0].attributes;
    EXPECT_EQ(attributes.at("x"), "1 2");
    EXPECT_EQ(attributes.at("y"), "3\"4");
    EXPECT_EQ(attributes.at("z"), "5/");
    EXPECT_EQ(attributes.at("w"), "a>b");
    EXPECT_EQ(attributes.at("empty"), "/"); // an unquoted value takes the "/"
    EXPECT_TRUE(attributes.contains("flag"));
    EXPECT_EQ(document.elements[1].text, "inside"); // "/>" does not close a <div>
}

TEST(PageDocumentTest, BrokenMarkupGivesWhatCouldBeRead)
{
    // The page with a NUL is given its length, 14 bytes, because a plain literal would end at the
    // NUL.
    const std::vector<std::string> pages = {
        "",
        "<",
        "</",
        "<div id=",
        "<div id='open",
        "<div id=a><span id=b>text",
        "</p></div><p id=x>a</b>b",
        "a < b && c > d <3 <!",
        "<title>unterminated",
        std::string("<p id=n>\0x</p>", 14),
        "<script>",
        "<scr\xff\xfe ipt>",
    };
    // The results are dropped on purpose: here a page passes if parsing returns at all.
    for (const std::string& page : pages) {
        (void)parsePageDocument(page);
    }
    // Elements still open at the end of the page keep the text read so far. An end tag that
    // matches nothing is skipped without splitting the text, so "a</b>b" reads as "ab", and a tag
    // cut off inside its quoted id still counts as an element.
    EXPECT_EQ(parsePageDocument("<div id=a><span id=b>text").elements.at(1).text, "text");
    EXPECT_EQ(parsePageDocument("</p></div><p id=x>a</b>b").elements.at(0).text, "ab");
    EXPECT_EQ(parsePageDocument("<title>unterminated").title, "unterminated");
    EXPECT_EQ(parsePageDocument("<div id='open").elements.size(), 1u);
}

TEST(PageDocumentTest, DeepNestingAndLongPagesStayBounded)
{
    // A parser that recursed once per open element would need 20000 nested calls for this page.
    std::string deep;
    for (int i = 0; i < 20000; ++i) {
        deep += "<div>";
    }
    deep += "<span id=leaf>leaf</span><script>deep()</script>";
    for (int i = 0; i < 20000; ++i) {
        deep += "</div>";
    }
    const auto document = parsePageDocument(deep);
    // The <div>s have no id, so the leaf is the only element listed.
    ASSERT_EQ(document.elements.size(), 1u);
    EXPECT_EQ(inlineSources(document), std::vector<std::string>{"deep()"});

    // What lies beyond the page limit is not read.
    std::string big(kMaxPageBytes - 9, ' ');
    // "<b id=a>x" is 9 bytes long, so after kMaxPageBytes - 9 spaces the limit falls right behind
    // the "x". The first element is complete enough to be listed, and the second lies wholly past
    // the limit.
    big += "<b id=a>x</b><b id=beyond>y</b>";
    const auto cut = parsePageDocument(big);
    ASSERT_EQ(cut.elements.size(), 1u);
    EXPECT_EQ(cut.elements[0].attributes.at("id"), "a");
}

} // namespace
} // namespace cvii::platform
