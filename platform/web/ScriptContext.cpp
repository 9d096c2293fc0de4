#include "platform/web/ScriptContext.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <set>
#include <utility>

#include <JavaScriptCore/JavaScript.h>

#include "common/Json.h"
#include "platform/core/Log.h"
#include "platform/web/internal/ScriptShim.h"
#include "platform/web/internal/Utf8.h"

namespace cvii::platform {

namespace {

// UTF-8 to UTF-16 for JavaScript strings. Each byte that does not start a well-formed sequence becomes U+FFFD,
// as a browser decodes a page.
std::u16string utf16FromUtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char16_t>(byte);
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
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += length;
    }
    return out;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD, so the result is always valid UTF-8.
std::string utf8FromUtf16(const JSChar* characters, std::size_t length)
{
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t code = characters[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && characters[i + 1] >= 0xDC00 &&
            characters[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (characters[i + 1] - 0xDC00u);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        internal::appendUtf8(out, code);
    }
    return out;
}

// An owned JSStringRef.
class JsString {
public:
    explicit JsString(std::string_view text)
    {
        const std::u16string characters = utf16FromUtf8(text);
        static_assert(sizeof(JSChar) == sizeof(char16_t));
        string_ = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(characters.data()), characters.size());
    }
    // Takes over a string JavaScriptCore made (a "Copy" or "Create" result); null stays null.
    static JsString adopt(JSStringRef string) { return JsString(string); }
    JsString(JsString&& other) noexcept
        : string_(std::exchange(other.string_, nullptr))
    {
    }
    JsString(const JsString&) = delete;
    JsString& operator=(const JsString&) = delete;
    JsString& operator=(JsString&&) = delete;
    ~JsString()
    {
        if (string_ != nullptr) {
            JSStringRelease(string_);
        }
    }

    JSStringRef get() const { return string_; }
    std::string utf8() const
    {
        return string_ == nullptr ? std::string()
                                  : utf8FromUtf16(JSStringGetCharactersPtr(string_), JSStringGetLength(string_));
    }

private:
    explicit JsString(JSStringRef string)
        : string_(string)
    {
    }
    JSStringRef string_ = nullptr;
};

// A value kept from the collector while this holds it: values only in our own memory (or in a frame that a
// sanitizer moved off the machine stack) are not seen by the conservative stack scan.
class Protected {
public:
    Protected() = default;
    Protected(JSContextRef context, JSValueRef value)
        : context_(context)
        , value_(value)
    {
        if (value_ != nullptr) {
            JSValueProtect(context_, value_);
        }
    }
    Protected(const Protected&) = delete;
    Protected& operator=(const Protected&) = delete;
    Protected(Protected&& other) noexcept
        : context_(other.context_)
        , value_(std::exchange(other.value_, nullptr))
    {
    }
    Protected& operator=(Protected&& other) noexcept
    {
        if (this != &other) {
            reset();
            context_ = other.context_;
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }
    ~Protected() { reset(); }

    void reset()
    {
        if (value_ != nullptr) {
            JSValueUnprotect(context_, value_);
            value_ = nullptr;
        }
    }
    JSValueRef get() const { return value_; }
    JSObjectRef object() const
    {
        return value_ != nullptr && JSValueIsObject(context_, value_) ? JSValueToObject(context_, value_, nullptr)
                                                                      : nullptr;
    }

private:
    JSContextRef context_ = nullptr;
    JSValueRef value_ = nullptr;
};

// The text of a thrown value, as String(value) gives it; a value whose conversion throws again gets a fixed text.
std::string describeException(JSContextRef context, JSValueRef exception)
{
    const Protected kept(context, exception);
    JSValueRef again = nullptr;
    const JsString text = JsString::adopt(JSValueToStringCopy(context, exception, &again));
    if (again != nullptr || text.get() == nullptr) {
        return "an exception whose text cannot be read";
    }
    return text.utf8();
}

Error scriptError(int code, std::string message)
{
    return Error{std::string(kScriptErrorDomain), code, std::move(message)};
}

JSValueRef makeString(JSContextRef context, std::string_view text)
{
    const JsString string(text);
    return JSValueMakeString(context, string.get());
}

std::string stringArgument(JSContextRef context, std::size_t count, const JSValueRef arguments[], std::size_t index)
{
    if (index >= count) {
        return {};
    }
    const JsString text = JsString::adopt(JSValueToStringCopy(context, arguments[index], nullptr));
    return text.utf8();
}

} // namespace

struct ScriptContext::State {
    ScriptHost* host = nullptr;
    Log* log = nullptr; // where the context's own faults go, when there is a log
    std::set<std::string, std::less<>> handlerNames;
    JSGlobalContextRef context = nullptr;
    Protected postFunction;
    Protected navigateFunction;
    Protected shim; // the object the shim answered: dispatchDocument and dispatchWindow
    int running = 0; // script runs under way (a host call may come back in)

    // The native side of postMessage: (handler name, JSON text) → undefined, or a refusal the shim throws as a
    // TypeError.
    static JSValueRef post(
        JSContextRef context,
        JSObjectRef function,
        JSObjectRef,
        std::size_t count,
        const JSValueRef arguments[],
        JSValueRef*)
    {
        auto* state = static_cast<State*>(JSObjectGetPrivate(function));
        if (state == nullptr || count < 2) {
            return JSValueMakeUndefined(context);
        }
        // Nothing may unwind through JavaScriptCore's frames: a failure here becomes the page's TypeError.
        try {
            const std::string name = stringArgument(context, count, arguments, 0);
            if (!state->handlerNames.contains(name)) {
                return makeString(context, "no message handler \"" + name + "\"");
            }
            Result<Json> body = parseJson(stringArgument(context, count, arguments, 1));
            if (!body) {
                return makeString(context, "the message cannot be sent as JSON: " + body.error().message);
            }
            state->host->postMessage(name, std::move(*body));
        } catch (const std::exception& error) {
            return makeString(context, std::string("the message was not delivered: ") + error.what());
        } catch (...) {
            return makeString(context, "the message was not delivered");
        }
        return JSValueMakeUndefined(context);
    }

    static JSValueRef navigate(
        JSContextRef context,
        JSObjectRef function,
        JSObjectRef,
        std::size_t count,
        const JSValueRef arguments[],
        JSValueRef*)
    {
        auto* state = static_cast<State*>(JSObjectGetPrivate(function));
        if (state != nullptr && count >= 1) {
            try {
                state->host->navigate(stringArgument(context, count, arguments, 0));
            } catch (...) { // NOLINT(bugprone-empty-catch): a navigation that cannot be queued is dropped
            }
        }
        return JSValueMakeUndefined(context);
    }

    static JSClassRef nativeClass(JSObjectCallAsFunctionCallback callback, const char* name)
    {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = name;
        definition.callAsFunction = callback;
        return JSClassCreate(&definition);
    }

    // Runs a function the shim answered, swallowing what it throws.
    void callShim(const char* name, std::string_view type)
    {
        const JSObjectRef object = shim.object();
        if (object == nullptr) {
            return;
        }
        const JsString property(name);
        const Protected function(context, JSObjectGetProperty(context, object, property.get(), nullptr));
        const JSObjectRef callable = function.object();
        if (callable == nullptr || !JSObjectIsFunction(context, callable)) {
            return;
        }
        const Protected argument(context, makeString(context, type));
        const JSValueRef arguments[] = {argument.get()};
        JSValueRef exception = nullptr;
        ++running;
        (void)JSObjectCallAsFunction(context, callable, object, 1, arguments, &exception);
        --running;
    }
};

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
    state.context = JSGlobalContextCreate(nullptr);
    JSGlobalContextRef context = state.context;

    // Shared by every context; JavaScriptCore classes are immutable once made.
    static const JSClassRef postClass = State::nativeClass(&State::post, "CorvanePostMessage");
    static const JSClassRef navigateClass = State::nativeClass(&State::navigate, "CorvaneNavigate");
    state.postFunction = Protected(context, JSObjectMake(context, postClass, &state));
    state.navigateFunction = Protected(context, JSObjectMake(context, navigateClass, &state));

    // Everything crosses as valid UTF-8 (a page's stray bytes as U+FFFD), so the setup always writes as JSON.
    const auto clean = [](std::string_view text) {
        const std::u16string wide = utf16FromUtf8(text);
        return utf8FromUtf16(reinterpret_cast<const JSChar*>(wide.data()), wide.size());
    };
    Json handlers = Json::array();
    for (const std::string& name : messageHandlerNames) {
        std::string cleanName = clean(name);
        if (state.handlerNames.insert(cleanName).second) {
            handlers.push_back(std::move(cleanName));
        }
    }
    Json elements = Json::array();
    for (const PageElement& element : document.elements) {
        Json attributes = Json::array();
        for (const auto& [name, value] : element.attributes) {
            attributes.push_back(Json::array({clean(name), clean(value)}));
        }
        elements.push_back(Json::array({clean(element.tag), clean(element.text), std::move(attributes)}));
    }
    const Json setup = {
        {"url", clean(pageUrl)},
        {"title", clean(document.title)},
        {"elements", std::move(elements)},
        {"handlers", std::move(handlers)},
    };
    const Result<std::string> setupText = writeJson(setup);

    const JsString shimSource(internal::kScriptShim);
    const JsString shimUrl(internal::kScriptShimUrl);
    JSValueRef exception = nullptr;
    const Protected factory(
        context, JSEvaluateScript(context, shimSource.get(), nullptr, shimUrl.get(), 1, &exception));
    const JSObjectRef factoryObject = factory.object();
    if (exception == nullptr && factoryObject != nullptr && setupText) {
        const Protected setupValue(context, makeString(context, *setupText));
        const JSValueRef arguments[] = {state.postFunction.get(), state.navigateFunction.get(), setupValue.get()};
        state.shim =
            Protected(context, JSObjectCallAsFunction(context, factoryObject, nullptr, 3, arguments, &exception));
    }
    if (exception != nullptr || state.shim.get() == nullptr) {
        // Only a fault of the shim itself gets here; the page's scripts still run, without the shim.
        const std::string text = exception != nullptr ? describeException(context, exception) : "no shim";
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
    if (const JSObjectRef post = state.postFunction.object()) {
        JSObjectSetPrivate(post, nullptr);
    }
    if (const JSObjectRef navigate = state.navigateFunction.object()) {
        JSObjectSetPrivate(navigate, nullptr);
    }
    state.shim.reset();
    state.postFunction.reset();
    state.navigateFunction.reset();
    JSGlobalContextRelease(state.context);
}

Result<std::optional<Json>> ScriptContext::evaluate(std::string_view source, std::string_view sourceUrl)
{
    State& state = *state_;
    JSGlobalContextRef context = state.context;
    const JsString script(source);
    std::optional<JsString> url;
    if (!sourceUrl.empty()) {
        url.emplace(sourceUrl);
    }
    JSValueRef exception = nullptr;
    ++state.running;
    const Protected result(
        context, JSEvaluateScript(context, script.get(), nullptr, url ? url->get() : nullptr, 1, &exception));
    --state.running;
    if (exception != nullptr) {
        return scriptError(kScriptErrorException, describeException(context, exception));
    }

    switch (JSValueGetType(context, result.get())) {
    case kJSTypeUndefined:
        return std::optional<Json>();
    case kJSTypeNull:
        return std::optional<Json>(Json(nullptr));
    case kJSTypeSymbol:
        return scriptError(kScriptErrorUnsupportedResult, "the result is a symbol");
    case kJSTypeObject:
        if (JSObjectIsFunction(context, result.object())) {
            return scriptError(kScriptErrorUnsupportedResult, "the result is a function");
        }
        break;
    default:
        break;
    }
    // What JSON.stringify makes of it: a cycle, a BigInt or a throwing toJSON has no JSON form.
    ++state.running;
    const JsString json = JsString::adopt(JSValueCreateJSONString(context, result.get(), 0, &exception));
    --state.running;
    if (exception != nullptr) {
        return scriptError(
            kScriptErrorUnsupportedResult, "the result has no JSON form: " + describeException(context, exception));
    }
    if (json.get() == nullptr) {
        return scriptError(kScriptErrorUnsupportedResult, "the result has no JSON form");
    }
    Result<Json> parsed = parseJson(json.utf8());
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
