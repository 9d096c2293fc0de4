#include "tools/poster_stamp/PosterStamp.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <ostream>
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

int fail(Streams& streams, std::string_view message, ExitStatus status = ExitStatus::Refused)
{
    streams.err << message << '\n';
    streams.err.flush();
    return static_cast<int>(status);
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

} // namespace

int run(const std::vector<std::string>& arguments, Streams& streams)
{
    if (arguments.size() != 2) {
        return fail(streams, kChooseBoth);
    }
    const fs::path imageURL = standardizedPath(arguments[0]);
    const fs::path movieURL = standardizedPath(arguments[1]);
    if (imageURL == movieURL || !isMovieFormat(movieURL)) {
        return fail(streams, kChooseExisting);
    }
    if (!isPlainRegularFile(imageURL) || !isPlainRegularFile(movieURL)) {
        return fail(streams, kChooseExisting);
    }

    // The header is read first: a poster beyond the size limit is refused before any pixel is decoded. Only an
    // icon's worth of pixels is kept.
    const Result<platform::finder::IconImage> poster =
        platform::finder::loadIconImageToFit(imageURL, platform::finder::kIconSide);
    if (!poster || poster->width <= 0 || poster->height <= 0) {
        return fail(streams, kUnreadablePoster);
    }

    if (!platform::finder::setIcon(&*poster, movieURL)) {
        return fail(streams, kNotApplied, ExitStatus::NotApplied);
    }
    streams.out << "Poster file icon applied.\n";
    streams.out.flush();
    return static_cast<int>(ExitStatus::Applied);
}

} // namespace cvii::poster_stamp
