// The engine's title hints ("CORVANE_TITLE_HINTS") and the recognition languages chosen from the scripts in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cvii::title_glean {

// The hints in `hintData`, the variable's bytes (nullopt when the variable is not set): the strings of a JSON array
// whose every element is a string, in order. Anything else gives no hints: text that is not JSON (invalid UTF-8
// included), a top-level object, number, string or literal, or an array with any element that is not a string.
// A malformed value is never an error.
std::vector<std::string> parseTitleHints(const std::optional<std::string>& hintData);

// The Unicode scalar values of `hints` joined with one space (U+0020). A byte that does not start a valid UTF-8
// sequence counts as U+FFFD (hints from parseTitleHints are always valid UTF-8).
std::vector<std::uint32_t> unicodeScalars(const std::vector<std::string>& hints);

// Whether any value of `scalars` lies in the closed range [lower, upper]; false for no scalars.
bool hasScript(const std::vector<std::uint32_t>& scalars, std::uint32_t lower, std::uint32_t upper);

// The recognition languages the scripts of `scalars` ask for, each at most once, in this order:
//   kana or CJK ideographs            -> "ja-JP"
//   CJK ideographs without any kana   -> "zh-Hans", "zh-Hant"
//   Thai                              -> "th-TH"
//   Cyrillic (with its supplement)    -> "ru-RU", "uk-UA"
//   Hangul syllables                  -> "ko-KR"
//   Arabic                            -> "ar-SA"
//   always                            -> "en-US"
std::vector<std::string> requestedLanguages(const std::vector<std::uint32_t>& scalars);

} // namespace cvii::title_glean
