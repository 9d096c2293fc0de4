/*
 * Runs JavaScript in a ScriptContext and checks both ways out of it: the value or error that
 * evaluate returns, and the messages and navigations that reach the host. LoadedPage parses the
 * markup, builds a context over the result and runs the page's scripts in order; the tests then
 * evaluate more source in the same context, so globals and listeners carry over from one call to
 * the next. RecordingHost keeps what arrives, at once or through a queue that the test runs by
 * hand. A host is declared before its pages, because the context calls back into it for as long as
 * it lives. The death tests at the end use a host that destroys the context in the middle of a
 * call.
 */
#include "platform/web/ScriptContext.h"

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/Log.h"
#include "tests/support/engine/EngineStandIn.h"

namespace cvii::platform {
namespace {

using test::EngineStandIn;

// Records what the page reaches outside; with queueing on it defers the work as a web view does.
class RecordingHost final : public ScriptHost {
public:
    // Messages are kept in the order of arrival, as pairs of handler name and body. With queueing
    // on, nothing shows in messages until runQueue has run.
    void postMessage(const std::string& handlerName, Json body) override
    {
        if (queueing) {
            // The task owns copies of the name and the body, so it can run after the context that
            // sent them is gone. It still points at this host, which must not be moved or
            // destroyed while tasks wait.
            queue.emplace_back(
                [this, handlerName, body = std::move(body)] { messages.emplace_back(handlerName, body); });
            return;
        }
        messages.emplace_back(handlerName, std::move(body));
    }
    // Navigations are recorded at once, even with queueing on.
    void navigate(const std::string& url) override { navigations.push_back(url); }

    void runQueue()
    {
        // The queue is emptied before the first task runs, so a task that posts again adds to a
        // fresh vector instead of growing the one being walked. With queueing still on, such a
        // message waits for the next runQueue. The clear() is needed because a moved-from vector
        // has no guaranteed content.
        auto work = std::move(queue);
        queue.clear();
        for (auto& task : work) {
            task();
        }
    }

    bool queueing = false;
    std::vector<std::function<void()>> queue;
    std::vector<std::pair<std::string, Json>> messages;
    std::vector<std::string> navigations;
};

// Port, path, query and fragment are all present, so the location test has something to find in
// each part.
constexpr const char* kPageUrl = "http://127.0.0.1:8778/library?kind=movies#top";

// A page's context with its scripts run one by one, as the web view runs them.
struct LoadedPage {
    // The handlers are the names the page may post to; most tests need just the default one. The
    // document is a member declared ahead of the context, so it is ready when the context is built
    // from it and is destroyed after it.
    LoadedPage(RecordingHost& host, const std::string& html, std::vector<std::string> handlers = {"corvane"})
        : document(parsePageDocument(html))
        , context(std::make_unique<ScriptContext>(host, kPageUrl, document, std::move(handlers)))
    {
        // A failed script does not end the loop: its error is stored at the script's own index and
        // the next script runs. Only the inline source is evaluated; a src address is not fetched.
        for (const PageScript& script : document.scripts) {
            results.push_back(context->evaluate(script.source, kPageUrl));
        }
    }

    // The value of `source`, which must not fail.
    Json value(const std::string& source)
    {
        // Each call is a script of its own in the page's global scope, so a top-level const or let
        // declared here stays visible to later calls, and declaring the same name again would be
        // an error.
        auto result = context->evaluate(source);
        if (!result) {
            ADD_FAILURE() << source << ": " << result.error().message;
            // The marker lets the caller's comparison go on after the recorded failure, instead of
            // reading a value that does not exist.
            return Json("<failed>");
        }
        // An undefined result has no Json, so it becomes a marker string; otherwise it could be
        // mistaken for null, which is a Json value.
        return result->value_or(Json("<undefined>"));
    }

    PageDocument document;
    std::unique_ptr<ScriptContext> context;
    std::vector<Result<std::optional<Json>>> results;
};

// Follows messages from the page to the host, then calls the page's functions and fires its window
// events as the application does. The page notes each call in its "calls" array, which the last
// expression of the long script returns for comparison.
TEST(ScriptContextTest, RunsTheDashboardPage)
{
    RecordingHost host;
    const std::vector<Json> messages = {
        EngineStandIn::readyMessage(),
        Json{{"action", "toggleTray"}, {"state", Json{{"visible", true}, {"items", Json::array({1, "two", nullptr})}}}},
    };
    LoadedPage page(host, EngineStandIn::dashboardPage(messages));
    ASSERT_EQ(page.results.size(), 1u);
    ASSERT_TRUE(page.results[0]) << page.results[0].error().message;

    // The two messages were posted while the page's own script ran, so they are here before the
    // test evaluates anything. The assertion guards the indexing below.
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[0], std::make_pair(std::string("corvane"), messages[0]));
    EXPECT_EQ(host.messages[1], std::make_pair(std::string("corvane"), messages[1]));
    // The page's own list must match what the host received, which shows that nothing was lost or
    // changed on the way.
    EXPECT_EQ(page.value("posted"), Json(messages));
    EXPECT_EQ(page.value("document.title"), "Corvane II");

    // The page functions the application calls, the click and the window events.
    EXPECT_EQ(
        page.value(
            R"(openCorvanePanel('movies', 'grid'); openCorvanePanel('tv_shows'); openSetupGuide(); jumpTo('recent');
openCVIIWishlist(); checkAppUpdates(); update(); updateTrayControl({visible: false, count: 2});
CVIIHelpNavigation.open('barcode');
document.getElementById('library-assistant-open').click();
window.dispatchEvent(new CustomEvent('cvii-barcode-scanned', {detail: {code: '0012345678905', source: 'digits'}}));
window.dispatchEvent(new CustomEvent('cvii-update-installer', {detail: {message: 'Update ready \u2014 restart', busy: false}}));
window.dispatchEvent(new Event('cvii-pointer-exit'));
calls)"),
        Json::array(
            {"movies:grid",
             "tv_shows:",
             "setup",
             "recent",
             "wishlist",
             "check-updates",
             "update",
             R"(tray:{"visible":false,"count":2})",
             "help:barcode",
             "library-assistant",
             R"(cvii-barcode-scanned:{"code":"0012345678905","source":"digits"})",
             "cvii-update-installer:{\"message\":\"Update ready \u2014 restart\",\"busy\":false}",
             "cvii-pointer-exit"}));

    // postToCorvane from a later script posts as well.
    EXPECT_EQ(page.value("postToCorvane({action: 'scanBarcode'}); posted.length"), 3);
    // Two messages came from loading the page, and this one makes three.
    ASSERT_EQ(host.messages.size(), 3u);
    EXPECT_EQ(host.messages[2].second, (Json{{"action", "scanBarcode"}}));
}

// One host serves all three pages, so the check at the end that it received no message covers
// every call made in between.
TEST(ScriptContextTest, RunsTheLibraryAndHelpPages)
{
    RecordingHost host;
    LoadedPage library(host, EngineStandIn::libraryPage("movies"));
    ASSERT_TRUE(library.results.at(0)) << library.results[0].error().message;
    EXPECT_EQ(library.value("document.title"), "Library: movies");
    // Read before the click as well as after it: "false" here and "true" below show that the click
    // changed the attribute, not that it started out set.
    EXPECT_EQ(library.value("document.getElementById('view-gallery').getAttribute('aria-pressed')"), "false");
    EXPECT_EQ(
        library.value(R"(document.getElementById('view-gallery').click();
document.getElementById('library-refresh').click();
CVIIPlayback.openSession('s-7');
window.dispatchEvent(new CustomEvent('cvii-playback-history-import', {detail: {count: 3}}));
calls)"),
        Json::array({"gallery", "refresh", "playback:s-7", R"(cvii-playback-history-import:{"count":3})"}));
    EXPECT_EQ(library.value("document.getElementById('view-gallery').getAttribute('aria-pressed')"), "true");

    LoadedPage help(host, EngineStandIn::helpPage());
    EXPECT_EQ(help.value("CVIIHelpNavigation.open('scan'); helpCalls"), Json::array({"scan"}));

    // The self-test fixture, with no handler at all.
    LoadedPage fixture(
        host,
        "<script>window.helpCalls=[];window.CVIIHelpNavigation={open:function(f){helpCalls.push(f)}}</script>",
        {});
    // With an empty handler list the context must still run scripts and keep state between them;
    // the two calls land in one array.
    EXPECT_EQ(
        fixture.value("CVIIHelpNavigation.open('a'); CVIIHelpNavigation.open('b'); helpCalls"),
        Json::array({"a", "b"}));
    EXPECT_TRUE(host.messages.empty());
}

// First a page without handlers, then one with a repeated name, to pin exactly which objects the
// page can find under window.webkit.
TEST(ScriptContextTest, OnlyRegisteredHandlersExist)
{
    RecordingHost host;
    LoadedPage unregistered(host, EngineStandIn::dashboardPage({EngineStandIn::readyMessage()}), {});
    ASSERT_TRUE(unregistered.results.at(0)) << unregistered.results[0].error().message;
    EXPECT_TRUE(host.messages.empty()); // the page's optional chain found no handler
    // The page noted the message in its own list although there was no handler to take it, so its
    // script went on past the failed lookup without throwing.
    EXPECT_EQ(unregistered.value("posted"), Json::array({EngineStandIn::readyMessage()}));
    EXPECT_EQ(unregistered.value("window.webkit?.messageHandlers?.corvane === undefined"), true);

    LoadedPage page(host, "", {"corvane", "second", "corvane"});
    // The repeated "corvane" gives one key, and the keys keep the order in which the names were
    // first given.
    EXPECT_EQ(page.value("Object.keys(window.webkit.messageHandlers)"), Json::array({"corvane", "second"}));
    EXPECT_EQ(page.value("window.webkit?.messageHandlers?.other === undefined"), true);
    // A plain object would answer true through Object.prototype. The false shows that inherited
    // names cannot pass for handlers.
    EXPECT_EQ(page.value("'toString' in window.webkit.messageHandlers"), false);
    page.value("window.webkit.messageHandlers.second.postMessage('to second')");
    ASSERT_EQ(host.messages.size(), 1u);
    // The message carries the name of the handler it was posted to, which is how a host with
    // several handlers tells them apart.
    EXPECT_EQ(host.messages[0], std::make_pair(std::string("second"), Json("to second")));

    // The native side is out of the page's reach: nothing but the shim's globals was added.
    EXPECT_EQ(
        page.value("Object.getOwnPropertyNames(globalThis).filter((n) => /native|post|setup/i.test(n))"),
        Json::array());
}

TEST(ScriptContextTest, PostMessageDeliversExactJson)
{
    struct Case {
        const char* body;
        Json expected;
    };
    // The bodies follow the rules of JSON.stringify: in an object a member that is undefined or a
    // function is left out, while in an array it becomes null to keep the positions, as do NaN and
    // Infinity. Objects with toJSON, dates among them, are replaced by its result.
    // 9007199254740991 is 2^53 - 1, the largest integer a JavaScript number holds without doubt,
    // and must arrive as an integer. One string uses escapes that the engine decodes, another the
    // UTF-8 bytes themselves.
    const std::vector<Case> cases = {
        {"{action: 'x', nested: {deep: {deeper: [1, [2, [3]]]}}, empty: {}, none: []}",
         Json{
             {"action", "x"},
             {"nested", {{"deep", {{"deeper", Json::array({1, Json::array({2, Json::array({3})})})}}}}},
             {"empty", Json::object()},
             {"none", Json::array()}}},
        {"[1, 'two', true, null, 2.5, -7]", Json::array({1, "two", true, nullptr, 2.5, -7})},
        {"'caf\\u00e9 \\u{1F600} \\u2028 \"quoted\" \\\\ \\n'", Json("caf\u00e9 \U0001F600 \u2028 \"quoted\" \\ \n")},
        {"'\u00e9\u4e2d'", Json("\u00e9\u4e2d")},
        {"{b: 1, a: 2, skipped: undefined, fn() {}}", Json{{"a", 2}, {"b", 1}}},
        {"[undefined, () => 1, NaN, Infinity]", Json::array({nullptr, nullptr, nullptr, nullptr})},
        {"9007199254740991", Json(9007199254740991)},
        {"1e21", Json(1e21)},
        {"null", Json(nullptr)},
        {"false", Json(false)},
        {"new Date(0)", Json("1970-01-01T00:00:00.000Z")},
        {"{toJSON() { return {made: 'by toJSON'}; }}", Json{{"made", "by toJSON"}}},
    };
    for (const Case& c : cases) {
        // A fresh host and page for each case keep the expected count at one and stop a failed
        // case from spoiling the next.
        RecordingHost host;
        LoadedPage page(host, "");
        const auto result =
            page.context->evaluate(std::string("window.webkit.messageHandlers.corvane.postMessage(") + c.body + ")");
        // evaluate can succeed with nothing to return, so success is checked apart from the value.
        ASSERT_TRUE(result) << c.body << ": " << result.error().message;
        EXPECT_FALSE(result->has_value()) << c.body; // postMessage answers undefined
        ASSERT_EQ(host.messages.size(), 1u) << c.body;
        EXPECT_EQ(host.messages[0].first, "corvane");
        EXPECT_EQ(host.messages[0].second, c.expected) << c.body;
    }
}

TEST(ScriptContextTest, PostMessageRefusesWhatJsonCannotHold)
{
    // The empty body makes a call without arguments. The self-reference, the BigInt and the
    // throwing toJSON fail while the body is turned into JSON; undefined, functions and symbols
    // have no JSON form at all. The last body is valid JSON but nests 200 arrays, so depth alone
    // is enough for a refusal.
    const std::vector<std::string> bodies = {
        "undefined",
        "",
        "function () {}",
        "() => 1",
        "Symbol('s')",
        "(() => { const a = {}; a.self = a; return a; })()",
        "{big: 10n}",
        "{toJSON() { throw new RangeError('no'); }}",
        "'lone \\ud800 surrogate'",
        "JSON.parse('['.repeat(200) + ']'.repeat(200))",
    };
    for (const std::string& body : bodies) {
        RecordingHost host;
        LoadedPage page(host, "");
        // The try statement's last value is the answer: "sent" if the call returned, otherwise the
        // kind of exception. Even the RangeError thrown by the page's toJSON must surface as a
        // TypeError, so a page has one kind of error to catch.
        EXPECT_EQ(
            page.value(
                "try { window.webkit.messageHandlers.corvane.postMessage(" + body +
                "); 'sent' } catch (e) { e instanceof TypeError ? 'TypeError' : 'other: ' + e }"),
            "TypeError")
            << body;
        // A refusal must come before the host is called; a message that was both delivered and
        // reported as failed would mislead the page.
        EXPECT_TRUE(host.messages.empty()) << body;
    }
}

TEST(ScriptContextTest, EvaluateResultsAndErrors)
{
    // An errorCode of 0 marks a case that succeeds, and value is then compared, with nullopt
    // standing for undefined. Otherwise value is ignored, and an empty message means that the text
    // is not checked.
    struct Case {
        const char* source;
        std::optional<Json> value; // when it succeeds
        int errorCode = 0; // otherwise
        const char* message = "";
    };
    // The order of the rows matters, since all run in one page: "declared * 2" gives 10 only after
    // "var declared = 5", and "lexical + 1" gives 4 only after the let. A declaration by itself
    // yields undefined, so its row expects no value. A function, symbol, BigInt or cyclic array is
    // a valid result for the script but cannot be handed out as Json, which has its own error
    // code. Thrown values are reported by their text, with a fixed sentence where reading that
    // text fails.
    const std::vector<Case> cases = {
        {"1 + 1", Json(2)},
        {"1.5", Json(1.5)},
        {"'caf\u00e9 \U0001F600'", Json("caf\u00e9 \U0001F600")},
        {"true", Json(true)},
        {"null", Json(nullptr)},
        {"undefined", std::nullopt},
        {"var declared = 5", std::nullopt},
        {"declared * 2", Json(10)},
        {"let lexical = 3; lexical", Json(3)},
        {"lexical + 1", Json(4)}, // a later script sees the first one's top-level let
        {"({a: [1, {b: null}], s: 'x'})", Json{{"a", Json::array({1, Json{{"b", nullptr}}})}, {"s", "x"}}},
        {"[1, 'a', false, {}]", Json::array({1, "a", false, Json::object()})},
        {"(function f() {})", std::nullopt, kScriptErrorUnsupportedResult},
        {"() => 1", std::nullopt, kScriptErrorUnsupportedResult},
        {"Symbol('s')", std::nullopt, kScriptErrorUnsupportedResult},
        {"10n", std::nullopt, kScriptErrorUnsupportedResult},
        {"(() => { const a = []; a.push(a); return a; })()", std::nullopt, kScriptErrorUnsupportedResult},
        {"throw new Error('boom')", std::nullopt, kScriptErrorException, "Error: boom"},
        {"throw 'plain text'", std::nullopt, kScriptErrorException, "plain text"},
        {"missingFunction()",
         std::nullopt,
         kScriptErrorException,
         "ReferenceError: Can't find variable: missingFunction"},
        {"throw {toString() { throw 1; }}",
         std::nullopt,
         kScriptErrorException,
         "an exception whose text cannot be read"},
        {"throw Symbol('s')", std::nullopt, kScriptErrorException, "an exception whose text cannot be read"},
        {"throw 42", std::nullopt, kScriptErrorException, "42"},
        {"throw 'lone \\ud800 surrogate'", std::nullopt, kScriptErrorException, "lone \uFFFD surrogate"},
        // The engine keeps neither as a value of its own.
        {"throw null", std::nullopt, kScriptErrorException, "null or undefined"},
        {"throw undefined", std::nullopt, kScriptErrorException, "null or undefined"},
    };
    RecordingHost host;
    LoadedPage page(host, "");
    for (const Case& c : cases) {
        // The page is shared on purpose, so each row also shows that the context still works after
        // the errors of the rows before it.
        const auto result = page.context->evaluate(c.source);
        if (c.errorCode == 0) {
            ASSERT_TRUE(result) << c.source << ": " << result.error().message;
            // Compares the optional itself, which keeps undefined (no value) apart from null (a
            // Json that holds null).
            EXPECT_EQ(*result, c.value) << c.source;
        } else {
            ASSERT_FALSE(result) << c.source;
            EXPECT_EQ(result.error().domain, kScriptErrorDomain);
            EXPECT_EQ(result.error().code, c.errorCode) << c.source;
            if (*c.message != '\0') {
                EXPECT_EQ(result.error().message, c.message) << c.source;
            }
        }
    }
    // A script that cannot be parsed reports the same code as one that throws, although none of it
    // ran. Only the start of the message is checked, which leaves the rest of the wording to the
    // engine.
    const auto syntax = page.context->evaluate("if (", "https://example.test/page.js");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().code, kScriptErrorException);
    EXPECT_TRUE(syntax.error().message.starts_with("SyntaxError:")) << syntax.error().message;

    // Bytes that are not UTF-8 read as U+FFFD instead of failing.
    EXPECT_EQ(
        page.value("'a\xff\xfe"
                   "b'"),
        "a\uFFFD\uFFFDb");
    // The source is 12 bytes with its quotes, and the length must be given because a plain literal
    // would end at the NUL. Inside the quotes are 3 + 1 + 6 = 10 characters, so the NUL neither
    // ends the script nor drops out of the string.
    EXPECT_EQ(page.value(std::string("'nul\0inside'", 12) + ".length"), 10);
}

// The second script fails halfway, after it has already changed the shared array.
TEST(ScriptContextTest, AThrowingScriptDoesNotStopTheNextOnes)
{
    RecordingHost host;
    LoadedPage page(
        host,
        "<script>var order = ['first'];</script><script>order.push('second'); undefinedCall();</script>"
        "<script>order.push('third'); window.webkit.messageHandlers.corvane.postMessage(order)</script>");
    ASSERT_EQ(page.results.size(), 3u);
    EXPECT_TRUE(page.results[0]);
    // results has one entry per script, so index 1 is the script that calls the undefined
    // function, and its neighbours must both have succeeded.
    ASSERT_FALSE(page.results[1]);
    EXPECT_EQ(page.results[1].error().code, kScriptErrorException);
    EXPECT_TRUE(page.results[2]);
    ASSERT_EQ(host.messages.size(), 1u);
    // "second" is in the list because the push before the exception is not undone.
    EXPECT_EQ(host.messages[0].second, Json::array({"first", "second", "third"}));
}

TEST(ScriptContextTest, EventsReachListenersWithTheirDetails)
{
    RecordingHost host;
    LoadedPage page(
        host,
        R"HTML(<button id="go" onclick="log.push('attribute:' + event.type + ':' + this.id)">Go</button>
<script>
var log = [];
log.push('state:' + document.readyState);
document.addEventListener('DOMContentLoaded', (e) => log.push('document:' + e.type + ':' + e.isTrusted + ':' + document.readyState));
window.addEventListener('DOMContentLoaded', () => log.push('window:DOMContentLoaded'));
window.addEventListener('load', () => { throw new Error('a listener fails'); });
window.addEventListener('load', () => log.push('load:' + document.readyState));
window.onload = () => log.push('onload');
</script>)HTML");
    // The order is that of a loading page: scripts first, then DOMContentLoaded, then load. The
    // page reads document.readyState at each step, as "loading", "interactive" and "complete", so
    // swapping these two calls would change the log. The document's event also bubbles, which is
    // how the listener on the window hears it.
    page.context->dispatchDocumentEvent("DOMContentLoaded");
    page.context->dispatchWindowEvent("load");
    // The load listener that throws leaves no entry, and the listener after it and window.onload
    // still run.
    EXPECT_EQ(
        page.value("log"),
        Json::array(
            {"state:loading",
             "document:DOMContentLoaded:true:interactive",
             "window:DOMContentLoaded",
             "load:complete",
             "onload"}));

    // Details, defaults, preventDefault and the answer of dispatchEvent.
    EXPECT_EQ(
        page.value(R"(const seen = [];
window.addEventListener('custom', (e) => seen.push([e.detail, e.bubbles, e.cancelable, e.target === window]));
window.addEventListener('cancel-me', (e) => e.preventDefault());
[window.dispatchEvent(new CustomEvent('custom', {detail: {n: [1, 2]}})),
 window.dispatchEvent(new CustomEvent('custom')),
 window.dispatchEvent(new Event('custom')),
 window.dispatchEvent(new Event('cancel-me', {cancelable: true})),
 window.dispatchEvent(new Event('cancel-me')),
 seen])"),
        Json::parse(R"([true, true, true, false, true,
            [[{"n": [1, 2]}, false, false, true], [null, false, false, true], [null, false, false, true]]])"));
    // Setting the length to 0 empties the same array that the page's listeners write to. The
    // onclick attribute runs with "event" in scope and with the button as "this".
    EXPECT_EQ(
        page.value("log.length = 0; document.getElementById('go').click(); log"), Json::array({"attribute:click:go"}));
    // A plain Event has no detail at all, whereas a CustomEvent made without one answers null.
    EXPECT_EQ(page.value("new Event('x').detail === undefined && new CustomEvent('x').detail === null"), true);
    // The type argument is required, and leaving it out throws instead of making an event named
    // "undefined".
    EXPECT_EQ(page.value("try { new Event(); 'made' } catch (e) { e.constructor.name }"), "TypeError");
}

// Traces one click along its whole path, from the window's capture listener through the button and
// the document back to the window, and then repeats it to see which listeners remain.
TEST(ScriptContextTest, ClicksBubbleThroughDocumentToWindow)
{
    RecordingHost host;
    LoadedPage page(
        host, R"(<div id="outer"><button id="b" class="big" data-kind="x">Press &amp; hold</button></div>)");
    // The first click gives five entries and the second four, because the listener added with once
    // is gone by then. "removed" never shows, since that listener was taken off before the first
    // click. Phase 3 is the bubbling phase, and the target stays the button all the way up. A
    // click made by click() counts as trusted here.
    EXPECT_EQ(
        page.value(R"(const b = document.getElementById('b');
const order = [];
window.addEventListener('click', () => order.push('window:capture'), true);
document.addEventListener('click', (e) => order.push('document:' + e.eventPhase + ':' + (e.target === b)));
window.addEventListener('click', (e) => order.push('window:' + e.eventPhase + ':' + e.bubbles));
const once = () => order.push('once');
b.addEventListener('click', once, {once: true});
b.addEventListener('click', (e) => order.push('button:' + (e.currentTarget === b) + ':' + e.isTrusted));
const removed = () => order.push('removed');
b.addEventListener('click', removed);
b.removeEventListener('click', removed);
b.click();
b.click();
order)"),
        Json::array(
            {"window:capture",
             "once",
             "button:true:true",
             "document:3:true",
             "window:3:true",
             "window:capture",
             "button:true:true",
             "document:3:true",
             "window:3:true"}));
}

TEST(ScriptContextTest, ElementsFromThePage)
{
    RecordingHost host;
    LoadedPage page(
        host, R"(<div id="outer"><button id="b" class="big" data-kind="x">Press &amp; hold</button></div>)");
    // An attribute is found whatever the case of the name asked for, and a missing one gives null.
    // The same element object comes back for each lookup, which is what makes === hold.
    // querySelector answers "#b" but gives null for ".big", although the button has that class,
    // and the outer <div> has an empty textContent because it holds an element.
    EXPECT_EQ(
        page.value(R"(const b = document.getElementById('b');
[b.id, b.tagName, b.textContent, b.getAttribute('DATA-KIND'), b.getAttribute('missing'), b.hasAttribute('class'),
 document.querySelector('#b') === b, document.querySelector('.big'), document.getElementById('nope'),
 document.getElementById('outer').textContent, b instanceof HTMLElement])"),
        Json::array({"b", "BUTTON", "Press & hold", "x", nullptr, true, true, nullptr, nullptr, "", true}));
    // "b" is still the const from the script before. Attribute names are stored in lower case and
    // values as strings, so setting 'Aria-Pressed' to true reads back as "true" under
    // 'aria-pressed'.
    EXPECT_EQ(
        page.value(R"(b.setAttribute('Aria-Pressed', true); b.textContent = 'Done'; b.removeAttribute('class');
[b.getAttribute('aria-pressed'), b.textContent, b.hasAttribute('class')])"),
        Json::array({"true", "Done", false}));
    // Stopping propagation at the element keeps the click from the document.
    EXPECT_EQ(
        page.value(R"(const hits = [];
document.addEventListener('click', () => hits.push('document'));
b.addEventListener('click', (e) => { e.stopPropagation(); hits.push('button'); });
b.click();
hits)"),
        Json::array({"button"}));
}

TEST(ScriptContextTest, FieldsTakeAValueAndAnnounceIt)
{
    RecordingHost host;
    LoadedPage page(
        host,
        R"HTML(<input id="dest" value="/old"><textarea id="notes">a &amp; b</textarea><span id="s">t</span>
<script>
var inputs = [];
document.addEventListener('input', (e) => inputs.push(e.target.id + '=' + e.target.value));
</script>)HTML");
    // The starting value of an input is its value attribute and that of a textarea its decoded
    // text; another element answers an empty string.
    EXPECT_EQ(
        page.value("[document.getElementById('dest').value, document.getElementById('notes').value, "
                   "document.getElementById('s').value]"),
        Json::array({"/old", "a & b", ""}));
    // What the folder chooser runs once a folder was chosen.
    page.value("(()=>{const value=[\"dest\",\"/Volumes/Media \u00e9\"];const field=document.getElementById(value[0]);"
               "if(field){field.value=value[1];field.dispatchEvent(new Event('input',{bubbles:true}))}})()");
    // The listener sits on the document, so the event reaches it only because it was made with
    // bubbles set. The field was given its value before the event, so the listener already reads
    // the new one, with its non-ASCII character intact.
    EXPECT_EQ(page.value("inputs"), Json::array({"dest=/Volumes/Media \u00e9"}));
    // Setting the value property leaves the attribute as it was in the markup.
    EXPECT_EQ(page.value("document.getElementById('dest').getAttribute('value')"), "/old");
}

TEST(ScriptContextTest, GlobalsOfTheWindow)
{
    RecordingHost host;
    // The spaces in the title are there to show that document.title gives the tidied "A page", not
    // the raw text.
    LoadedPage page(host, "<title> A  page </title>");
    EXPECT_EQ(
        page.value(
            R"([window === globalThis, window.window === window, self === window, document.defaultView === window,
 typeof console.log('x'), typeof console.warn, typeof console.error, document.title, document.URL])"),
        Json::array({true, true, true, true, "undefined", "function", "function", "A page", kPageUrl}));
    // Properties of the window and global variables are one and the same, in both directions.
    EXPECT_EQ(page.value("window.foo = 1; var bar = 2; [globalThis.foo, window.bar]"), Json::array({1, 2}));
}

TEST(ScriptContextTest, LocationReadsTheAddressAndNavigatesThroughTheHost)
{
    RecordingHost host;
    LoadedPage page(host, "");
    // protocol keeps its colon, search its "?" and hash its "#", while port is a string.
    EXPECT_EQ(
        page.value("[location.href, location.protocol, location.host, location.hostname, location.port, "
                   "location.pathname, location.search, location.hash, location.origin, String(location)]"),
        Json::array(
            {kPageUrl,
             "http:",
             "127.0.0.1:8778",
             "127.0.0.1",
             "8778",
             "/library",
             "?kind=movies",
             "#top",
             "http://127.0.0.1:8778",
             kPageUrl}));
    // Reading the location must not count as going anywhere.
    EXPECT_TRUE(host.navigations.empty());
    page.value("location.assign('/help'); location.replace('?kind=tv_shows'); location.href = 'https://x.test/a b';"
               "window.location = '#frag'; document.location = '../up'; location.reload()");
    // The host receives each address as the page wrote it: "../up" and "?kind=tv_shows" are not
    // resolved here, and the space in "/a b" is not encoded. Assigning to location, to
    // location.href or to document.location all count as navigation. reload() still sends the
    // page's own address, because the requests before it did not change location.
    EXPECT_EQ(
        host.navigations,
        (std::vector<std::string>{"/help", "?kind=tv_shows", "https://x.test/a b", "#frag", "../up", kPageUrl}));
    // A lone surrogate arrives as U+FFFD, a NUL character as itself.
    host.navigations.clear();
    page.value("location.assign('/a\\ud800b'); location.assign('/c\\0d')");
    EXPECT_EQ(host.navigations, (std::vector<std::string>{"/a\uFFFDb", std::string("/c\0d", 4)}));

    struct Case {
        std::string url;
        Json parts; // host, hostname, port, pathname, search, hash
    };
    // User name and password are left out, the host is put in lower case, and 443 vanishes as the
    // default port of https. A bare "?" or "#" gives an empty string, a missing path gives "/",
    // and an IPv6 host keeps its brackets. An address without a host, such as about:blank, has its
    // rest as the pathname.
    const std::vector<Case> cases = {
        {"https://user:pw@Example.TEST:443/a/b?#", Json::array({"example.test", "example.test", "", "/a/b", "", ""})},
        {"http://[::1]:8080", Json::array({"[::1]:8080", "[::1]", "8080", "/", "", ""})},
        {"about:blank", Json::array({"", "", "", "blank", "", ""})},
    };
    for (const Case& c : cases) {
        // Built without LoadedPage, whose address is fixed; an empty document will do, as only the
        // location is read.
        const PageDocument empty;
        ScriptContext context(host, c.url, empty, {});
        auto result = context.evaluate(
            "[location.host, location.hostname, location.port, location.pathname, location.search, location.hash]");
        ASSERT_TRUE(result && result->has_value()) << c.url;
        // The first star opens the Result and the second the optional inside it; the assertion
        // above has checked both.
        EXPECT_EQ(**result, c.parts) << c.url;
    }
}

// The page overwrites built-in functions that code turning values into text or JSON would normally
// call. Posting, reading errors and returning results must therefore not look these up through the
// page's globals at the time of the call.
TEST(ScriptContextTest, APageThatReplacesBuiltInsStillPostsAndReportsErrors)
{
    RecordingHost host;
    LoadedPage page(
        host,
        "<script>String.prototype.toWellFormed = null; String = null; Reflect.apply = null; JSON.stringify = null;"
        "Object.prototype.toString = null;</script>");
    // The replacing script has to succeed first, otherwise the checks below would run against
    // untouched built-ins and prove nothing.
    ASSERT_TRUE(page.results.at(0)) << page.results[0].error().message;
    page.value("window.webkit.messageHandlers.corvane.postMessage({still: 'delivered'})");
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].second, (Json{{"still", "delivered"}}));
    const auto thrown = page.context->evaluate("throw new Error('still readable')");
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message, "Error: still readable");
    // An array with an object inside makes the conversion of results handle both kinds after the
    // replacement.
    EXPECT_EQ(page.value("[1, {a: 'b'}]"), Json::array({1, Json{{"a", "b"}}}));
}

TEST(ScriptContextTest, DestroyedContextLeavesQueuedWorkAlone)
{
    RecordingHost host;
    // Must be set before the page is built, because the dashboard posts its ready message while
    // its script runs.
    host.queueing = true;
    auto page = std::make_unique<LoadedPage>(host, EngineStandIn::dashboardPage({EngineStandIn::readyMessage()}));
    page->value("window.keep = window.webkit.messageHandlers.corvane; keep.postMessage({last: true})");
    page->context->dispatchWindowEvent("load");
    // One message from loading and one from the call above; the load event adds none.
    ASSERT_EQ(host.queue.size(), 2u);
    // Ends the context while two tasks are still waiting. They hold their bodies as Json and
    // nothing that belongs to the page, so running them next must still deliver both messages, in
    // order.
    page.reset(); // the web view dropped the page before its queued work ran
    host.runQueue();
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[0].second, EngineStandIn::readyMessage());
    EXPECT_EQ(host.messages[1].second, (Json{{"last", true}}));

    // Contexts are separate worlds.
    LoadedPage first(host, "<script>var shared = 'first';</script>");
    LoadedPage second(host, "");
    // typeof is used because naming an undeclared variable directly would throw. The first page's
    // var has to stay invisible here while remaining readable in its own context.
    EXPECT_EQ(second.value("typeof shared"), "undefined");
    EXPECT_EQ(first.value("shared"), "first");
}

// A host that breaks its promise and destroys the context from inside the page's call.
class DestroyingHost final : public ScriptHost {
public:
    // Runs while evaluate is still on the stack, so the context's destructor starts before the
    // script that led here has returned.
    void postMessage(const std::string&, Json) override { context.reset(); }
    void navigate(const std::string&) override {}
    // The host owns the context that calls it, which is what lets a message handler destroy it.
    std::unique_ptr<ScriptContext> context;
};

// A log whose entries the death test can see: they go to the dying process's standard error, as "error: …".
class StandardErrorLog final : public Log {
public:
    void write(LogLevel level, std::string_view message) override
    {
        // The prefix lets the death test tell an error from other levels, which are all written as
        // "info: ". std::endl flushes the line, so it is out before the process ends.
        std::cerr << (level == LogLevel::Error ? "error: " : "info: ") << message << std::endl;
    }
};

// A suite name ending in DeathTest makes gtest run it ahead of the other suites.
TEST(ScriptContextDeathTest, DestroyedFromInsideItsOwnScriptStopsLoudlyThroughItsLog)
{
    // In the threadsafe style gtest starts the test program anew and runs the statement there,
    // instead of going on in a forked copy, which could hang if other threads held locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The log is declared first, so it outlives the host and the context that write to it. The
    // pattern is matched against standard error, and its "error: " prefix comes from
    // StandardErrorLog alone, which shows that the text went through the given log at the error
    // level.
    EXPECT_DEATH(
        {
            StandardErrorLog log;
            DestroyingHost host;
            const PageDocument empty;
            host.context =
                std::make_unique<ScriptContext>(host, kPageUrl, empty, std::vector<std::string>{"corvane"}, &log);
            (void)host.context->evaluate("window.webkit.messageHandlers.corvane.postMessage(1)");
        },
        "error: ScriptContext: destroyed while one of its scripts is running");
}

TEST(ScriptContextDeathTest, DestroyedFromInsideItsOwnScriptWithoutALogStillStops)
{
    // Set again because gtest restores its flags after each test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No log is passed this time, so there is no text to rely on: the empty pattern accepts
    // whatever was printed, and the test asks only that the process dies.
    EXPECT_DEATH(
        {
            DestroyingHost host;
            const PageDocument empty;
            host.context = std::make_unique<ScriptContext>(host, kPageUrl, empty, std::vector<std::string>{"corvane"});
            (void)host.context->evaluate("window.webkit.messageHandlers.corvane.postMessage(1)");
        },
        "");
}

} // namespace
} // namespace cvii::platform
