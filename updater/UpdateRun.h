// The whole update, from the installed version to the address to reopen: the feed, the offer, the download and its
// digest, the archive rules, the unpack, the unpacked application's checks, the installed application's apply mode
// and the confirmation of the installed build. Runs on one thread and blocks it; talks to the user only through
// its two callbacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/Result.h"
#include "updater/UpdateHTTPClient.h"
#include "updater/UpdateSpace.h"

namespace cvii::updater {

inline constexpr const char* kUpdateInformationUnreadable = "The update information could not be read.";
inline constexpr const char* kUpdateDigestMismatch = "The update download did not pass verification. Try Update again.";
inline constexpr const char* kUpdateArchiveNotOpened = "The update archive could not be opened.";
inline constexpr const char* kUpdateNotConfirmed = "The installed update could not be confirmed.";

inline constexpr const char* kProgressChecking = "Checking update…";
inline constexpr const char* kProgressDownloading = "Downloading update…";
inline constexpr const char* kProgressVerifying = "Verifying update…";
inline constexpr const char* kProgressCheckingInstallation = "Checking installation…";
inline constexpr const char* kProgressInstalling = "Installing update…";
inline constexpr const char* kProgressReopening = "Reopening CVII…";

// One progress report: the status line, the bar's fraction (none: no measurable progress) and whether the user
// may still cancel. Called from the pipeline's thread, the download's and the tool runner's reader.
using UpdateProgressReport =
    std::function<void(const std::string& message, std::optional<double> fraction, bool cancellable)>;
// One storage measurement. Called from the pipeline's thread and the tool runner's reader.
using UpdateStorageReport = std::function<void(const UpdateSpace& space)>;

struct UpdateRun {
    std::filesystem::path home; // whose installed application is updated
    std::filesystem::path work; // the run's work folder
    std::string edition; // "developer" selects the developer channel and key
    std::int64_t requested = 0;
    std::optional<std::string> accessKey;
    std::optional<std::string> fixtureOrigin; // the isolated test's loopback origin
    bool test = false; // the isolated test: the apply run is the installed application's upgrade self-test

    // home/Applications/Corvane II.app
    std::filesystem::path currentApp() const;

    // Runs the update and answers currentApp() to reopen. Leaves "update.zip" (until the installation begins) and
    // "Verified" in the work folder. Errors: an updateFailure with the sentence the user reads, or the platform's
    // own error (a JSON parse, a folder that cannot be made, a program that cannot start).
    Result<std::filesystem::path> perform(
        UpdateHTTPClient& client, const UpdateStorageReport& storage, const UpdateProgressReport& progress) const;
};

} // namespace cvii::updater
