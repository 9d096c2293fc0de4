/*
 * Turns a list of frame paths into one JSON array and an exit status. The run's languages are
 * worked out once from the hints, then all paths go to the frame reader together, and its results
 * are matched to the paths by index. A frame that could not be read becomes an error object in its
 * own place, so the array keeps one object per argument.
 */
#include "tools/TitleGlean/TitleGlean.h"

#include <cstddef>
#include <system_error>

#include "common/Json.h"
#include "platform/text/RecognitionLanguages.h"
#include "tools/TitleGlean/TitleHints.h"
#include "tools/TitleGlean/Utf8.h"

namespace cvii::title_glean {

namespace {

constexpr std::string_view kFrameKey = "frame";
constexpr std::string_view kLinesKey = "lines";
constexpr std::string_view kErrorKey = "error";
constexpr std::string_view kFrameNotRead = "Frame could not be read";
constexpr std::string_view kFallbackLanguage = "en-US";

Json frameResult(const std::string& argument, const FrameLines& lines)
{
    Json result = Json::object();
    result[kFrameKey] = frameName(argument);
    // A frame that was read but kept no text holds an empty list, not nullopt, so it gets empty
    // "lines" and no error.
    if (lines) {
        result[kLinesKey] = *lines;
    } else {
        result[kErrorKey] = kFrameNotRead;
    }
    return result;
}

} // namespace

RecognitionPlan planRecognition(const Options& options)
{
    RecognitionPlan plan;
    plan.hints = parseTitleHints(options.hintData);
    plan.requestedLanguages = requestedLanguages(unicodeScalars(plan.hints));
    // The fallback stands in only when no list comes back at all; an empty list is kept as it is.
    plan.availableLanguages = platform::text::installedRecognitionLanguages(options.tessdataFolder)
                                  .value_or(std::vector<std::string>{std::string(kFallbackLanguage)});
    plan.languages = platform::text::usableLanguages(plan.requestedLanguages, plan.availableLanguages);
    return plan;
}

std::string frameName(const std::string& argument)
{
    std::string_view path = argument;
    // Strips every trailing slash: "a/shots//" becomes "a/shots" and later yields "shots", while
    // "//" becomes empty and yields "/".
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path.empty()) {
        if (!argument.empty()) {
            return "/";
        }
        // An empty path stands for the current folder, as every relative path starts from it.
        std::error_code error;
        // With the error argument a failed lookup gives an empty path instead of throwing; its
        // name is then empty, as it is for the root folder, and both yield "/".
        const auto name = std::filesystem::current_path(error).filename().string();
        return name.empty() ? "/" : validUtf8(name);
    }
    const auto slash = path.rfind('/');
    return validUtf8(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {

ToolOutcome readFrames(const Options& options, const std::vector<std::string>& arguments)
{
    Json frames = Json::array();
    // Without arguments no languages are planned and no engine is set up; the empty array is
    // written as it stands.
    if (!arguments.empty()) {
        const RecognitionPlan plan = planRecognition(options);
        // The recognizer's own default language stays when no requested language is installed.
        const FrameReading reading = readFrameLines(
            arguments,
            {.tessdataFolder = options.tessdataFolder,
             .languages = platform::text::tesseractLanguageList(plan.languages)},
            options.limits);
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            frames.push_back(frameResult(arguments[i], reading.frames[i]));
        }
    }
    // Every string in the array is valid UTF-8, so encoding cannot fail.
    return ToolOutcome{static_cast<int>(ExitStatus::Finished), writeJson(frames).value_or("[]"), ""};
}

} // namespace

int run(const Options& options, const std::vector<std::string>& arguments, Streams& streams)
{
    ToolOutcome outcome;
    try {
        // The assignment happens only when reading returns, so after an exception the outcome
        // still has its initial values and only the status changes.
        outcome = readFrames(options, arguments);
    } catch (...) {
        // Every frame's own failure is caught while it is read; this is only the last resort.
        outcome.status = static_cast<int>(ExitStatus::Failed);
    }
    return printOutcome(outcome, streams, UnwrittenResult{static_cast<int>(ExitStatus::Failed), ""});
}

} // namespace cvii::title_glean
