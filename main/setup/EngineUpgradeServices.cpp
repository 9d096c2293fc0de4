#include "main/setup/EngineUpgradeServices.h"

#include <utility>

#include "common/Paths.h"
#include "main/setup/ProgressWindows.h"
#include "main/setup/UpgradeDriver.h"
#include "main/setup/UpgradeResources.h"
#include "main/setup/UpgradeToolRun.h"
#include "platform/linux/SystemPrograms.h"

namespace cvii::setup {

namespace fs = std::filesystem;

EngineUpgradeServices::EngineUpgradeServices(
    platform::Bundle bundle,
    platform::Log& upgradeLog,
    const std::vector<std::string>& arguments,
    std::ostream& relay,
    std::function<ProgressUi()> ui)
    : bundle_(std::move(bundle))
    , upgradeLog_(upgradeLog)
    , reportSpace_(reportsInstallSpace(arguments))
    , relay_(relay)
    , ui_(std::move(ui))
    , mainThread_(std::this_thread::get_id())
    , interim_(bundle_, upgradeLog)
{
}

Result<int> EngineUpgradeServices::updateExistingInstallation(
    const fs::path& home, std::string_view mode, TestMode test)
{
    UpgradeResourceSource resources{
        [this] { return interim_.verifiedBootstrapResources(bundle_); },
        platform::systemProgramPath(platform::SystemProgram::Ditto),
        temporaryFolder(),
        upgradeLog_,
    };
    UpgradeToolSettings tool{bundle_.bundlePath, reportSpace_, upgradeLog_, relay_};
    const auto mainQueue = [this]() -> platform::MainQueue* {
        return std::this_thread::get_id() == mainThread_ ? &ui_().kit.mainQueue() : nullptr;
    };
    UpgradeDriver driver(std::move(resources), std::move(tool), mainQueue);
    return driver.updateExistingInstallation(home, mode, test);
}

int EngineUpgradeServices::showUpgradeProgress(const UpgradeWork& work)
{
    const ProgressUi ui = ui_();
    return setup::showUpgradeProgress(ui.kit, ui.workers, work);
}

bool EngineUpgradeServices::activeUpgradeProcess(pid_t pid, std::string_view identity)
{
    return interim_.activeUpgradeProcess(pid, identity);
}

Status EngineUpgradeServices::initializeFirstLaunch(const platform::Bundle& bundle, const fs::path& home)
{
    return interim_.initializeFirstLaunch(bundle, home);
}

Result<fs::path> EngineUpgradeServices::verifiedBootstrapResources(const platform::Bundle& bundle)
{
    return interim_.verifiedBootstrapResources(bundle);
}

Status EngineUpgradeServices::prepareFirstLaunchWithProgress(const fs::path& home)
{
    // The setup window (showSetupProgress) joins once first-launch setup itself is built.
    return interim_.prepareFirstLaunchWithProgress(home);
}

} // namespace cvii::setup
