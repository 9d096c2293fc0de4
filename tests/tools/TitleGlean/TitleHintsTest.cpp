/*
 * Follows the hints from their raw value to a list of languages: parseTitleHints turns JSON into
 * strings, unicodeScalars joins them into one sequence of code points, and requestedLanguages
 * picks languages by the scripts found in it. A malformed value gives no hints, and no hints ask
 * for English alone. The languages come in a fixed order that ends with "en-US", whatever the
 * order of the hints.
 */
#include "tools/TitleGlean/TitleHints.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace cvii::title_glean {
namespace {

using Languages = std::vector<std::string>;

// Joins the last two stages and leaves out the JSON, so a failure here points to the conversion or
// the script rules and not to parsing.
Languages languagesFor(const std::vector<std::string>& hints)
{
    return requestedLanguages(unicodeScalars(hints));
}

TEST(TitleHints, OnlyAnArrayOfStringsGivesHints)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> value;
        std::vector<std::string> expected;
    };
    // One wrong element discards the whole array: ["Heat",1995,"ヒート"] gives no hints, not two. The
    // literal with invalid UTF-8 is split after \xFF because the hex escape would otherwise take
    // in the "a" that follows.
    const auto cases = std::to_array<Case>({
        {"unset", std::nullopt, {}},
        {"empty value", "", {}},
        {"not JSON", "Heat, 1995", {}},
        {"broken JSON", R"(["Heat")", {}},
        {"object", R"({"title":"Heat"})", {}},
        {"number", "42", {}},
        {"bare string", R"("Heat")", {}},
        {"literal", "true", {}},
        {"null", "null", {}},
        {"one number among strings", R"(["Heat",1995,"ヒート"])", {}},
        {"a null among strings", R"(["Heat",null])", {}},
        {"a nested array", R"(["Heat",["Ronin"]])", {}},
        {"an object element", R"([{"title":"Heat"}])", {}},
        {"invalid UTF-8",
         "[\"He\xFF"
         "at\"]",
         {}},
        {"trailing text", R"(["Heat"] x)", {}},
        {"empty array", "[]", {}},
        {"two titles", R"(["Heat","ひとりぼっち"])", {"Heat", "ひとりぼっち"}},
        {"escapes", R"(["A \"B\"","\u0416"])", {"A \"B\"", "Ж"}},
        {"empty string element", R"([""])", {""}},
        {"spaces around", " [ \"Heat\" ] \n", {"Heat"}},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseTitleHints(c.value), c.expected);
    }
}

TEST(TitleHints, ScalarsJoinTheHintsWithOneSpace)
{
    EXPECT_EQ(unicodeScalars({}), std::vector<std::uint32_t>{});
    EXPECT_EQ(unicodeScalars({"ab", "Ж"}), (std::vector<std::uint32_t>{0x61, 0x62, 0x20, 0x416}));
    // The space goes between hints, so two empty ones still give one space.
    EXPECT_EQ(unicodeScalars({"", ""}), std::vector<std::uint32_t>{0x20});
    EXPECT_EQ(unicodeScalars({"😀"}), std::vector<std::uint32_t>{0x1F600});
    // Bytes that are not UTF-8 each count as U+FFFD.
    EXPECT_EQ(unicodeScalars({"a\xC3"}), (std::vector<std::uint32_t>{0x61, 0xFFFD}));
    // These three bytes follow the pattern of the surrogate U+D800, which UTF-8 forbids, so each
    // byte is replaced separately.
    EXPECT_EQ(unicodeScalars({"\xED\xA0\x80"}), (std::vector<std::uint32_t>{0xFFFD, 0xFFFD, 0xFFFD}));
}

TEST(TitleHints, HasScriptLooksForAnyScalarInTheClosedRange)
{
    const std::vector<std::uint32_t> scalars = {0x41, 0x3040, 0x30FF};
    EXPECT_TRUE(hasScript(scalars, 0x3040, 0x3040));
    EXPECT_TRUE(hasScript(scalars, 0x30FF, 0x30FF));
    EXPECT_TRUE(hasScript(scalars, 0x3000, 0x3040));
    // The scalars 0x3040 and 0x30FF lie just outside the two ends of this range, and nothing lies
    // within it.
    EXPECT_FALSE(hasScript(scalars, 0x3041, 0x30FE));
    EXPECT_FALSE(hasScript({}, 0, 0x10FFFF));
}

TEST(TitleHints, EachScriptRuleAtBothEndsOfItsRange)
{
    struct Case {
        std::string_view name;
        std::uint32_t scalar;
        Languages expected;
    };
    const Languages english = {"en-US"};
    const Languages japanese = {"ja-JP", "en-US"};
    // Japanese is included because ideographs alone do not tell it from Chinese.
    const Languages chinese = {"ja-JP", "zh-Hans", "zh-Hant", "en-US"};
    const Languages thai = {"th-TH", "en-US"};
    const Languages cyrillic = {"ru-RU", "uk-UA", "en-US"};
    const Languages korean = {"ko-KR", "en-US"};
    const Languages arabic = {"ar-SA", "en-US"};
    // Each range is tested at its first and last scalar and at a neighbour outside each end, so a
    // bound that is off by one fails a case.
    const auto cases = std::to_array<Case>({
        {"before kana", 0x303F, english},
        {"first hiragana", 0x3040, japanese},
        {"last katakana", 0x30FF, japanese},
        {"after katakana", 0x3100, english},
        {"before ideographs", 0x4DFF, english},
        {"first ideograph", 0x4E00, chinese},
        {"last ideograph", 0x9FFF, chinese},
        {"after ideographs", 0xA000, english},
        {"before Thai", 0x0DFF, english},
        {"first Thai", 0x0E00, thai},
        {"last Thai", 0x0E7F, thai},
        {"after Thai", 0x0E80, english},
        {"before Cyrillic", 0x03FF, english},
        {"first Cyrillic", 0x0400, cyrillic},
        {"last Cyrillic Supplement", 0x052F, cyrillic},
        {"after Cyrillic Supplement", 0x0530, english},
        {"before Hangul", 0xABFF, english},
        {"first Hangul syllable", 0xAC00, korean},
        {"last Hangul syllable", 0xD7AF, korean},
        {"after Hangul syllables", 0xD7B0, english},
        {"before Arabic", 0x05FF, english},
        {"first Arabic", 0x0600, arabic},
        {"last Arabic", 0x06FF, arabic},
        {"after Arabic", 0x0700, english},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The leading 0x41 is a Latin "A": it must add no language, and the search has to go past
        // the first scalar.
        EXPECT_EQ(requestedLanguages({0x41, c.scalar}), c.expected);
    }
}

TEST(TitleHints, LanguagesForTypicalHints)
{
    struct Case {
        std::string_view name;
        std::vector<std::string> hints;
        Languages expected;
    };
    // The title "千と千尋の神隠し" mixes ideographs with kana, and the kana rules out Chinese. Cyrillic
    // asks for both Russian and Ukrainian, with no attempt to tell them apart by letters.
    const auto cases = std::to_array<Case>({
        {"no hints", {}, {"en-US"}},
        {"Latin only", {"The Last Harbor", "Amélie"}, {"en-US"}},
        {"hiragana", {"となりのトトロ"}, {"ja-JP", "en-US"}},
        {"ideographs only", {"卧虎藏龙"}, {"ja-JP", "zh-Hans", "zh-Hant", "en-US"}},
        {"katakana and ideographs", {"千と千尋の神隠し"}, {"ja-JP", "en-US"}},
        {"Cyrillic", {"Война и мир"}, {"ru-RU", "uk-UA", "en-US"}},
        {"Ukrainian letters", {"Тіні забутих предків"}, {"ru-RU", "uk-UA", "en-US"}},
        {"Thai", {"องค์บาก"}, {"th-TH", "en-US"}},
        {"Hangul", {"기생충"}, {"ko-KR", "en-US"}},
        {"Arabic", {"وجدة"}, {"ar-SA", "en-US"}},
        {"Thai and Hangul", {"องค์บาก", "기생충"}, {"th-TH", "ko-KR", "en-US"}},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(languagesFor(c.hints), c.expected);
    }
}

TEST(TitleHints, ScriptsAreLookedForAcrossAllHintsTogether)
{
    // Kana in one hint keeps the Chinese languages away even from another hint written in ideographs only.
    EXPECT_EQ(languagesFor({"卧虎藏龙", "となりのトトロ"}), (Languages{"ja-JP", "en-US"}));
    EXPECT_EQ(
        languagesFor({"Война и мир", "卧虎藏龙"}),
        (Languages{"ja-JP", "zh-Hans", "zh-Hant", "ru-RU", "uk-UA", "en-US"}));
    // The hints name Arabic first and Japanese next to last, but the result keeps the fixed order.
    // "Heat" adds nothing, since English is there anyway.
    EXPECT_EQ(
        languagesFor({"وجدة", "기생충", "องค์บาก", "Война и мир", "ひとり", "Heat"}),
        (Languages{"ja-JP", "th-TH", "ru-RU", "uk-UA", "ko-KR", "ar-SA", "en-US"}));
    // The order of the hints does not change the order of the languages.
    EXPECT_EQ(languagesFor({"Heat", "기생충", "Война и мир"}), languagesFor({"Война и мир", "Heat", "기생충"}));
}

TEST(TitleHints, AValueThatIsNotAnArrayOfStringsAsksForEnglishOnly)
{
    for (const std::string_view value : {R"(["Война и мир", 1])", R"({"title":"Война и мир"})", R"("Война и мир")"}) {
        SCOPED_TRACE(value);
        // Runs all three stages: the Cyrillic letters inside a rejected value must not reach the
        // choice of languages.
        EXPECT_EQ(requestedLanguages(unicodeScalars(parseTitleHints(std::string(value)))), Languages{"en-US"});
    }
}

} // namespace
} // namespace cvii::title_glean
