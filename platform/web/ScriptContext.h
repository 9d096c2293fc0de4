// A page's script world: one JavaScriptCore global context per loaded page (and per inner frame), with a small
// browser shim — window (the global object), document, location, Event, CustomEvent, element lookup by id with
// listeners and click(), and window.webkit.messageHandlers.<name>.postMessage(body) for each registered handler
// name. Main thread only (a JavaScriptCore context is single-threaded).
//
// Built on JavaScriptCore 6.0's GObject API (javascriptcoregtk-6.0, the engine WebKitGTK 6.0 loads: 4.1 exports
// the same unversioned symbols, so the two cannot share a process). What that API makes of a page's values: a
// script's text and every text that leaves the engine cross as valid UTF-8 (a stray byte or a lone surrogate as
// U+FFFD, NUL characters kept); a thrown value reaches us boxed as an object, so its text is what String(value)
// gives in the page's realm, except a thrown null or undefined, which the engine keeps as no value at all and
// which reads "null or undefined". Each context is its own virtual machine.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/JsonFwd.h"
#include "common/Result.h"
#include "platform/web/PageDocument.h"

namespace cvii::platform {

class Log;

// What a page's scripts reach outside their context. Called synchronously from inside a script run: an
// implementation queues the work and returns, and never destroys the calling context from inside the call.
class ScriptHost {
public:
    ScriptHost() = default;
    ScriptHost(const ScriptHost&) = default;
    ScriptHost& operator=(const ScriptHost&) = default;
    virtual ~ScriptHost() = default;

    // window.webkit.messageHandlers.<handlerName>.postMessage(body): `body` is the posted value as JSON (what
    // JSON.stringify makes of it). A value JSON cannot hold (undefined, a function, a cycle) throws a TypeError in
    // the page instead and nothing is delivered.
    virtual void postMessage(const std::string& handlerName, Json body) = 0;
    // location.assign(url), location.replace(url) or an assignment to location.href: `url` as given, unresolved.
    virtual void navigate(const std::string& url) = 0;
};

// Script errors: domain kScriptErrorDomain.
inline constexpr std::string_view kScriptErrorDomain = "WebScript";
inline constexpr int kScriptErrorException = 4; // the script threw; the message holds the exception's text
inline constexpr int kScriptErrorUnsupportedResult = 5; // the result is a function, symbol or other non-JSON value

class ScriptContext {
public:
    // A fresh global context for the page at `pageUrl` showing `document`, exposing `messageHandlerNames` under
    // window.webkit.messageHandlers. `host` must outlive the context. The context's own faults (a browser shim
    // that fails to start, a context destroyed from inside its own script) go to `log` when there is one, which
    // must outlive the context too.
    ScriptContext(
        ScriptHost& host,
        std::string pageUrl,
        const PageDocument& document,
        std::vector<std::string> messageHandlerNames,
        Log* log = nullptr);
    ~ScriptContext();
    ScriptContext(const ScriptContext&) = delete;
    ScriptContext& operator=(const ScriptContext&) = delete;

    // Runs `source` as a classic script at global scope. The result as JSON: nullopt for undefined, Json null for
    // null, numbers, strings, booleans, arrays and plain objects as they are. Errors: kScriptErrorException,
    // kScriptErrorUnsupportedResult.
    Result<std::optional<Json>> evaluate(std::string_view source, std::string_view sourceUrl = {});

    // Fires a plain event of `type` at the document ("DOMContentLoaded", bubbling to window) or at the window
    // ("load"). Exceptions thrown by listeners are swallowed, as a browser reports and goes on.
    void dispatchDocumentEvent(std::string_view type);
    void dispatchWindowEvent(std::string_view type);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace cvii::platform
