/*
 * Decides whether an updater run may start, and leaves its few traces on disk. Paths are compared
 * as text after lexical normalisation, and the file system is asked where a link could make that
 * text misleading. Both argument checks hand out a value only after their last test, so a caller
 * gets a complete launch or none. The lock, the result file and the clean-up work on the folder
 * passed in and keep no state here.
 */
#include "updater/UpdateLaunch.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "common/Files.h"
#include "common/Json.h"
#include "common/Paths.h"
#include "platform/http/Url.h"
#include "updater/UpdateError.h"
#include "updater/UpdateValues.h"

namespace cvii::updater {

namespace {

namespace fs = std::filesystem;

// A path normalised lexically ("." and ".." steps and doubled separators removed, no trailing separator), links
// not resolved.
fs::path normalised(const std::string& text)
{
    return standardizedPath(text);
}

// Strict and purely textual: a path is not inside itself, and the added slash keeps neighbours
// apart, so "/a/bc" is not inside "/a/b". Both paths must be normalised or resolved beforehand.
bool liesInside(const fs::path& inner, const fs::path& outer)
{
    const std::string innerText = inner.string();
    const std::string prefix = outer.string() + "/";
    return innerText.size() > prefix.size() && innerText.starts_with(prefix);
}

} // namespace

std::optional<UpdateLaunch> checkUpdateLaunch(
    const std::vector<std::string>& arguments, const fs::path& home, const fs::path& updaterBundle)
{
    // The count comes first, so the indexed reads after it stay in range.
    if (arguments.size() != 4 || arguments[0] != "--build" || arguments[2] != "--work") {
        return std::nullopt;
    }
    const std::optional<std::int64_t> requested = updateBuild(arguments[1]);
    if (!requested || arguments[3].empty()) {
        return std::nullopt;
    }
    // Normalising first removes ".." steps and a trailing separator, so the parent comparison sees
    // the real last step. A UUID folder one level deeper fails, its parent being another folder.
    const fs::path work = normalised(arguments[3]);
    if (work.parent_path() != normalised(updatesFolder(home).string()) || !isUUIDText(work.filename().string())) {
        return std::nullopt;
    }
    // lstat describes a link itself where stat would follow it, so a link to a folder is refused
    // too.
    struct stat info{};
    if (::lstat(work.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    const Json channel = updateObject(updaterBundle / "Contents/Resources/UpdateChannel.json");
    const Json* flavor = updateMember(channel, "flavor");
    if (flavor == nullptr || !flavor->is_string() ||
        (flavor->get<std::string>() != "consumer" && flavor->get<std::string>() != "developer")) {
        return std::nullopt;
    }
    UpdateLaunch launch;
    launch.requested = *requested;
    launch.work = work;
    launch.edition = flavor->get<std::string>();
    // The key is optional here: without one the launch still succeeds, and UpdateRun::perform
    // turns a developer run away later.
    if (const Json* key = updateMember(channel, "download_key"); key != nullptr && key->is_string()) {
        launch.accessKey = key->get<std::string>();
    }
    return launch;
}

Result<UniqueFd> takeUpdateLock(const fs::path& updates)
{
    Result<UniqueFd> lock = lockUpdateWork(updates);
    // EWOULDBLOCK is flock's answer when another holder has the lock; every other error counts as
    // a failed preparation. The lock lasts only while the returned descriptor is open, so the
    // caller must keep it for the whole run.
    if (!lock) {
        return updateFailure(lock.error().code == EWOULDBLOCK ? kUpdateAlreadyRunning : kUpdatePrepareFailed);
    }
    return lock;
}

void recordUpdateResult(const fs::path& work, std::string_view state, std::string_view message, std::int64_t requested)
{
    const Json result = {{"state", state}, {"message", message}, {"build", requested}};
    const Result<std::string> text = writeJson(result);
    if (text) {
        (void)writeFileAtomically(work / "result.json", *text, 0600);
    }
}

void clearUpdateWork(const fs::path& work)
{
    // The error_code overloads do not throw for file system errors, so a failed first removal does
    // not stop the second.
    std::error_code ignored;
    fs::remove(work / "update.zip", ignored);
    fs::remove_all(work / "Verified", ignored);
}

Result<IsolatedUpdateTest> checkIsolatedUpdateTest(
    const std::vector<std::string>& arguments, const fs::path& temporary, const fs::path& realHome)
{
    // By index: 2 home, 3 work folder, 4 edition, 5 build, 6 origin, 7 access key, 8 result file.
    if (arguments.size() != 9) {
        return updateFailure(kIsolatedTestInvalid);
    }
    const Error notIsolated = updateFailure(kIsolatedTestNotIsolated);
    if (arguments[2].empty() || arguments[3].empty()) {
        return notIsolated;
    }
    IsolatedUpdateTest test;
    test.home = normalised(arguments[2]);
    test.work = normalised(arguments[3]);
    std::error_code error;
    // On macOS "/tmp" resolves to "/private/tmp", so a home must be given as "/private/tmp/t";
    // "/tmp/t" is refused.
    const fs::path resolvedTemporary = fs::canonical(temporary, error);
    if (error || !liesInside(test.home, resolvedTemporary)) {
        return notIsolated;
    }
    // The text alone is not enough: a home reached through a link could be the real one.
    const fs::path resolvedHome = fs::canonical(test.home, error);
    // canonical fails for a missing path, so the home must exist before the test starts.
    if (error || resolvedHome != test.home || test.home == normalised(realHome.string())) {
        return notIsolated;
    }
    // A real home that cannot be resolved is no failure; the text comparison above then decides
    // alone. Otherwise a test home that contains the real one is refused as well.
    std::error_code realError;
    const fs::path resolvedRealHome = fs::canonical(realHome, realError);
    if (!realError && (resolvedHome == resolvedRealHome || liesInside(resolvedRealHome, resolvedHome))) {
        return notIsolated;
    }
    if (!liesInside(test.work, test.home)) {
        return notIsolated;
    }
    const std::optional<std::int64_t> requested = updateBuild(arguments[5]);
    const std::optional<platform::Url> origin = platform::parseUrl(arguments[6]);
    const std::string& originText = arguments[6];
    const std::size_t authority = originText.find("://");
    const bool pathEmpty =
        authority != std::string::npos && originText.find_first_of("/?#", authority + 3) == std::string::npos;
    if (!requested || !origin || origin->scheme != "http" || origin->host != "127.0.0.1" || !pathEmpty ||
        originText.find('@') != std::string::npos) {
        return notIsolated;
    }
    test.edition = arguments[4];
    test.requested = *requested;
    test.fixtureOrigin = originText;
    // The argument count is fixed, so the word "none" stands for a missing key.
    if (arguments[7] != "none") {
        test.accessKey = arguments[7];
    }
    test.resultFile = arguments[8];
    return test;
}

} // namespace cvii::updater
