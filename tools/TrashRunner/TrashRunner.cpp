#include "tools/TrashRunner/TrashRunner.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <utility>

#include <sys/stat.h>

#include "common/Json.h"
#include "common/Paths.h"
#include "platform/system/Trash.h"

namespace cvii::trash_runner {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTrashFolder = "--trash";
constexpr std::string_view kTrashFile = "--trash-file";
constexpr std::string_view kMoveFailed = "The item could not be moved to Trash. It was not permanently deleted.\n";
// A result that cannot be written is a failed run with nothing more to say: the caller never learns where the item
// went.
constexpr UnwrittenResult kUnwritten{static_cast<int>(ExitStatus::MoveFailed), ""};
constexpr std::size_t kMinimumComponents = 4; // the root "/" counts as one
constexpr auto kMovieExtensions =
    std::to_array<std::string_view>({"mkv", "mp4", "m4v", "avi", "mov", "mpg", "mpeg", "ts", "m2ts"});

ToolOutcome finish(ExitStatus status, std::string out = {}, std::string_view err = {})
{
    return ToolOutcome{static_cast<int>(status), std::move(out), std::string(err)};
}

std::size_t componentCount(const fs::path& path)
{
    return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

bool isMovieExtension(const fs::path& path)
{
    std::string extension = path.extension().string();
    if (extension.empty()) {
        return false;
    }
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    return std::find(kMovieExtensions.begin(), kMovieExtensions.end(), extension) != kMovieExtensions.end();
}

// The path and kind rules; true when the item may go to the Trash in this mode.
bool accepted(const fs::path& path, std::string_view mode)
{
    if (componentCount(path) < kMinimumComponents) {
        return false;
    }
    struct stat followed{};
    if (::stat(path.c_str(), &followed) != 0) {
        return false; // nothing there, or a dangling link
    }
    const bool directory = S_ISDIR(followed.st_mode);
    struct stat own{};
    if (::lstat(path.c_str(), &own) != 0 || S_ISLNK(own.st_mode)) {
        return false;
    }
    if (mode == kTrashFolder) {
        return directory;
    }
    return !directory && isMovieExtension(path) && S_ISREG(own.st_mode);
}

ToolOutcome trash(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2 || (arguments[0] != kTrashFolder && arguments[0] != kTrashFile)) {
        return finish(ExitStatus::BadArguments);
    }
    const fs::path path = standardizedPath(arguments[1]);
    if (!accepted(path, arguments[0])) {
        return finish(ExitStatus::Refused);
    }
    auto moved = platform::moveToTrash(path, homeFolder());
    if (!moved) {
        return finish(ExitStatus::MoveFailed, {}, kMoveFailed);
    }
    auto result = writeJson(Json{{"trashed", true}, {"location", moved->string()}});
    if (!result) {
        // A location that is not UTF-8 cannot be reported; the item has been moved all the same.
        result = writeJson(Json{{"trashed", true}, {"location", ""}});
    }
    return finish(ExitStatus::Moved, std::move(*result));
}

} // namespace

int run(const std::vector<std::string>& arguments, Streams& streams)
{
    ToolOutcome outcome;
    try {
        outcome = trash(arguments);
    } catch (...) {
        outcome = finish(ExitStatus::MoveFailed);
    }
    return printOutcome(outcome, streams, kUnwritten);
}

} // namespace cvii::trash_runner
