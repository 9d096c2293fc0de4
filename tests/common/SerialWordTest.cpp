/*
 * Checks two whitespace helpers for serial number strings: one returns the last word, the other
 * trims both ends. Both run from tables of named cases and must recognise Unicode spaces encoded
 * in UTF-8 as well as ASCII ones. Bytes that are not valid UTF-8 count as ordinary text and must
 * come through unchanged.
 */
#include "common/SerialWord.h"

#include <array>
#include <string_view>

#include <gtest/gtest.h>

namespace cvii {
namespace {

TEST(SerialWord, LastWordOfTheSerialNumberString)
{
    struct Case {
        std::string_view name;
        std::string_view serial;
        std::string_view word;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows: "\x80B"
    // would be read as one escape. The lone 0xE2 must not swallow the space after it, and 0x85
    // alone is no line break, since next line is the pair C2 85. The NUL case passes lengths
    // because a plain literal would end early.
    const auto cases = std::to_array<Case>({
        {"plain", "KLMN1234", "KLMN1234"},
        {"vendor prefix", "HL-DT-ST KLMN1234", "KLMN1234"},
        {"blanks and line ends around", " \t HL-DT-ST   KLMN1234 \r\n", "KLMN1234"},
        {"empty", "", ""},
        {"only whitespace", " \n\t\v\f\r ", ""},
        {"no-break space separates", "ABC\xC2\xA0XYZ", "XYZ"},
        {"ideographic space separates", "ABC\xE3\x80\x80XYZ", "XYZ"},
        {"line separator separates", "ABC\xE2\x80\xA8XYZ", "XYZ"},
        {"next line separates", "ABC\xC2\x85XYZ", "XYZ"},
        {"en quad and hair space",
         "A\xE2\x80\x80"
         "B\xE2\x80\x8A"
         "C",
         "C"},
        {"narrow and medium spaces",
         "A\xE2\x80\xAF"
         "B\xE2\x81\x9F"
         "C",
         "C"},
        {"ogham space",
         "A\xE1\x9A\x80"
         "B",
         "B"},
        // Zero-width space is not whitespace (it is a format character).
        {"zero-width space joins", "ABC\xE2\x80\x8BXYZ", "ABC\xE2\x80\x8BXYZ"},
        {"invalid bytes are part of a word", "AB \xFF\xFE\xC2", "\xFF\xFE\xC2"},
        {"a lone lead byte before a space", "AB\xE2 CD", "CD"},
        {"a continuation byte alone", "AB \x85", "\x85"},
        {"case kept", "vendor abCD12", "abCD12"},
        {"NUL is not whitespace", std::string_view("A B\0C", 5), std::string_view("B\0C", 3)},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lastSerialWord(c.serial), c.word);
    }
}

// Unlike lastSerialWord, trimming keeps the words before the last one and the spacing between
// them: " A  B " gives "A  B", not "B".
TEST(SerialWord, TrimsWhitespaceAndNewlinesAtBothEndsOnly)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view trimmed;
    };
    const auto cases = std::to_array<Case>({
        {"nothing to trim", "BD-RE BU40N", "BD-RE BU40N"},
        {"blanks and newlines", "\n  KLMN1234 \t\r\n", "KLMN1234"},
        {"inner whitespace kept", " A  B ", "A  B"},
        {"no-break spaces at both ends", "\xC2\xA0X\xE3\x80\x80", "X"},
        {"all whitespace", " \xC2\xA0\n", ""},
        {"empty", "", ""},
        {"invalid byte kept", " \xFF ", "\xFF"},
    });
    for (const auto& c : cases) {
        // Names the failing row in the output, since the compared strings may be empty or
        // unprintable.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimWhitespace(c.text), c.trimmed);
    }
}

} // namespace
} // namespace cvii
