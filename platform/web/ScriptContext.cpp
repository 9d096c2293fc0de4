#include "platform/web/ScriptContext.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <set>
#include <utility>
#include <vector>

#include <jsc/jsc.h>

#include "common/Json.h"
#include "platform/core/Log.h"
#include "platform/web/internal/ScriptShim.h"
#include "platform/web/internal/Utf8.h"

namespace cvii::platform {

namespace {

// The bridge between the native entry points and the page's realm, run once per context before the shim. It turns
// every text that leaves the engine into a well-formed string first (the engine hands strings out as UTF-8 only up
// to a lone surrogate), and reads a thrown value by throwing it again inside the realm, so its text is what
// String(value) gives there.
constexpr std::string_view kBridge = R"JS((function (postNative, navigateNative, rethrowNative) {
'use strict';
const toText = String;
const wellFormed = String.prototype.toWellFormed;
const apply = Reflect.apply;
function text(value) { return apply(wellFormed, toText(value), []); }
return {
  post(name, body) {
    const refusal = postNative(text(name), text(body));
    return refusal === null ? undefined : refusal;
  },
  navigate(url) { navigateNative(text(url)); },
  describe() {
    try {
      rethrowNative();
    } catch (error) {
      try { return text(error); } catch (_) { return null; }
    }
    return undefined;
  },
  kind(value) { return typeof value; },
};
}))JS";

constexpr std::string_view kBridgeUrl = "corvane://script-bridge.js";

// A page's text as valid UTF-8: each byte that does not start a well-formed sequence becomes U+FFFD, as a browser
// decodes a page.
std::string wellFormedUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t minimum = 0;
        if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
            code = byte & 0x1Fu;
            minimum = 0x80;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            code = byte & 0x0Fu;
            minimum = 0x800;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            code = byte & 0x07u;
            minimum = 0x10000;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0u) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (!valid || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            internal::appendUtf8(out, 0xFFFD);
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// Owned references. A JSCValue keeps its value from the collector while it lives.
using Context = std::unique_ptr<JSCContext, GObjectUnref>;
using Value = std::unique_ptr<JSCValue, GObjectUnref>;
using Exception = std::unique_ptr<JSCException, GObjectUnref>;

// The context's pending exception, taken off it: the context holds the only reference, which the next failing
// call would drop.
Exception takeException(JSCContext* context)
{
    JSCException* exception = jsc_context_get_exception(context);
    if (exception == nullptr) {
        return nullptr;
    }
    g_object_ref(exception);
    jsc_context_clear_exception(context);
    return Exception(exception);
}

// A string value with `text` (made valid UTF-8; NUL characters kept).
Value makeString(JSCContext* context, std::string_view text)
{
    const std::string clean = wellFormedUtf8(text);
    GBytes* bytes = g_bytes_new(clean.data(), clean.size());
    Value value(jsc_value_new_string_from_bytes(context, bytes));
    g_bytes_unref(bytes);
    return value;
}

// The UTF-8 text of a value that is a well-formed string (the bridge made it so); empty when there is none.
std::string textOf(JSCValue* value)
{
    GBytes* bytes = value != nullptr ? jsc_value_to_string_as_bytes(value) : nullptr;
    if (bytes == nullptr) {
        return {};
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data != nullptr ? data : "", data != nullptr ? size : 0);
    g_bytes_unref(bytes);
    return text;
}

Value property(JSCValue* object, const char* name)
{
    return object != nullptr && jsc_value_is_object(object) ? Value(jsc_value_object_get_property(object, name))
                                                            : nullptr;
}

Error scriptError(int code, std::string message)
{
    return Error{std::string(kScriptErrorDomain), code, std::move(message)};
}

// The native entry points answer a refusal text the bridge hands on, or nothing (JavaScript null).
char* refusal(const std::string& text)
{
    return g_strdup(wellFormedUtf8(text).c_str());
}

} // namespace

struct ScriptContext::State {
    // What a native entry point reaches: the context's state while it lives. The engine owns each one and frees
    // it with the function that carries it, which may outlive the state in the heap until it is collected.
    struct Bridge {
        State* state = nullptr;
    };

    ScriptHost* host = nullptr;
    Log* log = nullptr; // where the context's own faults go, when there is a log
    std::set<std::string, std::less<>> handlerNames;
    Context context;
    std::vector<Bridge*> bridges;
    Value postNative;
    Value navigateNative;
    Value rethrowNative;
    Value bridge; // what the bridge script answered: post, navigate, describe and kind
    Value shim; // the object the shim answered: dispatchDocument and dispatchWindow
    Exception rethrown; // the exception rethrowNative throws while describe runs
    int running = 0; // script runs under way (a host call may come back in)

    // The native side of postMessage: (handler name, JSON text) → nothing, or a refusal the shim throws as a
    // TypeError.
    static char* post(GPtrArray* arguments, gpointer data)
    {
        State* state = static_cast<Bridge*>(data)->state;
        if (state == nullptr || arguments->len < 2) {
            return nullptr;
        }
        // Nothing may unwind through the engine's frames: a failure here becomes the page's TypeError.
        try {
            const std::string name = textOf(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)));
            if (!state->handlerNames.contains(name)) {
                return refusal("no message handler \"" + name + "\"");
            }
            Result<Json> body = parseJson(textOf(static_cast<JSCValue*>(g_ptr_array_index(arguments, 1))));
            if (!body) {
                return refusal("the message cannot be sent as JSON: " + body.error().message);
            }
            state->host->postMessage(name, std::move(*body));
        } catch (const std::exception& error) {
            return refusal(std::string("the message was not delivered: ") + error.what());
        } catch (...) {
            return refusal("the message was not delivered");
        }
        return nullptr;
    }

    static char* navigate(GPtrArray* arguments, gpointer data)
    {
        State* state = static_cast<Bridge*>(data)->state;
        if (state != nullptr && arguments->len >= 1) {
            try {
                state->host->navigate(textOf(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0))));
            } catch (...) { // NOLINT(bugprone-empty-catch): a navigation that cannot be queued is dropped
            }
        }
        return nullptr;
    }

    static char* rethrow(GPtrArray*, gpointer data)
    {
        State* state = static_cast<Bridge*>(data)->state;
        if (state != nullptr && state->rethrown != nullptr) {
            jsc_context_throw_exception(state->context.get(), state->rethrown.get());
        }
        return nullptr;
    }

    // An anonymous native function calling `callback` with its arguments.
    Value native(char* (*callback)(GPtrArray*, gpointer))
    {
        auto* carried = new Bridge{this};
        bridges.push_back(carried);
        return Value(jsc_value_new_function_variadic(
            context.get(),
            nullptr,
            reinterpret_cast<GCallback>(callback), // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
            carried,
            [](gpointer carriedBridge) { delete static_cast<Bridge*>(carriedBridge); },
            G_TYPE_STRING));
    }

    // Runs the source of a function expression and calls what it answers with `arguments`. The answer, or the
    // text of what was thrown.
    Result<Value> start(std::string_view source, std::string_view url, std::initializer_list<JSCValue*> arguments)
    {
        const std::string sourceUrl(url);
        Value factory(jsc_context_evaluate_with_source_uri(
            context.get(), source.data(), static_cast<gssize>(source.size()), sourceUrl.c_str(), 1));
        Value answer;
        if (Exception exception = takeException(context.get()); exception == nullptr) {
            std::vector<JSCValue*> values(arguments);
            answer.reset(jsc_value_function_callv(factory.get(), static_cast<guint>(values.size()), values.data()));
        }
        if (Exception exception = takeException(context.get())) {
            return scriptError(kScriptErrorException, describe(std::move(exception)));
        }
        if (answer == nullptr || !jsc_value_is_object(answer.get())) {
            return scriptError(kScriptErrorException, "no object");
        }
        return answer;
    }

    // The text of a thrown value, as String(value) gives it; a value whose conversion throws again gets a fixed
    // text. The engine keeps a thrown null or undefined as no value at all.
    std::string describe(Exception exception)
    {
        const Value describeFunction = property(bridge.get(), "describe");
        if (describeFunction == nullptr || !jsc_value_is_function(describeFunction.get())) {
            char* text = jsc_exception_to_string(exception.get());
            std::string result = text != nullptr ? text : "an exception whose text cannot be read";
            g_free(text);
            (void)takeException(context.get());
            return result;
        }
        rethrown = std::move(exception);
        ++running;
        const Value text(jsc_value_function_call(describeFunction.get(), G_TYPE_NONE));
        --running;
        rethrown.reset();
        (void)takeException(context.get());
        if (text != nullptr && jsc_value_is_string(text.get())) {
            return textOf(text.get());
        }
        if (text != nullptr && jsc_value_is_undefined(text.get())) {
            return "null or undefined";
        }
        return "an exception whose text cannot be read";
    }

    // typeof value, in the page's realm.
    std::string kind(JSCValue* value)
    {
        const Value kindFunction = property(bridge.get(), "kind");
        if (kindFunction == nullptr || !jsc_value_is_function(kindFunction.get())) {
            return jsc_value_is_undefined(value) ? "undefined" : jsc_value_is_function(value) ? "function" : "object";
        }
        const Value answer(jsc_value_function_call(kindFunction.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
        (void)takeException(context.get());
        return textOf(answer.get());
    }

    // Runs a function the shim answered, swallowing what it throws.
    void callShim(const char* name, std::string_view type)
    {
        const Value function = property(shim.get(), name);
        if (function == nullptr || !jsc_value_is_function(function.get())) {
            return;
        }
        const Value argument = makeString(context.get(), type);
        ++running;
        const Value answer(
            jsc_value_object_invoke_method(shim.get(), name, JSC_TYPE_VALUE, argument.get(), G_TYPE_NONE));
        --running;
        (void)takeException(context.get());
    }
};

namespace {

// What the shim is told about the page, as JSON text. Everything crosses as valid UTF-8 (a page's stray bytes as
// U+FFFD), so it always writes.
Result<std::string> shimSetup(
    const std::string& pageUrl,
    const PageDocument& document,
    const std::vector<std::string>& messageHandlerNames,
    std::set<std::string, std::less<>>& handlerNames)
{
    Json handlers = Json::array();
    for (const std::string& name : messageHandlerNames) {
        std::string cleanName = wellFormedUtf8(name);
        if (handlerNames.insert(cleanName).second) {
            handlers.push_back(std::move(cleanName));
        }
    }
    Json elements = Json::array();
    for (const PageElement& element : document.elements) {
        Json attributes = Json::array();
        for (const auto& [name, value] : element.attributes) {
            attributes.push_back(Json::array({wellFormedUtf8(name), wellFormedUtf8(value)}));
        }
        elements.push_back(
            Json::array({wellFormedUtf8(element.tag), wellFormedUtf8(element.text), std::move(attributes)}));
    }
    const Json setup = {
        {"url", wellFormedUtf8(pageUrl)},
        {"title", wellFormedUtf8(document.title)},
        {"elements", std::move(elements)},
        {"handlers", std::move(handlers)},
    };
    return writeJson(setup);
}

} // namespace

ScriptContext::ScriptContext(
    ScriptHost& host,
    std::string pageUrl,
    const PageDocument& document,
    std::vector<std::string> messageHandlerNames,
    Log* log)
    : state_(std::make_unique<State>())
{
    State& state = *state_;
    state.host = &host;
    state.log = log;
    state.context.reset(jsc_context_new());
    state.postNative = state.native(&State::post);
    state.navigateNative = state.native(&State::navigate);
    state.rethrowNative = state.native(&State::rethrow);
    const Result<std::string> setupText = shimSetup(pageUrl, document, messageHandlerNames, state.handlerNames);

    std::string text = "no shim";
    Result<Value> bridge = state.start(
        kBridge, kBridgeUrl, {state.postNative.get(), state.navigateNative.get(), state.rethrowNative.get()});
    if (bridge) {
        state.bridge = std::move(*bridge);
        const Value post = property(state.bridge.get(), "post");
        const Value navigate = property(state.bridge.get(), "navigate");
        const Value setup = makeString(state.context.get(), setupText ? *setupText : std::string());
        Result<Value> shim = setupText
            ? state.start(internal::kScriptShim, internal::kScriptShimUrl, {post.get(), navigate.get(), setup.get()})
            : Result<Value>(setupText.error());
        if (shim) {
            state.shim = std::move(*shim);
        } else {
            text = shim.error().message;
        }
    } else {
        text = bridge.error().message;
    }
    if (state.shim == nullptr) {
        // Only a fault of the shim itself gets here; the page's scripts still run, without the shim.
        if (log != nullptr) {
            log->error("ScriptContext: the browser shim failed: " + text);
        }
    }
}

ScriptContext::~ScriptContext()
{
    State& state = *state_;
    if (state.running > 0) {
        // The host destroyed the context from inside a call out of its own script: nothing can be saved.
        if (state.log != nullptr) {
            state.log->error("ScriptContext: destroyed while one of its scripts is running");
        }
        std::abort();
    }
    // Whatever stays reachable in the heap until it is collected can no longer reach the host.
    for (State::Bridge* carried : state.bridges) {
        carried->state = nullptr;
    }
    state.shim.reset();
    state.bridge.reset();
    state.postNative.reset();
    state.navigateNative.reset();
    state.rethrowNative.reset();
    state.context.reset();
}

Result<std::optional<Json>> ScriptContext::evaluate(std::string_view source, std::string_view sourceUrl)
{
    State& state = *state_;
    JSCContext* context = state.context.get();
    const std::string script = wellFormedUtf8(source);
    const std::string url = wellFormedUtf8(sourceUrl);
    ++state.running;
    const Value result(jsc_context_evaluate_with_source_uri(
        context, script.data(), static_cast<gssize>(script.size()), url.empty() ? nullptr : url.c_str(), 1));
    --state.running;
    if (Exception exception = takeException(context)) {
        return scriptError(kScriptErrorException, state.describe(std::move(exception)));
    }

    const std::string kind = state.kind(result.get());
    if (kind == "undefined") {
        return std::optional<Json>();
    }
    if (jsc_value_is_null(result.get())) {
        return std::optional<Json>(Json(nullptr));
    }
    if (kind == "symbol") {
        return scriptError(kScriptErrorUnsupportedResult, "the result is a symbol");
    }
    if (kind == "function") {
        return scriptError(kScriptErrorUnsupportedResult, "the result is a function");
    }
    // What JSON.stringify makes of it: a cycle, a BigInt or a throwing toJSON has no JSON form.
    ++state.running;
    char* json = jsc_value_to_json(result.get(), 0);
    --state.running;
    const bool written = json != nullptr;
    const std::string jsonText = written ? json : "";
    g_free(json);
    if (Exception exception = takeException(context)) {
        return scriptError(
            kScriptErrorUnsupportedResult, "the result has no JSON form: " + state.describe(std::move(exception)));
    }
    if (!written) {
        return scriptError(kScriptErrorUnsupportedResult, "the result has no JSON form");
    }
    Result<Json> parsed = parseJson(jsonText);
    if (!parsed) {
        return scriptError(kScriptErrorUnsupportedResult, "the result has no JSON form: " + parsed.error().message);
    }
    return std::optional<Json>(std::move(*parsed));
}

void ScriptContext::dispatchDocumentEvent(std::string_view type)
{
    state_->callShim("dispatchDocument", type);
}

void ScriptContext::dispatchWindowEvent(std::string_view type)
{
    state_->callShim("dispatchWindow", type);
}

} // namespace cvii::platform
