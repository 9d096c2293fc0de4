// The run pipeline's own decisions that need no network: the installed build, the developer key's form, the
// space test's sentence and the apply run's exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "updater/UpdateSpace.h"

namespace cvii::updater {

inline constexpr const char* kNotNewer = "This update is not newer than the installed version.";
inline constexpr const char* kDeveloperConnectionMissing =
    "The Developer update connection is missing. Use the matching CVII release to restore it.";
inline constexpr const char* kFreeSomeSpace = ". Free some space on your Mac, then try Update again.";

// The installed application: `home`/Applications/Corvane II.app.
std::filesystem::path installedApplication(const std::filesystem::path& home);

// The build an application bundle reports: its Info.plist's "CFBundleVersion" read with updateBuild; nothing when
// there is none.
std::optional<std::int64_t> bundleBuild(const std::filesystem::path& application);

// The installed build when it is lower than `requested`; else an updateFailure with kNotNewer.
Result<std::int64_t> installedBuildBelow(const std::filesystem::path& home, std::int64_t requested);

// True for exactly 43 characters of A-Z, a-z, 0-9, "_" and "-".
bool isDeveloperDownloadKey(std::string_view key);

// Nothing when `space` fits; else the sentence: its description, then kFreeSomeSpace.
std::optional<std::string> spaceShortfall(const UpdateSpace& space);

// The outcome of the apply run's exit status: nothing for 0, else the sentence to fail with. For 24 the sentence
// names the last install-space line of `output` (the run's collected output), when there is one.
std::optional<std::string> applyStatusSentence(int status, std::string_view output);

} // namespace cvii::updater
