// The JSON types for headers: the names without the library's definitions, and JsonValue, which lets a header keep
// a JSON value as a member. Headers include this; source files that build, read or write JSON include
// common/Json.h, which has the whole library and the project's checked accessors and writer.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace cvii {

using Json = nlohmann::json; // objects keep their keys sorted
using OrderedJson = nlohmann::ordered_json; // objects keep their keys in insertion order

// A JSON value held behind a pointer, for a member of a type declared in a header: copies copy the value, and it
// reads as `const Json&` wherever one is expected (`*value` and `value->` too). A default JsonValue, and one that
// was moved from, holds null. Compares by value with another JsonValue or a Json.
class JsonValue {
public:
    JsonValue();
    explicit JsonValue(Json value);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    const Json& get() const;
    operator const Json&() const { return get(); } // NOLINT(google-explicit-constructor): stands in for a Json
    const Json& operator*() const { return get(); }
    const Json* operator->() const { return &get(); }

    bool operator==(const JsonValue& other) const;

private:
    std::unique_ptr<Json> value_; // none: null
};

} // namespace cvii
