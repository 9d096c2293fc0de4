/*
 * Takes one start of the program through a chain of steps: a step that returns a status ends the
 * start, and nullopt lets the next one run. The environment supplies the process, the alerts and
 * the services, while the order of the steps is fixed here. The upgrade steps come before setup,
 * and the runtime values are read only after it, so that the interface tests and the application
 * share one set of values.
 */
#include "main/entry/Entry.h"

#include <filesystem>
#include <optional>

#include "main/entry/EntryArguments.h"
#include "main/entry/SelfTests.h"
#include "main/entry/UpgradeModes.h"
#include "main/shell/RuntimeValues.h"

namespace cvii::entry {

namespace fs = std::filesystem;

namespace {

std::optional<int> runFirstLaunchSetup(
    const fs::path& home, EntryEnvironment& environment, setup::UpgradeServices& services)
{
    const Status prepared = services.prepareFirstLaunchWithProgress(home);
    if (prepared) {
        return std::nullopt;
    }
    // Both domain and code must match for a quit; any other error is shown in the alert and ends
    // the start with 1.
    if (prepared.error().domain == "CVII.Setup" && prepared.error().code == setup::kSetupEndedWithApplication) {
        return 0; // asked to end, as a quit
    }
    environment.showModalAlert({
        "Corvane II couldn’t finish setup",
        std::string(setupFailureText(prepared.error())),
        "Quit",
    });
    return 1;
}

std::optional<int> runInterfaceSelfTest(
    const std::vector<std::string>& arguments, const shell::RuntimeValues& runtime, EntryEnvironment& environment)
{
    // When several of these arguments are present, the order of the tests here decides, not their
    // order on the command line.
    if (hasArgument(arguments, "--self-test-help-navigation")) {
        return environment.runHelpNavigationSelfTest(runtime);
    }
    if (hasArgument(arguments, "--self-test-dashboard-navigation")) {
        return environment.runDashboardNavigationSelfTest(runtime);
    }
    if (hasArgument(arguments, "--self-test-menu")) {
        return environment.runMenuSelfTest(runtime);
    }
    if (hasArgument(arguments, "--self-test-session")) {
        return runSessionSelfTest(environment.streams());
    }
    return std::nullopt;
}

} // namespace

int runEntry(const std::vector<std::string>& arguments, EntryEnvironment& environment)
{
    // The services refer to these values, so `start` has to stay alive until this function
    // returns.
    const StartValues start{environment.makeLog("corvanesuite.mac", "Upgrade"), arguments};
    setup::UpgradeServices& services = environment.upgradeServices(start);
    const std::vector<std::string>& args = start.upgradeArguments;

    if (auto status = runUpgradeSelfTest(args, services)) {
        return *status;
    }
    const fs::path home = environment.homeFolder();
    if (auto status = runUpgradePhase(args, home, environment, services)) {
        return *status;
    }
    // Matches by prefix, so "--self-test-menu" counts as well as the plain "--self-test".
    const bool selfTest = hasSelfTestArgument(args);
    // Knocking first means that a second copy leaves before it reaches the upgrade guard or the
    // setup.
    if (!selfTest && environment.reopenRunningCopy()) {
        return 0; // the copy that runs already comes forward: one application is enough
    }
    if (!selfTest) {
        if (auto status = guardInterruptedUpgrade(home, environment, services)) {
            return *status;
        }
    }
    if (auto testHome = argumentAfter(args, "--self-test-bootstrap-initialize")) {
        return runFirstLaunchSelfTest(services, environment.bundle(), folderArgument(*testHome), environment.streams());
    }
    // The match is exact, so "--self-test-bootstrap-initialize" does not select this test.
    if (hasArgument(args, "--self-test-bootstrap")) {
        return runSignedResourcesSelfTest(services, environment.bundle(), environment.streams());
    }
    if (!selfTest) {
        if (auto status = runFirstLaunchSetup(home, environment, services)) {
            return *status;
        }
    }

    const shell::RuntimeValues runtime = shell::readRuntimeValues(home);
    if (auto status = runInterfaceSelfTest(args, runtime, environment)) {
        return *status;
    }
    if (!hasArgument(args, "--self-test")) {
        return environment.runApplication(runtime);
    }
    return runDependencyCheck(runtime, environment.bundle(), environment.streams());
}

} // namespace cvii::entry
