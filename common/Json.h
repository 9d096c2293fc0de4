// JSON through checked accessors and one writer that pins the bytes.
//
// nlohmann's own conversions are lenient (true reads as 1, 1.5 as 1, 1e20 as INT_MIN); outside data is never
// read with get<T>() but only through the accessors below, which check the exact JSON type and range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/JsonFwd.h"
#include "common/Result.h"

namespace cvii {

// Arrays and objects nested deeper than this are refused by the parser: the writer, copies and comparisons of
// nlohmann values recurse once per level, so unbounded nesting from outside could exhaust the stack.
inline constexpr int kJsonMaxDepth = 128;

// Parses one JSON text (any top-level value). Errors, domain "JSON": code 1 for broken JSON, including invalid
// UTF-8 anywhere, a "\u" escape that is a lone surrogate, a number too large for a double (1e400), trailing text
// after the value (also after a NUL byte, which nlohmann alone would take for the end), and nesting deeper than
// kJsonMaxDepth; never throws.
// Kept from nlohmann: a repeated key in an object keeps its last value ({"a":1,"a":2} reads as {"a":2}); a UTF-8
// byte order mark before the text is skipped; "-0" reads as the integer 0; an integer beyond the 64-bit ranges reads
// as a float (so getInt64 refuses it).
Result<Json> parseJson(std::string_view text);
// Parses and requires an object at the top level (code 2 otherwise).
Result<Json> parseJsonObject(std::string_view text);

// Checked accessors on an object member. Each answers nullopt (or nullptr) when `object` is not an object, the key
// is absent, or the value is not exactly of the asked type: a Boolean is not a number, 1.5 is not an integer,
// an integer out of range is not an integer.
std::optional<std::string> getString(const Json& object, std::string_view key);
std::optional<bool> getBool(const Json& object, std::string_view key);
std::optional<std::int64_t> getInt64(const Json& object, std::string_view key);
std::optional<double> getNumber(const Json& object, std::string_view key); // any JSON number, not a Boolean
std::optional<std::vector<std::string>> getStringArray(const Json& object, std::string_view key);
const Json* getObject(const Json& object, std::string_view key);
const Json* getArray(const Json& object, std::string_view key);

// The same checks on a value itself: an integer (signed or unsigned) within the int64 range, nothing else.
std::optional<std::int64_t> asInt64(const Json& value);

struct JsonWriteOptions {
    bool trailingNewline = false; // end the text with one line feed
    bool escapeSlashes = false; // write "/" as "\/"
    int indent = -1; // -1 (any negative): compact, no spaces; otherwise pretty with that many spaces
};

// Writes `value`. Objects of Json come out with sorted keys, those of OrderedJson in insertion order.
// Compact: {"a":1,"b":[1,2]}. Pretty: one member or element per line, indented, ": " after keys, "{}" and "[]" for
// empty ones. Non-ASCII text is written as UTF-8 (never \u escapes); control characters as \b \f \n \r \t or
// \u00XX; floats in their shortest form that reads back the same (1.0 stays 1.0).
// Errors, domain "JSON", code 3: a string that is not valid UTF-8 (nothing is written then).
Result<std::string> writeJson(const Json& value, const JsonWriteOptions& options = {});
Result<std::string> writeJson(const OrderedJson& value, const JsonWriteOptions& options = {});

} // namespace cvii
