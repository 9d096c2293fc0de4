/*
 * Checks the JSON layer from text to value and back: accessors that answer only for the exact type
 * and range, parsing that fails with numbered errors, writing under several options, and the
 * JsonValue holder. The accessor table pairs one lenient document with the expected answers, and a
 * loop puts each row to the accessors. Parse and write calls return a Result, which must be tested
 * before it is dereferenced, so the tests assert success first wherever failure is in question. In
 * the error domain "JSON", code 1 means the text is broken, 2 that it is valid but not an object,
 * and 3 that a value cannot be written as UTF-8.
 */
#include "common/Json.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cvii {
namespace {

// ---- Checked accessors ----

// One member of kLenient per row, with what each accessor must answer for it.
struct AccessorRow {
    // May name a member that kLenient lacks: the "absent" row covers a missing key.
    const char* key;
    // Here and in the fields below, nullopt means that the accessor must refuse the member, not
    // that the column is left unchecked.
    std::optional<std::int64_t> int64;
    std::optional<double> number;
    std::optional<bool> boolean;
    std::optional<std::string> string;
};

// Integers sit on both sides of the signed and unsigned 64-bit limits, so an accessor that is off
// by one at a border fails on a named row. They are spelled out as text because the type the
// parser picks for each number is part of what is tested.
constexpr const char* kLenient = R"({
    "true": true,
    "false": false,
    "onePointFive": 1.5,
    "huge": 1e20,
    "minusOne": -1,
    "twoPointZero": 2.0,
    "int64Max": 9223372036854775807,
    "int64MaxPlusOne": 9223372036854775808,
    "int64Min": -9223372036854775808,
    "uint64Max": 18446744073709551615,
    "beyondUint64": 18446744073709551616,
    "zero": 0,
    "minusZero": -0,
    "stringOne": "1",
    "null": null,
    "array": [1],
    "object": {"a": 1}
})";

// Named limits are used in the table because C++ has no direct literal for the minimum:
// 9223372036854775808 does not fit a signed 64-bit integer before the minus is applied.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

const std::vector<AccessorRow>& accessorRows()
{
    // A double cannot tell 9223372036854775807 from 9223372036854775808, since both round to 2^63.
    // The int64Max and int64MaxPlusOne rows therefore expect the same number and differ only in
    // the integer column. A value written as 2.0 is a floating-point number and gives no integer,
    // although it is whole.
    static const std::vector<AccessorRow> rows = {
        {"true", std::nullopt, std::nullopt, true, std::nullopt},
        {"false", std::nullopt, std::nullopt, false, std::nullopt},
        {"onePointFive", std::nullopt, 1.5, std::nullopt, std::nullopt},
        {"huge", std::nullopt, 1e20, std::nullopt, std::nullopt},
        {"minusOne", -1, -1.0, std::nullopt, std::nullopt},
        {"twoPointZero", std::nullopt, 2.0, std::nullopt, std::nullopt},
        {"int64Max", kInt64Max, 9223372036854775807.0, std::nullopt, std::nullopt},
        {"int64MaxPlusOne", std::nullopt, 9223372036854775808.0, std::nullopt, std::nullopt},
        {"int64Min", kInt64Min, -9223372036854775808.0, std::nullopt, std::nullopt},
        {"uint64Max", std::nullopt, 18446744073709551615.0, std::nullopt, std::nullopt},
        {"beyondUint64", std::nullopt, 18446744073709551616.0, std::nullopt, std::nullopt},
        {"zero", 0, 0.0, std::nullopt, std::nullopt},
        {"minusZero", 0, 0.0, std::nullopt, std::nullopt},
        {"stringOne", std::nullopt, std::nullopt, std::nullopt, std::string("1")},
        {"null", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"array", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"object", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"absent", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    return rows;
}

// A new member needs both a line in kLenient and a row in the table; a row alone would be tested
// as an absent key.
TEST(JsonAccessors, AnswerOnlyForTheExactTypeAndRange)
{
    Result<Json> parsed = parseJson(kLenient);
    // Stops the test here on failure, because the dereference below needs a value. The streamed
    // message is evaluated only when the check fails, so error() is not called on a success.
    ASSERT_TRUE(parsed) << parsed.error().message;
    const Json& object = *parsed;
    for (const AccessorRow& row : accessorRows()) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(getInt64(object, row.key), row.int64);
        EXPECT_EQ(getNumber(object, row.key), row.number);
        EXPECT_EQ(getBool(object, row.key), row.boolean);
        EXPECT_EQ(getString(object, row.key), row.string);
        // Pointer accessors have no column in the table, so the expected answer comes from the
        // key: only the row named "object" may give a non-null object, and only "array" a non-null
        // array.
        EXPECT_EQ(getObject(object, row.key) != nullptr, std::string(row.key) == "object");
        EXPECT_EQ(getArray(object, row.key) != nullptr, std::string(row.key) == "array");
        // Even the "array" row is refused, because its one element is the number 1 and not a
        // string.
        EXPECT_EQ(getStringArray(object, row.key), std::nullopt);
        // The "absent" row has no member to dereference, so the direct check of asInt64 is made
        // only when the lookup finds one. Both routes to an integer must agree.
        const auto member = object.find(row.key);
        if (member != object.end()) {
            EXPECT_EQ(asInt64(*member), row.int64);
        }
    }
}

TEST(JsonAccessors, NlohmannItselfIsLenientWhichIsWhyTheyExist)
{
    // The conversions the accessors refuse; if nlohmann ever stops doing these, the table above still holds.
    const Json object = *parseJson(R"({"t":true,"f":1.5,"m":-1})");
    // The three conversions lose information silently: true becomes 1, 1.5 is cut to 1, and -1
    // wraps modulo 2^32 to 4294967295. Indexing a const object requires the key to exist, so these
    // keys must stay in the text above.
    EXPECT_EQ(object["t"].get<int>(), 1);
    EXPECT_EQ(object["f"].get<int>(), 1);
    EXPECT_EQ(object["m"].get<unsigned>(), 4294967295U);
    EXPECT_EQ(getInt64(object, "t"), std::nullopt);
    EXPECT_EQ(getInt64(object, "f"), std::nullopt);
    EXPECT_EQ(getInt64(object, "m"), -1);
}

// Values built in code reach storage types by the C++ type passed in: std::uint64_t is held as
// unsigned, -1 as signed, 2.0 as floating point. This tests the range check on unsigned storage
// without going through the parser.
TEST(JsonAccessors, AsInt64OnBuiltValues)
{
    // Unsigned storage alone is no reason to refuse: 2^63 - 1 still fits a signed result, while
    // 2^63 on the next line is the first value that does not.
    EXPECT_EQ(asInt64(Json(std::uint64_t{9223372036854775807ULL})), kInt64Max);
    EXPECT_EQ(asInt64(Json(std::uint64_t{9223372036854775808ULL})), std::nullopt);
    EXPECT_EQ(asInt64(Json(std::numeric_limits<std::uint64_t>::max())), std::nullopt);
    EXPECT_EQ(asInt64(Json(-1)), -1);
    EXPECT_EQ(asInt64(Json(kInt64Min)), kInt64Min);
    EXPECT_EQ(asInt64(Json(2.0)), std::nullopt);
    EXPECT_EQ(asInt64(Json(true)), std::nullopt);
    EXPECT_EQ(asInt64(Json("1")), std::nullopt);
    EXPECT_EQ(asInt64(Json(nullptr)), std::nullopt);
    EXPECT_EQ(asInt64(Json::array({1})), std::nullopt);
}

// A keyed lookup on something other than an object must answer like a missing key, with no
// exception. The string "key" is included because its content equals the key asked for.
TEST(JsonAccessors, NotAnObjectAnswersNothing)
{
    for (const char* text : {"[1,2]", "\"key\"", "1", "null", "true"}) {
        SCOPED_TRACE(text);
        const Json value = *parseJson(text);
        EXPECT_EQ(getString(value, "key"), std::nullopt);
        EXPECT_EQ(getBool(value, "key"), std::nullopt);
        EXPECT_EQ(getInt64(value, "key"), std::nullopt);
        EXPECT_EQ(getNumber(value, "key"), std::nullopt);
        EXPECT_EQ(getStringArray(value, "key"), std::nullopt);
        EXPECT_EQ(getObject(value, "key"), nullptr);
        EXPECT_EQ(getArray(value, "key"), nullptr);
    }
}

TEST(JsonAccessors, StringArrays)
{
    const Json object = *parseJson(R"({"two":["a","b"],"empty":[],"mixed":["a",1],"nested":[["a"]],"plain":"a"})");
    EXPECT_EQ(getStringArray(object, "two"), (std::vector<std::string>{"a", "b"}));
    // An empty array gives an empty vector, which differs from nullopt: callers can tell "no
    // entries" from "not a string array".
    EXPECT_EQ(getStringArray(object, "empty"), std::vector<std::string>{});
    // One element of the wrong type refuses the whole array; the good "a" before it is not
    // returned as a partial result.
    EXPECT_EQ(getStringArray(object, "mixed"), std::nullopt);
    EXPECT_EQ(getStringArray(object, "nested"), std::nullopt);
    EXPECT_EQ(getStringArray(object, "plain"), std::nullopt);
    EXPECT_EQ(getStringArray(object, "absent"), std::nullopt);
}

// getObject and getArray return pointers into the value passed in, not copies, so a result can be
// used only while that value lives and keeps the member.
TEST(JsonAccessors, ObjectsAndArraysPointIntoTheValue)
{
    const Json object = *parseJson(R"({"o":{"k":"v"},"a":[1,2,3]})");
    const Json* inner = getObject(object, "o");
    ASSERT_NE(inner, nullptr);
    // Comparing addresses, not contents, is what proves that nothing was copied.
    EXPECT_EQ(inner, &object.at("o"));
    EXPECT_EQ(getString(*inner, "k"), "v");
    const Json* array = getArray(object, "a");
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->size(), 3U);
    EXPECT_EQ(getObject(object, "a"), nullptr);
    EXPECT_EQ(getArray(object, "o"), nullptr);
}

TEST(JsonAccessors, EmbeddedNulInKeysAndStrings)
{
    const Json object = *parseJson(R"({"a\u0000b":"x\u0000y"})");
    // Lengths are given explicitly because building from a plain literal would stop at the NUL and
    // look for "a". The next check makes sure that this shortened key does not match.
    EXPECT_EQ(getString(object, std::string_view("a\0b", 3)), std::string("x\0y", 3));
    EXPECT_EQ(getString(object, "a"), std::nullopt);
}

// ---- Parsing ----

TEST(JsonParse, AcceptsAnyTopLevelValue)
{
    // A bare scalar is a complete text for parseJson; the demand for an object belongs to
    // parseJsonObject.
    EXPECT_TRUE(parseJson("1"));
    EXPECT_TRUE(parseJson("\"text\""));
    EXPECT_TRUE(parseJson("null"));
    EXPECT_TRUE(parseJson(" [1, 2] \n"));
    EXPECT_TRUE(parseJson("{}"));
    EXPECT_TRUE(parseJson("\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"")); // é € 😀
    EXPECT_TRUE(parseJson("\"\\ud83d\\ude00\"")); // a surrogate pair
}

TEST(JsonParse, BrokenTextsAreCodeOne)
{
    // Entries containing a NUL pass their length, since the plain literal conversion would cut
    // them short: "{}\0{" would become "{}", which is valid. Numbers such as 1e400 follow the JSON
    // grammar but overflow a double, and they count as broken too.
    const std::vector<std::string> broken = {
        "",
        "   ",
        "{",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "'a'",
        "1 2",
        "[1]x",
        "tru",
        "NaN",
        "Infinity",
        "1e400",
        "-1e400",
        "01",
        "\"a\nb\"", // a raw control character in a string
        "\"\\x41\"", // not a JSON escape
        "\"unterminated",
        std::string("\"a\0b\"", 5), // a raw NUL in a string
        std::string("1\0", 2), // a NUL after the value (nlohmann alone stops reading there)
        std::string("{}\0{", 4),
        std::string("\0", 1),
        "\"\xFF\"", // invalid UTF-8 byte
        "\"\xC3\x28\"", // a lead byte without its continuation
        "\"\xC0\xAF\"", // an overlong "/"
        "\"\xED\xA0\x80\"", // a UTF-16 surrogate encoded in UTF-8
        "\"\xF4\x90\x80\x80\"", // beyond U+10FFFF
        "\"\xE2\x82\"", // truncated sequence
        "\xFF", // invalid UTF-8 outside strings
        "{\"\xFF\":1}", // invalid UTF-8 in a key
        "\"\\ud800\"", // a lone high surrogate
        "\"\\udc00\"", // a lone low surrogate
        "\"\\ud800\\u0041\"", // a high surrogate without its low half
    };
    for (const std::string& text : broken) {
        SCOPED_TRACE(::testing::PrintToString(text));
        Result<Json> parsed = parseJson(text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().domain, "JSON");
        EXPECT_EQ(parsed.error().code, 1);
        EXPECT_FALSE(parsed.error().message.empty());
        // The object parser must report the syntax error first: broken text gives code 1 even
        // where it could not have been an object anyway, such as "[1,]".
        Result<Json> object = parseJsonObject(text);
        ASSERT_FALSE(object);
        EXPECT_EQ(object.error().code, 1);
    }
}

// These texts parse, so the failure concerns only the top-level type. "\"{}\"" is a string whose
// content looks like an object and must still be refused.
TEST(JsonParse, ObjectRequiredIsCodeTwo)
{
    for (const char* text : {"[]", "1", "\"{}\"", "null", "true"}) {
        SCOPED_TRACE(text);
        Result<Json> parsed = parseJsonObject(text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().domain, "JSON");
        EXPECT_EQ(parsed.error().code, 2);
    }
    Result<Json> object = parseJsonObject(R"({"a":1})");
    ASSERT_TRUE(object);
    EXPECT_EQ(getInt64(*object, "a"), 1);
}

TEST(JsonParse, DuplicateKeysKeepTheLastValue)
{
    Result<Json> parsed = parseJsonObject(R"({"a":1,"b":true,"a":"two"})");
    ASSERT_TRUE(parsed);
    // Three members in the text leave two in the object, because the second "a" replaces the
    // first. The type goes with the value: "a" is now a string and no longer answers as an
    // integer.
    EXPECT_EQ(parsed->size(), 2U);
    EXPECT_EQ(getString(*parsed, "a"), "two");
    EXPECT_EQ(getInt64(*parsed, "a"), std::nullopt);
}

TEST(JsonParse, ByteOrderMarkIsSkipped)
{
    // The first three bytes are the UTF-8 byte order mark, which is not JSON whitespace and so has
    // to be skipped before the object starts.
    Result<Json> parsed = parseJsonObject("\xEF\xBB\xBF{\"a\":1}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(getInt64(*parsed, "a"), 1);
}

// Wraps the inside text in depth pairs of brackets, so nested(2, "1") gives "[[1]]". The depth
// must not be negative, since the cast to std::size_t would turn it into a huge length.
std::string nested(int depth, const std::string& inside = "")
{
    return std::string(static_cast<std::size_t>(depth), '[') + inside +
        std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonParse, NestingIsBounded)
{
    // The limit itself is allowed. Objects count like arrays: one fewer bracket pair around an
    // object reaches the same depth, while a full set of brackets around it is one level too many.
    EXPECT_TRUE(parseJson(nested(kJsonMaxDepth)));
    EXPECT_TRUE(parseJson(nested(kJsonMaxDepth - 1, "{\"a\":1}")));
    Result<Json> tooDeep = parseJson(nested(kJsonMaxDepth + 1));
    ASSERT_FALSE(tooDeep);
    EXPECT_EQ(tooDeep.error().code, 1);
    Result<Json> mixed = parseJson(nested(kJsonMaxDepth, "{\"a\":1}"));
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().code, 1);
    // Far too deep: refused, not a stack overflow (and not parsed first).
    EXPECT_FALSE(parseJson(std::string(1'000'000, '[')));
    // The brackets balance here, so only the depth can be the reason for refusal; the unclosed
    // text above would be broken at any depth.
    EXPECT_FALSE(parseJson(nested(200'000)));
}

TEST(JsonParse, BracketsInsideStringsDoNotCountAsNesting)
{
    const std::string brackets(1000, '[');
    // The second string starts with an escaped quote, so a depth scan that took it for the end of
    // the string would count the brackets after it. The third is an escaped backslash, where the
    // next quote does end the string.
    Result<Json> parsed = parseJson("[\"" + brackets + "\", \"\\\"" + brackets + "\", \"\\\\\"]");
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ((*parsed)[0].get<std::string>(), brackets);
    EXPECT_EQ((*parsed)[1].get<std::string>(), "\"" + brackets);
    EXPECT_EQ((*parsed)[2].get<std::string>(), "\\");
}

// ---- Writing ----

std::string written(const Json& value, JsonWriteOptions options = {})
{
    // A helper that returns a value cannot use ASSERT, so a failed write is recorded and the
    // caller gets an empty string instead of a dereferenced error.
    Result<std::string> text = writeJson(value, options);
    EXPECT_TRUE(text) << text.error().message;
    return text ? *text : std::string();
}

// OrderedJson has its own overload because turning it into a Json would sort its keys and hide
// what the tests look at.
std::string written(const OrderedJson& value, JsonWriteOptions options = {})
{
    Result<std::string> text = writeJson(value, options);
    EXPECT_TRUE(text) << text.error().message;
    return text ? *text : std::string();
}

TEST(JsonWrite, CompactHasNoSpaces)
{
    Json value;
    value["b"] = Json::array({1, 2});
    value["a"] = 1;
    // "b" was inserted first but is written second, because Json keeps its keys sorted.
    EXPECT_EQ(written(value), R"({"a":1,"b":[1,2]})");
    EXPECT_EQ(written(Json::object()), "{}");
    EXPECT_EQ(written(Json::array()), "[]");
    EXPECT_EQ(written(Json(nullptr)), "null");
    EXPECT_EQ(written(Json(true)), "true");
    EXPECT_EQ(written(Json("x")), R"("x")");
}

TEST(JsonWrite, SortedForJsonInsertionOrderForOrderedJson)
{
    const char* text = R"({"zeta":1,"alpha":{"y":true,"x":false},"mid":[3,1,2]})";
    // Sorting reaches the inner object too, while the array keeps its order 3, 1, 2.
    EXPECT_EQ(written(*parseJson(text)), R"({"alpha":{"x":false,"y":true},"mid":[3,1,2],"zeta":1})");
    // The library's own parser is used because parseJson returns a Json, in which the order of the
    // text is already lost.
    OrderedJson ordered = OrderedJson::parse(text);
    EXPECT_EQ(written(ordered), text);
    OrderedJson built;
    built["second"] = 2;
    built["first"] = 1;
    EXPECT_EQ(written(built), R"({"second":2,"first":1})");
}

TEST(JsonWrite, Numbers)
{
    Json value = Json::array(
        {0,
         -1,
         1.0,
         0.1,
         1.5,
         1e20,
         -2.5e-7,
         std::numeric_limits<std::int64_t>::min(),
         std::numeric_limits<std::uint64_t>::max()});
    // 1.0 keeps its ".0" so that it reads back as a floating-point number; written as "1" it would
    // become an integer and asInt64 would accept it. The two 64-bit limits keep every digit.
    EXPECT_EQ(written(value), "[0,-1,1.0,0.1,1.5,1e+20,-2.5e-07,-9223372036854775808,18446744073709551615]");
}

TEST(JsonWrite, Escapes)
{
    const std::string text =
        std::string("q\" b\\ /\b\f\n\r\t\x01\x1F\x7F") + std::string(1, '\0') + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(
        written(Json(text)),
        std::string("\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\\u0000\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""));
}

TEST(JsonWrite, EscapedSlashes)
{
    Json value;
    value["url"] = "https://example.invalid/a/b";
    value["k/ey"] = "/";
    value["n"] = Json::array({1.5, "a/\\/"});
    JsonWriteOptions options;
    options.escapeSlashes = true;
    const std::string compact = written(value, options);
    // Keys are escaped as well as values. The text a/\/ becomes a\/\\\/: each slash gains a
    // backslash, and the backslash already there is doubled on its own account.
    EXPECT_EQ(compact, R"({"k\/ey":"\/","n":[1.5,"a\/\\\/"],"url":"https:\/\/example.invalid\/a\/b"})");
    // "\/" is a standard JSON escape for a slash, so the option changes the text but not the value
    // read back.
    EXPECT_EQ(*parseJson(compact), value);
    options.indent = 2;
    const std::string pretty = written(value, options);
    EXPECT_EQ(
        pretty,
        "{\n"
        "  \"k\\/ey\": \"\\/\",\n"
        "  \"n\": [\n"
        "    1.5,\n"
        "    \"a\\/\\\\\\/\"\n"
        "  ],\n"
        "  \"url\": \"https:\\/\\/example.invalid\\/a\\/b\"\n"
        "}");
    EXPECT_EQ(*parseJson(pretty), value);
    // Without the option a slash is itself.
    EXPECT_EQ(written(Json("a/b")), R"("a/b")");
}

TEST(JsonWrite, PrettyAndTrailingNewline)
{
    OrderedJson value;
    value["name"] = "Corvane";
    value["list"] = OrderedJson::array({1, OrderedJson::object(), OrderedJson::array()});
    value["empty"] = OrderedJson::object();
    JsonWriteOptions options;
    options.indent = 4;
    options.trailingNewline = true;
    // Empty containers stay on one line as {} and [] even when indenting, and the trailing newline
    // follows the last brace.
    EXPECT_EQ(
        written(value, options),
        "{\n"
        "    \"name\": \"Corvane\",\n"
        "    \"list\": [\n"
        "        1,\n"
        "        {},\n"
        "        []\n"
        "    ],\n"
        "    \"empty\": {}\n"
        "}\n");
    // Zero is not compact: line breaks stay and only the leading spaces go.
    options.indent = 0;
    options.trailingNewline = false;
    EXPECT_EQ(written(OrderedJson::array({1, 2}), options), "[\n1,\n2\n]");
    // A negative indent selects the compact form, and the trailing newline works independently of
    // it. The -7 below shows that -1 is not a special value.
    options.indent = -1;
    options.trailingNewline = true;
    EXPECT_EQ(written(OrderedJson::array({1, 2}), options), "[1,2]\n");
    options.indent = -7;
    options.trailingNewline = false;
    EXPECT_EQ(written(OrderedJson::array({1, 2}), options), "[1,2]");
}

TEST(JsonWrite, NonAsciiIsUtf8)
{
    EXPECT_EQ(
        written(*parseJson(R"(["\u00e9","\u20ac","\ud83d\ude00"])")),
        "[\"\xC3\xA9\",\"\xE2\x82\xAC\",\"\xF0\x9F\x98\x80\"]");
}

TEST(JsonWrite, InvalidUtf8IsCodeThree)
{
    // A value built in code can hold bytes that the parser would have refused, so the check has to
    // happen when writing.
    const std::vector<std::string> invalid = {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "ok\xF8\x88\x80\x80\x80"};
    for (const std::string& bad : invalid) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        Json inValue = Json::array({"fine", bad});
        Result<std::string> text = writeJson(inValue);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().domain, "JSON");
        EXPECT_EQ(text.error().code, 3);

        Json inKey;
        inKey[bad] = 1;
        // Bad bytes in a key must fail like those in a value, here with slash escaping and an
        // indent of 2 so that the formatted output is covered too.
        text = writeJson(inKey, JsonWriteOptions{true, true, 2});
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().code, 3);

        OrderedJson ordered;
        ordered["k"] = bad;
        Result<std::string> orderedText = writeJson(ordered);
        ASSERT_FALSE(orderedText);
        EXPECT_EQ(orderedText.error().code, 3);
    }
}

TEST(JsonWrite, WhatIsParsedWritesAndReadsBack)
{
    // The largest unsigned 64-bit number is included because a detour through double would change
    // it; the string with "é/" exercises non-ASCII text and slash escaping together.
    const char* text = R"({"a":[1,-2,3.25,"x\ty",null,true,{"b":"\u00e9/"}],"c":18446744073709551615})";
    Result<Json> parsed = parseJson(text);
    ASSERT_TRUE(parsed);
    // Six combinations of layout and slash escaping must all read back as an equal value, since
    // the options may change only the text.
    for (int indent : {-1, 0, 2}) {
        for (bool slashes : {false, true}) {
            const std::string out = written(*parsed, JsonWriteOptions{true, slashes, indent});
            EXPECT_EQ(*parseJson(out), *parsed);
        }
    }
}

TEST(JsonValue, HoldsItsOwnCopyAndReadsAsJson)
{
    Json source = {{"action", "installUpdate"}, {"build", "123"}};
    JsonValue held(source);
    // Changes the source after the copy was taken; if held shared it, the build below would read
    // "999".
    source["build"] = "999";
    const Json& read = held;
    EXPECT_EQ(getString(read, "build"), "123");
    EXPECT_EQ(held->size(), 2U);

    JsonValue copy = held;
    EXPECT_EQ(copy, held);
    EXPECT_EQ(*copy, Json::parse(R"({"action":"installUpdate","build":"123"})"));
    EXPECT_EQ(Json::parse(R"({"action":"installUpdate","build":"123"})"), held);
    // Giving the copy a new value must make the two differ, which they could not do if they shared
    // one.
    copy = JsonValue(Json(1));
    EXPECT_NE(copy, held);
}

TEST(JsonValue, DefaultAndMovedFromHoldNull)
{
    EXPECT_TRUE(JsonValue()->is_null());
    JsonValue held(Json::array({1, 2}));
    JsonValue taken = std::move(held);
    EXPECT_EQ(*taken, Json::array({1, 2}));
    // A moved-from holder stays usable and reads as null, the same state as a default-constructed
    // one.
    EXPECT_TRUE(held->is_null()); // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(JsonValue(), JsonValue(Json()));
}

} // namespace
} // namespace cvii
