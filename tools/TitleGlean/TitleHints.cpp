/*
 * Turns hint text into a list of languages in three steps, each made to take the previous one's
 * result: a JSON array becomes strings, the strings become one run of code points, and the code
 * points are tested against fixed script ranges. The functions share no state. Bad input shrinks
 * the result instead of failing, and English closes the list in every case, so the list is never
 * empty.
 */
#include "tools/TitleGlean/TitleHints.h"

#include <algorithm>

#include "common/Json.h"
#include "tools/TitleGlean/Utf8.h"

namespace cvii::title_glean {

namespace {

// Script ranges, closed at both ends.
constexpr std::uint32_t kKanaFirst = 0x3040; // hiragana and katakana
constexpr std::uint32_t kKanaLast = 0x30FF;
constexpr std::uint32_t kIdeographFirst = 0x4E00; // CJK unified ideographs
constexpr std::uint32_t kIdeographLast = 0x9FFF;
constexpr std::uint32_t kThaiFirst = 0x0E00;
constexpr std::uint32_t kThaiLast = 0x0E7F;
constexpr std::uint32_t kCyrillicFirst = 0x0400; // Cyrillic and Cyrillic Supplement
constexpr std::uint32_t kCyrillicLast = 0x052F;
constexpr std::uint32_t kHangulFirst = 0xAC00; // Hangul syllables
constexpr std::uint32_t kHangulLast = 0xD7AF;
constexpr std::uint32_t kArabicFirst = 0x0600;
constexpr std::uint32_t kArabicLast = 0x06FF;

} // namespace

std::vector<std::string> parseTitleHints(const std::optional<std::string>& hintData)
{
    if (!hintData) {
        return {};
    }
    const auto parsed = parseJson(*hintData);
    if (!parsed || !parsed->is_array()) {
        return {};
    }
    std::vector<std::string> hints;
    hints.reserve(parsed->size());
    for (const auto& element : *parsed) {
        if (!element.is_string()) {
            // One wrong element also discards the hints gathered before it: ["Heat", 5] gives
            // none, not "Heat".
            return {};
        }
        hints.push_back(element.get_ref<const std::string&>());
    }
    return hints;
}

std::vector<std::uint32_t> unicodeScalars(const std::vector<std::string>& hints)
{
    std::vector<std::uint32_t> scalars;
    for (std::size_t index = 0; index < hints.size(); ++index) {
        // The space keeps neighbouring hints apart and asks for no language, since U+0020 lies
        // outside every range above.
        if (index > 0) {
            scalars.push_back(U' ');
        }
        const auto decoded = utf8Scalars(hints[index]);
        scalars.insert(scalars.end(), decoded.begin(), decoded.end());
    }
    return scalars;
}

bool hasScript(const std::vector<std::uint32_t>& scalars, std::uint32_t lower, std::uint32_t upper)
{
    return std::ranges::any_of(scalars, [&](std::uint32_t scalar) { return scalar >= lower && scalar <= upper; });
}

std::vector<std::string> requestedLanguages(const std::vector<std::uint32_t>& scalars)
{
    const bool kana = hasScript(scalars, kKanaFirst, kKanaLast);
    const bool ideographs = hasScript(scalars, kIdeographFirst, kIdeographLast);
    std::vector<std::string> languages;
    if (kana || ideographs) {
        languages.emplace_back("ja-JP");
    }
    // Ideographs alone may be Japanese or Chinese, so both are asked for; any kana settles it as
    // Japanese. U+6771 alone gives ja-JP, zh-Hans, zh-Hant and en-US; with U+306E beside it, ja-JP
    // and en-US.
    if (ideographs && !kana) {
        languages.emplace_back("zh-Hans");
        languages.emplace_back("zh-Hant");
    }
    if (hasScript(scalars, kThaiFirst, kThaiLast)) {
        languages.emplace_back("th-TH");
    }
    if (hasScript(scalars, kCyrillicFirst, kCyrillicLast)) {
        languages.emplace_back("ru-RU");
        languages.emplace_back("uk-UA");
    }
    if (hasScript(scalars, kHangulFirst, kHangulLast)) {
        languages.emplace_back("ko-KR");
    }
    if (hasScript(scalars, kArabicFirst, kArabicLast)) {
        languages.emplace_back("ar-SA");
    }
    languages.emplace_back("en-US");
    return languages;
}

} // namespace cvii::title_glean
