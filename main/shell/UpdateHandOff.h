// The dashboard's update hand-offs. installUpdate: a verified copy of the updater that ships in the application's
// resources is staged in a fresh work folder, opened as a new instance with the build and the work folder, watched
// until it exits, and its result shown on the page. chooseUpdateInstaller: a developer installation picks its
// developer installer in an open panel; the pick is vetted (identifiers, builds, manifest, signature, publisher)
// and opened. Every step reaches the page as one "cvii-update-installer" event through the Host.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Json.h"
#include "main/shell/CollaboratorHost.h"
#include "platform/core/Lifetime.h"

namespace cvii::platform {
class ProcessExitSource;
class UiKit;
class Window;
class WorkerPool;
} // namespace cvii::platform

namespace cvii::shell {

inline constexpr std::string_view kUpdateInstallerEvent = "cvii-update-installer";

inline constexpr const char* kUpdateAlreadyRunning = "An update is already running.";
inline constexpr const char* kCheckBeforeInstalling = "Check for updates again before installing.";
inline constexpr const char* kOpenFromApplications = "Open CVII from your Applications folder before updating.";
inline constexpr const char* kDownloadingUpdate = "Downloading update…";
inline constexpr const char* kUpdaterNotPrepared = "The updater could not be prepared. Try Update again.";
inline constexpr const char* kUpdaterNotStarted = "The updater could not start. Try Update again.";
inline constexpr const char* kUpdateWindowClosed = "The update window closed. You can try Update again.";

inline constexpr const char* kChooserAlreadyOpen = "The updater chooser is already open.";
inline constexpr const char* kCheckBeforeChoosing = "Check for updates again before choosing an updater.";
inline constexpr const char* kNoUpdaterSelected = "No updater selected. Your installed version is unchanged.";
inline constexpr const char* kCheckingDeveloperUpdater = "Checking the Developer updater…";
inline constexpr const char* kDeveloperUpdaterOpened =
    "Developer updater opened. Follow its update prompt to continue.";
inline constexpr const char* kDeveloperUpdaterNotOpened =
    "The Developer updater could not open. Try opening it in Finder.";

// Error domain of the staging step: 1 "Updates.noindex" is a link, 2 the copied updater failed a check.
inline constexpr const char* kUpdateHandOffDomain = "CVII.Update";

// Whether a codesign display output (its standard error) names the maker's team: a line that, trimmed, is exactly
// "TeamIdentifier=" and the team of the build settings.
bool matchingUpdatePublisher(std::string_view text);

// One to nine decimal digits, the first not 0.
bool isOfferedBuild(std::string_view build);

// The developer installer's package tests, in order: the flavour's installer identifier and `build` on the wrapper,
// the manifest's flavour, build (a string) and "upgrade_supported" true, the inner application's identifier and
// build. Exact comparisons; anything missing fails.
bool matchingUpdateInstaller(
    const Json& wrapper, const Json& payload, const Json& application, std::string_view flavor, std::string_view build);

// The user's Downloads folder: XDG_DOWNLOAD_DIR of "user-dirs.dirs" in the configuration folder when it names an
// absolute folder ("$HOME/..." expanded), else `home`/Downloads.
std::filesystem::path downloadsFolder(const std::filesystem::path& home);

// Main thread only. The Host must outlive it.
class UpdateHandOff {
public:
    class Host : public CollaboratorHost {
    public:
        // Sends {"message","busy"} to the dashboard page as the "cvii-update-installer" event.
        virtual void reportUpdateInstaller(std::string_view message, bool busy) = 0;
        // The main window, for the chooser's sheet; nullptr when there is none.
        virtual platform::Window* mainWindow() = 0;
    };

    struct Setting {
        std::filesystem::path home; // the user's home folder
        std::filesystem::path bundle; // the running application's bundle ("…/Corvane II.app")
        std::filesystem::path support; // the runtime folder, which holds "build-profile.json"
        std::filesystem::path codesign; // the signature tool
    };

    UpdateHandOff(platform::UiKit& kit, platform::WorkerPool& workers, Setting setting, Host& host);
    UpdateHandOff(const UpdateHandOff&) = delete;
    UpdateHandOff& operator=(const UpdateHandOff&) = delete;
    ~UpdateHandOff();

    void installAvailableUpdate(std::string_view build);
    void chooseUpdateInstaller(std::string_view build);

    bool automaticUpdateRunning() const { return automaticUpdateRunning_; }
    bool choosingUpdateInstaller() const { return choosingUpdateInstaller_; }
    // The running updater's exit source; null when none runs.
    const platform::ProcessExitSource* automaticUpdateExit() const { return automaticUpdateExit_.get(); }

private:
    std::optional<std::int64_t> installedBuild() const;
    void openUpdater(const std::string& build, const std::filesystem::path& work);
    void updaterExited(const std::filesystem::path& work);
    void vetted(bool accepted, const std::string& build, const std::filesystem::path& chosen);

    platform::UiKit& kit_;
    platform::WorkerPool& workers_;
    Setting setting_;
    Host& host_;
    bool automaticUpdateRunning_ = false;
    bool choosingUpdateInstaller_ = false;
    std::unique_ptr<platform::ProcessExitSource> automaticUpdateExit_;
    std::unique_ptr<platform::ProcessExitSource> developerInstaller_;
    platform::LifetimeToken lifetime_; // last: late replies see the hand-off as gone while its fields go
};

} // namespace cvii::shell
