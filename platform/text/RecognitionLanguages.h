// The recognition languages the tool can ask for, the tesseract language data behind each, and the choice of
// languages for a run.
//
//   "ja-JP" jpn, "zh-Hans" chi_sim, "zh-Hant" chi_tra, "th-TH" tha, "ru-RU" rus, "uk-UA" ukr, "ko-KR" kor,
//   "ar-SA" ara, "en-US" eng
//
// A language is supported when its data file "<code>.traineddata" is installed in the language-data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvii::platform::text {

// The tesseract language code for a recognition language ("ru-RU" -> "rus"); nullopt for any other identifier.
std::optional<std::string_view> tesseractLanguageCode(std::string_view language);

// The supported recognition languages, in the order of the table above: those whose data file is a regular file
// (or a link to one) in `tessdataFolder`. Nullopt when the folder itself cannot be read (missing, not a folder).
std::optional<std::vector<std::string>> installedRecognitionLanguages(const std::filesystem::path& tessdataFolder);

// The members of `requested` that occur in `available` (exact comparison), in the order of `requested`.
std::vector<std::string> usableLanguages(
    const std::vector<std::string>& requested, const std::vector<std::string>& available);

// The tesseract language argument for `languages`: their codes joined with "+" ("jpn+eng"), languages without a
// code left out; "eng", the recognizer's own default, when none is left.
std::string tesseractLanguageList(const std::vector<std::string>& languages);

} // namespace cvii::platform::text
