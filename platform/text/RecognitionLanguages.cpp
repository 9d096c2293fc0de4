/*
 * Maps recognition language identifiers to tesseract codes through one fixed table, which also
 * decides which data files are looked for and in what order. The installed identifiers can serve
 * as `available` in usableLanguages(), whose result tesseractLanguageList() can turn into the
 * engine's argument.
 */
#include "platform/text/RecognitionLanguages.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <system_error>

namespace cvii::platform::text {

namespace fs = std::filesystem;

namespace {

struct RecognitionLanguage {
    std::string_view identifier;
    std::string_view tesseractCode;
};

constexpr auto kRecognitionLanguages = std::to_array<RecognitionLanguage>({
    {"ja-JP", "jpn"},
    {"zh-Hans", "chi_sim"},
    {"zh-Hant", "chi_tra"},
    {"th-TH", "tha"},
    {"ru-RU", "rus"},
    {"uk-UA", "ukr"},
    {"ko-KR", "kor"},
    {"ar-SA", "ara"},
    {"en-US", "eng"},
});

constexpr std::string_view kDefaultTesseractLanguage = "eng";
constexpr std::string_view kLanguageDataSuffix = ".traineddata";

} // namespace

std::optional<std::string_view> tesseractLanguageCode(std::string_view language)
{
    for (const auto& entry : kRecognitionLanguages) {
        if (entry.identifier == language) {
            // Refers to a string literal in the table, so the view stays valid after `language` is
            // gone.
            return entry.tesseractCode;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> installedRecognitionLanguages(const fs::path& tessdataFolder)
{
    std::error_code error;
    // The error_code overload reports failure as false instead of throwing. A readable folder
    // without data files gives an empty list, not nullopt.
    if (tessdataFolder.empty() || !fs::is_directory(tessdataFolder, error)) {
        return std::nullopt;
    }
    std::vector<std::string> installed;
    for (const auto& entry : kRecognitionLanguages) {
        std::string file(entry.tesseractCode);
        file += kLanguageDataSuffix;
        if (fs::is_regular_file(tessdataFolder / file, error)) {
            installed.emplace_back(entry.identifier);
        }
    }
    return installed;
}

std::vector<std::string> usableLanguages(
    const std::vector<std::string>& requested, const std::vector<std::string>& available)
{
    std::vector<std::string> usable;
    // A language requested twice is kept twice.
    std::ranges::copy_if(requested, std::back_inserter(usable), [&](const std::string& language) {
        return std::ranges::find(available, language) != available.end();
    });
    return usable;
}

std::string tesseractLanguageList(const std::vector<std::string>& languages)
{
    std::string list;
    for (const auto& language : languages) {
        const auto code = tesseractLanguageCode(language);
        if (!code) {
            continue;
        }
        // Testing the list rather than the position keeps a skipped first language from leaving a
        // stray "+": "xx", "ja-JP", "en-US" gives "jpn+eng".
        if (!list.empty()) {
            list += '+';
        }
        list += *code;
    }
    return list.empty() ? std::string(kDefaultTesseractLanguage) : list;
}

} // namespace cvii::platform::text
