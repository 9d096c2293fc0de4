#include "common/Json.h"

#include <limits>
#include <utility>

namespace cvii {

namespace {

constexpr int kBrokenJson = 1;
constexpr int kNotAnObject = 2;
constexpr int kUnwritable = 3;

Error jsonError(int code, std::string message)
{
    return Error{"JSON", code, std::move(message)};
}

// True when `text` opens more than kJsonMaxDepth arrays and objects inside one another. Only brackets outside
// strings count; inside a string a backslash escapes the next byte, which is exact for every valid JSON text (no
// escape sequence holds a quote after its backslash). For a broken text the answer may be wrong either way, but the
// text is then rejected anyway, by this check or by the parser.
bool nestsTooDeep(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > kJsonMaxDepth) {
                return true;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

const Json* member(const Json& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

template <class J>
Result<std::string> writeAny(const J& value, const JsonWriteOptions& options)
{
    std::string text;
    try {
        // Any negative indent is compact, as in nlohmann; ensure_ascii false keeps non-ASCII text as UTF-8, and the
        // strict handler refuses (throws on) a string that is not valid UTF-8 instead of replacing or passing bytes.
        text =
            value.dump(options.indent < 0 ? -1 : options.indent, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error& error) {
        return jsonError(kUnwritable, std::string("cannot write JSON: ") + error.what());
    }
    if (options.escapeSlashes) {
        // In the writer's output a "/" only ever stands for itself inside a string: structure, whitespace, numbers
        // and literals hold none, the writer escapes nothing as "\/" or "\u002F", and in UTF-8 the byte 0x2F is never
        // part of a multi-byte sequence. So escaping every "/" of the text escapes exactly the slashes in strings,
        // for compact and indented output alike.
        std::string escaped;
        escaped.reserve(text.size() + text.size() / 8);
        for (const char c : text) {
            if (c == '/') {
                escaped += '\\';
            }
            escaped += c;
        }
        text = std::move(escaped);
    }
    if (options.trailingNewline) {
        text += '\n';
    }
    return text;
}

} // namespace

Result<Json> parseJson(std::string_view text)
{
    // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0anything" would read as {}. A raw NUL is
    // never part of a JSON text (inside strings it must be written \u0000).
    if (text.find('\0') != std::string_view::npos) {
        return jsonError(kBrokenJson, "JSON text holds a NUL byte");
    }
    if (nestsTooDeep(text)) {
        return jsonError(
            kBrokenJson, "JSON nests arrays and objects more than " + std::to_string(kJsonMaxDepth) + " deep");
    }
    // No callback, no exceptions: a broken text (including ill-formed UTF-8, lone surrogate escapes and numbers that
    // overflow a double) comes back as a discarded value.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        return jsonError(kBrokenJson, "not valid JSON");
    }
    return value;
}

Result<Json> parseJsonObject(std::string_view text)
{
    Result<Json> parsed = parseJson(text);
    if (!parsed) {
        return parsed;
    }
    if (!parsed->is_object()) {
        return jsonError(kNotAnObject, std::string("JSON text is ") + parsed->type_name() + ", not an object");
    }
    return parsed;
}

std::optional<std::string> getString(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get_ref<const Json::string_t&>();
}

std::optional<bool> getBool(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

std::optional<std::int64_t> getInt64(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return asInt64(*value);
}

std::optional<double> getNumber(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Read each kind as itself: nlohmann stores integers as int64/uint64 and converts them exactly as C++ does.
    if (value->is_number_unsigned()) {
        return static_cast<double>(value->get<std::uint64_t>());
    }
    if (value->is_number_integer()) {
        return static_cast<double>(value->get<std::int64_t>());
    }
    if (value->is_number_float()) {
        return value->get<double>();
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> getStringArray(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> strings;
    strings.reserve(value->size());
    for (const Json& element : *value) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        strings.push_back(element.get_ref<const Json::string_t&>());
    }
    return strings;
}

const Json* getObject(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

const Json* getArray(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    return value != nullptr && value->is_array() ? value : nullptr;
}

std::optional<std::int64_t> asInt64(const Json& value)
{
    // is_number_unsigned() first: nlohmann keeps non-negative integers that came from the parser as unsigned, and
    // only those at most INT64_MAX fit.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt; // Booleans, floats (even 2.0), strings, null, arrays, objects
}

Result<std::string> writeJson(const Json& value, const JsonWriteOptions& options)
{
    return writeAny(value, options);
}

Result<std::string> writeJson(const OrderedJson& value, const JsonWriteOptions& options)
{
    return writeAny(value, options);
}

JsonValue::JsonValue() = default;

JsonValue::JsonValue(Json value)
    : value_(std::make_unique<Json>(std::move(value)))
{
}

JsonValue::JsonValue(const JsonValue& other)
    : value_(other.value_ ? std::make_unique<Json>(*other.value_) : nullptr)
{
}

JsonValue::JsonValue(JsonValue&& other) noexcept = default;

JsonValue& JsonValue::operator=(const JsonValue& other)
{
    if (this != &other) {
        value_ = other.value_ ? std::make_unique<Json>(*other.value_) : nullptr;
    }
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;

JsonValue::~JsonValue() = default;

const Json& JsonValue::get() const
{
    static const Json kNull;
    return value_ ? *value_ : kNull;
}

bool JsonValue::operator==(const JsonValue& other) const
{
    return get() == other.get();
}

} // namespace cvii
