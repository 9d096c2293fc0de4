// The setup-and-upgrade services as the application's entry reaches them. EngineUpgradeServices are the real ones;
// tests give their own.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include <sys/types.h>

#include "common/Result.h"
#include "platform/system/Bundle.h"

namespace cvii::setup {

// Whether an upgrade run is the isolated test run against a disposable home: every tool run is told so, and no
// running copy of the installed application is looked up or asked to quit.
enum class TestMode {
    Off,
    On,
};

// The error of prepareFirstLaunchWithProgress (domain "CVII.Setup") when the application was asked to end while
// setup ran: the setup's programs are ended with their process groups, and nothing is shown about it.
inline constexpr int kSetupEndedWithApplication = 6;

// A piece of upgrade work: the upgrade tool's exit status, or an error when it could not be run at all.
using UpgradeWork = std::function<Result<int>()>;

// The operations of first-launch setup and in-place upgrades that the entry calls. Every operation is called on
// the main thread, before the application's main window exists.
class UpgradeServices {
public:
    UpgradeServices() = default;
    UpgradeServices(const UpgradeServices&) = delete;
    UpgradeServices& operator=(const UpgradeServices&) = delete;
    virtual ~UpgradeServices() = default;

    // Unpacks the verified upgrade resources and runs the upgrade tool in `mode` ("check", "recover",
    // "rollback-check", "rollback" or "apply") against `home`. Returns the tool's exit status: 0 done, 22 disc
    // work still running, 23 other copies of the application did not quit within 10 seconds, 24 not enough
    // space, anything else failed. Errors: the resources cannot be verified or unpacked ("CVII.Setup" 1-3,
    // "CVII.Upgrade" 1), or the tool cannot be started.
    virtual Result<int> updateExistingInstallation(
        const std::filesystem::path& home, std::string_view mode, TestMode test) = 0;

    // Runs `work` while the upgrade progress window is shown, and returns its status; 1 when the work fails with
    // an error. Returns only when the work has ended.
    virtual int showUpgradeProgress(const UpgradeWork& work) = 0;

    // True only when `pid` is at least 2, `identity` is not empty, the process exists and its start time and
    // command line, as "/bin/ps" prints them, are exactly `identity` (white space at both ends of the output
    // removed). Blocks until "/bin/ps" has ended.
    virtual bool activeUpgradeProcess(pid_t pid, std::string_view identity) = 0;

    // Sets up the engine for `home` from the first-launch resources of `bundle` when that home needs it (its
    // first-launch record exists, or neither runtime folder does); succeeds at once otherwise. Errors, domain
    // "CVII.Setup": 1 no resources, 2 signature refused, 3 resources or interpreter missing, 4 tool failed,
    // 5 unpacking failed, 20 not enough storage, 21 the account cannot write its setup files; or a start error.
    virtual Status initializeFirstLaunch(const platform::Bundle& bundle, const std::filesystem::path& home) = 0;

    // Checks the signature of `bundle` and returns its "First Launch.zip" or, failing that, its "First Launch"
    // folder. Errors, domain "CVII.Setup": 1 the bundle has no resources, 2 the signature check failed,
    // 3 neither resource exists; or a start error. Writes nothing.
    virtual Result<std::filesystem::path> verifiedBootstrapResources(const platform::Bundle& bundle) = 0;

    // Succeeds at once, doing nothing, when the application carries no first-launch resources, or when a
    // runtime folder (current or older) of `home` exists and no first-launch record does. Otherwise runs
    // initializeFirstLaunch for the application's own bundle and `home` behind the setup window, and fails
    // with its error once the window is gone. When the application terminates meanwhile, the setup's programs are
    // ended with their groups and the error is kSetupEndedWithApplication.
    virtual Status prepareFirstLaunchWithProgress(const std::filesystem::path& home) = 0;
};

} // namespace cvii::setup
