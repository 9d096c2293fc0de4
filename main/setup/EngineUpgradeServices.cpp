/*
 * Binds the setup functions to one bundle, log, relay stream and set of tools, so that callers
 * pass only what differs from call to call. Several methods merely forward to the free function of
 * the same name; the upgrade and the first launch with progress also assemble what their work
 * needs. The user interface is requested through a callback at the point of use, not at
 * construction. The constructing thread is remembered as the main thread, so the object has to be
 * created there.
 */
#include "main/setup/EngineUpgradeServices.h"

#include <memory>
#include <utility>

#include "common/Paths.h"
#include "common/Process.h"
#include "main/setup/ActiveUpgradeProcess.h"
#include "main/setup/FirstLaunchRule.h"
#include "main/setup/ProgressWindows.h"
#include "main/setup/UpgradeDriver.h"
#include "main/setup/UpgradeResources.h"
#include "main/setup/UpgradeToolRun.h"
#include "platform/system/SystemPrograms.h"
#include "platform/ui/UiApplication.h"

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
    , tools_{
          platform::systemProgramPath(platform::SystemProgram::Codesign),
          platform::systemProgramPath(platform::SystemProgram::Ditto),
          temporaryFolder(),
      }
{
}

Result<int> EngineUpgradeServices::updateExistingInstallation(
    const fs::path& home, std::string_view mode, TestMode test)
{
    // The bundle's resources are verified only when the driver calls this function, not while the
    // source is put together.
    UpgradeResourceSource resources{
        [this] { return setup::verifiedBootstrapResources(bundle_, tools_); },
        tools_.unpacker,
        tools_.temporaryFolder,
        upgradeLog_,
    };
    UpgradeToolSettings tool{bundle_.bundlePath, reportSpace_, upgradeLog_, relay_};
    // Off the main thread this answers nullptr without calling ui_, so the interface is requested
    // only on the thread it belongs to.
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
    // The qualifier is needed: without it the name would find this method again and recurse
    // without end.
    return setup::activeUpgradeProcess(pid, identity);
}

Status EngineUpgradeServices::initializeFirstLaunch(const platform::Bundle& bundle, const fs::path& home)
{
    return setup::initializeFirstLaunch(bundle, home, tools_);
}

Result<fs::path> EngineUpgradeServices::verifiedBootstrapResources(const platform::Bundle& bundle)
{
    return setup::verifiedBootstrapResources(bundle, tools_);
}

Status EngineUpgradeServices::prepareFirstLaunchWithProgress(const fs::path& home)
{
    // Decided here on the main thread; only the setup itself runs behind the window.
    if (!carriesFirstLaunchResources(bundle_) || !isFirstLaunchNeeded(home)) {
        // Returns before ui_ is called, so a launch with nothing to set up does not request the
        // interface.
        return {};
    }
    const ProgressUi ui = ui_();
    if (ui.watchTerminationSignals) {
        ui.watchTerminationSignals();
    }
    // The application's end ends the setup's programs; the setup's outcome is then no longer awaited.
    FirstLaunchTools tools = tools_;
    // Set on the local copy, so the stop request belongs to this run alone and tools_ stays as it
    // was. It must precede the work's lambda, which copies the tools and has to carry the same
    // request as the observer.
    tools.stop = std::make_shared<ProcessStop>();
    platform::Application& application = ui.kit.application();
    // Registered before the setup starts, so that a termination early in the work already reaches
    // it.
    const auto observer = application.addWillTerminateObserver([stop = tools.stop] { stop->request(); });
    Status prepared = showSetupProgress(
        ui.kit, ui.workers, [this, home, tools] { return setup::initializeFirstLaunch(bundle_, home, tools); });
    // Once the progress call has returned, a later termination has no setup left to stop.
    application.removeObserver(observer);
    return prepared;
}

} // namespace cvii::setup
