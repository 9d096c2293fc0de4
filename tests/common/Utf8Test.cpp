/*
 * Tables of byte strings pin down which UTF-8 is accepted, how broken text is repaired and how one
 * character is read from the front of a text. The validator and the single-character reader are
 * held to the same limits on overlong forms, surrogates, the highest code point and cut sequences.
 * The repairing decoder's output is fed back to the validator.
 */
#include "common/Utf8.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace cvii {
namespace {

TEST(Utf8Test, AcceptsWellFormedTextAndRefusesEveryIllFormedSequence)
{
    // Limits are tried from both sides: F4 8F BF BF is U+10FFFF and passes, while F4 90 80 80
    // would be U+110000 and fails; ED 9F BF is U+D7FF and passes, while ED A0 80 would be U+D800
    // and fails.
    const struct {
        std::string_view bytes;
        bool valid;
        const char* what;
    } cases[] = {
        {"", true, "empty"},
        {"Heat (1995)", true, "ASCII"},
        {"\xC3\xA9t\xC3\xA9", true, "two-byte"},
        {"\xE2\x80\x99", true, "three-byte (’)"},
        {"\xF0\x9F\x8E\xAC", true, "four-byte"},
        {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
        {"\xED\x9F\xBF", true, "U+D7FF, below the surrogates"},
        {"\xC0\xAF", false, "overlong two-byte"},
        {"\xC1\xBF", false, "overlong two-byte, highest"},
        {"\xE0\x80\xAF", false, "overlong three-byte"},
        {"\xF0\x80\x80\xAF", false, "overlong four-byte"},
        {"\xED\xA0\x80", false, "high surrogate"},
        {"\xED\xBF\xBF", false, "low surrogate"},
        {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
        {"\xF5\x80\x80\x80", false, "lead byte F5"},
        {"\xFF", false, "lead byte FF"},
        {"\x80", false, "lone continuation byte"},
        {"\xE2\x80", false, "cut short"},
        {"a\xC3", false, "cut short at the end"},
        {"\xE2\x28\xA1", false, "bad continuation byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
    }
    // The explicit length keeps what follows the NUL; built from the literal alone, the string
    // would end after "a".
    EXPECT_TRUE(isValidUtf8(std::string("a\0b", 3))); // NUL is a character like any other
}

TEST(Utf8Test, DecodingReplacesEachIllFormedPartWithOneReplacementCharacter)
{
    const auto replacements = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "\xEF\xBF\xBD";
        }
        return text;
    };
    // One replacement stands for the longest run that could still begin a valid character: E2 80
    // could, so it yields one, but A0 cannot follow ED, so ED A0 80 yields three.
    const struct {
        std::string_view bytes;
        std::string expected;
        const char* what;
    } cases[] = {
        {"", "", "empty"},
        {"Heat \xE2\x80\x99s", "Heat \xE2\x80\x99s", "well-formed text is kept"},
        {"ab\xE2\x80", "ab" + replacements(1), "a character cut at the end is one replacement"},
        {"\xF0\x9F\x8E", replacements(1), "a four-byte character cut after three bytes"},
        {"\xE2\x80z", replacements(1) + "z", "a cut character before ASCII"},
        {"\xFF\xFE", replacements(2), "bytes that never lead count one each"},
        {"\xC0\xAF", replacements(2), "an overlong form is two bad bytes"},
        {"\xED\xA0\x80", replacements(3), "a surrogate: the lead, then two strays"},
        {"\x80x", replacements(1) + "x", "a stray continuation byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string decoded = decodeUtf8Replacing(c.bytes);
        EXPECT_TRUE(isValidUtf8(decoded));
        EXPECT_EQ(decoded, c.expected);
    }
}

TEST(Utf8Test, TheScalarAtTheStartIsDecodedByTheSameRules)
{
    const struct {
        std::string_view bytes;
        std::optional<char32_t> value;
        // Bytes taken by the first character alone, so 2 for C3 A9 followed by x. The 0 of a
        // refused text is not compared.
        std::size_t length;
    } cases[] = {
        {"", std::nullopt, 0},
        {"A…", U'A', 1},
        {"\xC3\xA9x", U'\u00E9', 2},
        {"\xE2\x80\xA6", U'\u2026', 3},
        {"\xF0\x9F\x8E\xAC", U'\U0001F3AC', 4},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"\xC0\x80", std::nullopt, 0}, // overlong
        {"\xE0\x80\x80", std::nullopt, 0}, // overlong
        {"\xED\xA0\x80", std::nullopt, 0}, // a surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 0}, // above U+10FFFF
        {"\xE2\x80", std::nullopt, 0}, // cut short
        {"\x80", std::nullopt, 0}, // a continuation byte alone
    };
    for (const auto& c : cases) {
        const auto scalar = utf8ScalarAt(c.bytes);
        // Both optionals must agree before either is dereferenced, and a mismatch ends the test.
        ASSERT_EQ(scalar.has_value(), c.value.has_value()) << testing::PrintToString(c.bytes);
        if (scalar) {
            EXPECT_EQ(scalar->value, *c.value);
            EXPECT_EQ(scalar->length, c.length);
        }
    }
}

} // namespace

} // namespace cvii
