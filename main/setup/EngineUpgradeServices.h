// The setup-and-upgrade services of the application: first-launch setup behind the setup window, the bundle's
// signature check, and upgrades with the engine's upgrade tool (the resources for one piece of work, the tool
// runs, the closing of running copies and the upgrade progress window).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <thread>
#include <vector>

#include "main/setup/FirstLaunchSetup.h"
#include "main/setup/UpgradeServices.h"
#include "platform/core/Log.h"
#include "platform/core/WorkerPool.h"
#include "platform/ui/UiKit.h"

namespace cvii::setup {

// The kit the progress window is shown with and the workers its work runs on.
struct ProgressUi {
    platform::UiKit& kit;
    platform::WorkerPool& workers;
    // Called before first-launch setup runs: from then on the process's termination signals end the application
    // (its terminate), and with it the setup. Empty: they do not.
    std::function<void()> watchTerminationSignals = {};
};

// Made on the main thread. `upgradeLog` and `relay` must outlive the services; `ui` is asked on the main thread
// only, when a window is shown or the main queue must keep turning.
class EngineUpgradeServices final : public UpgradeServices {
public:
    // `bundle` is the application's own bundle; `arguments` the process's arguments (the program path first);
    // `relay` the application's own standard error, where the tool's install-space line is copied.
    EngineUpgradeServices(
        platform::Bundle bundle,
        platform::Log& upgradeLog,
        const std::vector<std::string>& arguments,
        std::ostream& relay,
        std::function<ProgressUi()> ui);

    // Any thread: on the main thread, waiting for copies to quit keeps the main queue turning.
    Result<int> updateExistingInstallation(
        const std::filesystem::path& home, std::string_view mode, TestMode test) override;
    int showUpgradeProgress(const UpgradeWork& work) override;
    bool activeUpgradeProcess(pid_t pid, std::string_view identity) override;
    Status initializeFirstLaunch(const platform::Bundle& bundle, const std::filesystem::path& home) override;
    Result<std::filesystem::path> verifiedBootstrapResources(const platform::Bundle& bundle) override;
    Status prepareFirstLaunchWithProgress(const std::filesystem::path& home) override;

private:
    platform::Bundle bundle_;
    platform::Log& upgradeLog_;
    bool reportSpace_;
    std::ostream& relay_;
    std::function<ProgressUi()> ui_;
    std::thread::id mainThread_;
    FirstLaunchTools tools_;
};

} // namespace cvii::setup
