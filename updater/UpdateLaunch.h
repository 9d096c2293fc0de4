// How an updater run begins and ends on disk: the launch arguments and the work folder they name, the updater's
// channel file, the lock that keeps two updater processes apart, the result file, the clean-up of a work folder,
// and the arguments of the isolated update test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "common/UniqueFd.h"
#include "common/UpdateWork.h" // updatesFolder, isUUIDText and the sweep of old work folders

namespace cvii::updater {

inline constexpr const char* kUpdatePrepareFailed = "The update could not be prepared. Try again.";
inline constexpr const char* kUpdateAlreadyRunning = "Another CVII update is already running.";
inline constexpr const char* kIsolatedTestInvalid = "Invalid isolated updater test";
inline constexpr const char* kIsolatedTestNotIsolated =
    "Updater tests require an isolated temporary home and local fixture";

// What a checked application-mode launch runs.
struct UpdateLaunch {
    std::int64_t requested = 0;
    std::filesystem::path work;
    std::string edition;
    std::optional<std::string> accessKey;
};

// The launch checks of application mode: exactly "--build" BUILD "--work" PATH (`arguments` without the program);
// a work folder whose parent is the updates folder of `home`, named by a UUID, that is a folder and not a link;
// and an updater channel file (`updaterBundle`/Contents/Resources/UpdateChannel.json) whose "flavor" is
// "consumer" or "developer". Nothing when any check fails.
std::optional<UpdateLaunch> checkUpdateLaunch(
    const std::vector<std::string>& arguments,
    const std::filesystem::path& home,
    const std::filesystem::path& updaterBundle);

// Takes the update lock in `updates`: "update.lock" opened read-write (created 0600 when missing, never through a
// link, close-on-exec, so nothing the run starts can hold it) with an exclusive non-blocking flock. Errors: an
// updateFailure with kUpdatePrepareFailed when it cannot be opened, kUpdateAlreadyRunning when another holds it.
Result<UniqueFd> takeUpdateLock(const std::filesystem::path& updates);

// Writes `work`/result.json atomically: {"build":requested,"message":message,"state":state}. Failures are ignored.
void recordUpdateResult(
    const std::filesystem::path& work, std::string_view state, std::string_view message, std::int64_t requested);

// Removes `work`/update.zip and `work`/Verified with its contents (links removed as links, never followed); every
// error is ignored.
void clearUpdateWork(const std::filesystem::path& work);

// The checked arguments of the isolated update test.
struct IsolatedUpdateTest {
    std::filesystem::path home;
    std::filesystem::path work;
    std::string edition;
    std::int64_t requested = 0;
    std::string fixtureOrigin;
    std::optional<std::string> accessKey;
    std::filesystem::path resultFile;
};

// Checks the isolated test's nine arguments (`arguments` with the program at 0). The home must lie inside the
// resolved `temporary` folder, must resolve to exactly its own normalised text (no link anywhere on its path) and
// must not be or resolve to `realHome`; the work folder must lie inside the home; the origin must be
// "http://127.0.0.1[:port]" with no path. Errors: an updateFailure with kIsolatedTestInvalid (wrong count) or
// kIsolatedTestNotIsolated.
Result<IsolatedUpdateTest> checkIsolatedUpdateTest(
    const std::vector<std::string>& arguments,
    const std::filesystem::path& temporary,
    const std::filesystem::path& realHome);

} // namespace cvii::updater
