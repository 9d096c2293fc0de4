#include "tools/poster_stamp/PosterStamp.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include <sys/stat.h>

#include "common/Paths.h"
#include "platform/finder/WorkspaceIcon.h"

namespace cvii::poster_stamp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChooseBoth = "Choose a poster image and a movie file. No file was changed.";
constexpr std::string_view kChooseExisting = "Choose an existing poster and movie file. No file was changed.";
constexpr std::string_view kUnreadablePoster = "The poster image could not be read. No file was changed.";
constexpr std::string_view kNotApplied = "The poster file icon could not be applied.";
constexpr auto kFormats =
    std::to_array<std::string_view>({"mkv", "mp4", "m4v", "mov", "avi", "m2ts", "ts", "vob", "webm", "mpg", "mpeg"});

ToolOutcome fail(std::string_view message, ExitStatus status = ExitStatus::Refused)
{
    return ToolOutcome{static_cast<int>(status), "", std::string(message) + '\n'};
}

bool isMovieFormat(const fs::path& path)
{
    std::string extension = path.extension().string();
    if (extension.empty()) {
        return false;
    }
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return std::find(kFormats.begin(), kFormats.end(), extension) != kFormats.end();
}

// The item itself (a link is not followed) must be a regular file.
bool isPlainRegularFile(const fs::path& path)
{
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

ToolOutcome stamp(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2) {
        return fail(kChooseBoth);
    }
    const fs::path imageURL = standardizedPath(arguments[0]);
    const fs::path movieURL = standardizedPath(arguments[1]);
    if (imageURL == movieURL || !isMovieFormat(movieURL)) {
        return fail(kChooseExisting);
    }
    if (!isPlainRegularFile(imageURL) || !isPlainRegularFile(movieURL)) {
        return fail(kChooseExisting);
    }

    // The header is read first: a poster beyond the size limit is refused before any pixel is decoded. Only an
    // icon's worth of pixels is kept.
    const Result<platform::finder::IconImage> poster =
        platform::finder::loadIconImageToFit(imageURL, platform::finder::kIconSide);
    if (!poster || poster->width <= 0 || poster->height <= 0) {
        return fail(kUnreadablePoster);
    }

    // The tool's one sentence for a refusal of the workspace leaves no room for its cause.
    if (!platform::finder::setIcon(&*poster, movieURL)) {
        return fail(kNotApplied, ExitStatus::NotApplied);
    }
    return ToolOutcome{static_cast<int>(ExitStatus::Applied), "Poster file icon applied.\n", ""};
}

} // namespace

int run(const std::vector<std::string>& arguments, Streams& streams)
{
    ToolOutcome outcome;
    try {
        outcome = stamp(arguments);
    } catch (...) {
        outcome = fail(kNotApplied, ExitStatus::NotApplied);
    }
    // The icon is set, but a caller that cannot read the sentence must not take the run for done.
    return printOutcome(outcome, streams, UnwrittenResult{static_cast<int>(ExitStatus::NotApplied), ""});
}

} // namespace cvii::poster_stamp
