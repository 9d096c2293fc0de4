// fuzz_json: parseJson on untrusted bytes, the checked accessors over what it gives, and writeJson of it.
// Besides "never crashes", it checks what must hold for every input (and answers -1 for broken texts, which the
// driver then does not mutate further):
//   - parseJsonObject agrees with parseJson (code 2 exactly for a valid non-object);
//   - the accessors agree with the value's type and with each other;
//   - a parsed value always writes (it holds only valid UTF-8), in every style, and reads back equal;
//   - writing is stable (written, read and written again gives the same bytes), and a Json and the OrderedJson
//     made from it (whose keys are then in sorted order) write the same bytes.
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "common/Json.h"

namespace {

using cvii::Json;

void probeMember(const Json& object, const std::string& key, const Json& member)
{
    const auto string = cvii::getString(object, key);
    FUZZ_CHECK(string.has_value() == member.is_string());
    if (string) {
        FUZZ_CHECK(*string == member.get_ref<const std::string&>());
    }
    const auto boolean = cvii::getBool(object, key);
    FUZZ_CHECK(boolean.has_value() == member.is_boolean());

    const auto integer = cvii::getInt64(object, key);
    FUZZ_CHECK(integer == cvii::asInt64(member));
    const auto number = cvii::getNumber(object, key);
    FUZZ_CHECK(number.has_value() == member.is_number());
    if (integer) {
        FUZZ_CHECK(member.is_number_integer() && number.has_value());
        FUZZ_CHECK(*number == static_cast<double>(*integer));
    }
    if (member.is_number_float()) {
        FUZZ_CHECK(!integer.has_value());
    }
    if (member.is_number_unsigned() &&
        member.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        FUZZ_CHECK(!integer.has_value());
    }

    const auto strings = cvii::getStringArray(object, key);
    if (strings) {
        FUZZ_CHECK(member.is_array() && strings->size() == member.size());
    }
    FUZZ_CHECK((cvii::getObject(object, key) == &member) == member.is_object());
    FUZZ_CHECK((cvii::getArray(object, key) == &member) == member.is_array());
}

// Walks the whole value (its depth is bounded by the parser), asking every accessor about every member.
void probe(const Json& value)
{
    (void)cvii::asInt64(value);
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            probeMember(value, key, member);
            probe(member);
        }
        FUZZ_CHECK(!cvii::getString(value, "\x01 no such key").has_value());
        FUZZ_CHECK(cvii::getObject(value, "\x01 no such key") == nullptr);
    } else {
        // Not an object: every accessor answers nothing, whatever the key.
        FUZZ_CHECK(!cvii::getInt64(value, "").has_value());
        FUZZ_CHECK(!cvii::getNumber(value, "0").has_value());
        FUZZ_CHECK(cvii::getArray(value, "") == nullptr);
        if (value.is_array()) {
            for (const Json& element : value) {
                probe(element);
            }
        }
    }
}

std::string writeOrDie(const Json& value, const cvii::JsonWriteOptions& options)
{
    cvii::Result<std::string> text = cvii::writeJson(value, options);
    FUZZ_CHECK(text.has_value());
    return std::move(text).value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    cvii::Result<Json> parsed = cvii::parseJson(text);
    cvii::Result<Json> object = cvii::parseJsonObject(text);
    if (!parsed) {
        FUZZ_CHECK(parsed.error().domain == "JSON" && parsed.error().code == 1);
        FUZZ_CHECK(!object && object.error() == parsed.error());
        return -1; // not a start for further mutations
    }
    if (parsed->is_object()) {
        FUZZ_CHECK(object && *object == *parsed);
    } else {
        FUZZ_CHECK(!object && object.error().domain == "JSON" && object.error().code == 2);
    }

    const Json& value = *parsed;
    probe(value);

    // Compact always; one more style per input (chosen by its size, so a replay checks the same one).
    const std::string compact = writeOrDie(value, {});
    const cvii::JsonWriteOptions styles[] = {
        {true, false, 2},
        {false, true, -1},
        {true, true, 0},
    };
    for (const cvii::JsonWriteOptions& style : {cvii::JsonWriteOptions{}, styles[size % std::size(styles)]}) {
        const std::string written = writeOrDie(value, style);
        FUZZ_CHECK(!style.trailingNewline || (!written.empty() && written.back() == '\n'));
        if (style.indent < 0) { // compact: the only line feed is the trailing one
            FUZZ_CHECK(written.find('\n') == (style.trailingNewline ? written.size() - 1 : std::string::npos));
        }
        cvii::Result<Json> reread = cvii::parseJson(written);
        FUZZ_CHECK(reread.has_value());
        FUZZ_CHECK(*reread == value);
        FUZZ_CHECK(writeOrDie(*reread, {}) == compact);
    }

    const cvii::OrderedJson ordered(value);
    cvii::Result<std::string> orderedText = cvii::writeJson(ordered);
    FUZZ_CHECK(orderedText.has_value() && *orderedText == compact);
    return 0;
}
