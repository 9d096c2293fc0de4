/*
 * Answers what can be settled from the disk or by running the given work, and turns the rest into
 * errors. Setup runs from prepareFirstLaunchWithProgress through initializeFirstLaunch to
 * verifiedBootstrapResources, where each return is an error. Setup therefore succeeds only when
 * the home needs none or, through the prepare call, when the bundle carries no resources.
 */
#include "main/setup/InterimUpgradeServices.h"

#include <string>
#include <utility>

#include "main/setup/ActiveUpgradeProcess.h"
#include "main/setup/FirstLaunchRule.h"

namespace cvii::setup {

namespace fs = std::filesystem;

InterimUpgradeServices::InterimUpgradeServices(platform::Bundle bundle, platform::Log& upgradeLog)
    : bundle_(std::move(bundle))
    , upgradeLog_(upgradeLog)
{
}

Result<int> InterimUpgradeServices::updateExistingInstallation(const fs::path&, std::string_view mode, TestMode)
{
    upgradeLog_.error(
        "Upgrade mode " + std::string(mode) + " did not run: this build cannot unpack upgrade resources.");
    return Error{"CVII.Upgrade", 1, "The upgrade resources cannot be unpacked by this build."};
}

int InterimUpgradeServices::showUpgradeProgress(const UpgradeWork& work)
{
    // Blocks the caller until the work returns. Its own status passes through unchanged, so a 1
    // may be that status or a failure.
    const Result<int> outcome = work();
    return outcome ? *outcome : 1;
}

bool InterimUpgradeServices::activeUpgradeProcess(pid_t pid, std::string_view identity)
{
    // The qualifier is needed: a plain call would find this member first and recurse without end.
    return setup::activeUpgradeProcess(pid, identity);
}

Status InterimUpgradeServices::initializeFirstLaunch(const platform::Bundle& bundle, const fs::path& home)
{
    if (!isFirstLaunchNeeded(home)) {
        return {};
    }
    auto resources = verifiedBootstrapResources(bundle);
    if (!resources) {
        return std::move(resources).error();
    }
    return Error{"CVII.Setup", 1, "The first-launch resources cannot be used by this build."};
}

Result<fs::path> InterimUpgradeServices::verifiedBootstrapResources(const platform::Bundle& bundle)
{
    if (!hasResourcesFolder(bundle)) {
        return Error{"CVII.Setup", 1, "The application has no resources folder."};
    }
    if (!carriesFirstLaunchResources(bundle)) {
        return Error{"CVII.Setup", 3, "The application carries no first-launch resources."};
    }
    upgradeLog_.error("The first-launch resources were not verified: this build has no signature check.");
    return Error{"CVII.Setup", 1, "The first-launch resources cannot be verified by this build."};
}

Status InterimUpgradeServices::prepareFirstLaunchWithProgress(const fs::path& home)
{
    // A bundle without resources counts as nothing to do here, whereas initializeFirstLaunch
    // called directly would fail for it with 1 or 3 if the home needs setup.
    if (!carriesFirstLaunchResources(bundle_) || !isFirstLaunchNeeded(home)) {
        return {};
    }
    return initializeFirstLaunch(bundle_, home);
}

} // namespace cvii::setup
