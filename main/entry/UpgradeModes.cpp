/*
 * Turns command-line options into runs of updateExistingInstallation. Both entry steps walk a
 * fixed table from the top and stop at the first row that matches, so the order of the rows is the
 * order of precedence. The self-test step takes its home folder from the command line and returns
 * the bare status, while the phase step uses the home it is given, reports a failure on standard
 * error and may reopen the application. A nullopt means that no row matched and no upgrade was
 * run.
 */
#include "main/entry/UpgradeModes.h"

#include <array>
#include <ostream>

#include "main/entry/EntryArguments.h"
#include "platform/system/SystemPrograms.h"

namespace cvii::entry {

namespace fs = std::filesystem;

namespace {

struct OptionMode {
    std::string_view option;
    std::string_view mode;
};

constexpr std::array kSelfTestOptions = {
    OptionMode{"--self-test-upgrade-check", "check"},
    OptionMode{"--self-test-upgrade-recover", "recover"},
    OptionMode{"--self-test-rollback-check", "rollback-check"},
    OptionMode{"--self-test-rollback", "rollback"},
    OptionMode{"--self-test-upgrade", "apply"},
};

// Highest rank first.
constexpr std::array kPhaseOptions = {
    OptionMode{"--restore-previous-version", "rollback"},
    OptionMode{"--restore-previous-preflight", "rollback-check"},
    OptionMode{"--recover-upgrade", "recover"},
    OptionMode{"--upgrade-preflight", "check"},
    OptionMode{"--apply-verified-update", "apply"},
    OptionMode{"--upgrade-existing", "apply"},
};

// A run that ends in an error has no status of its own, so it becomes 1, which
// upgradeStatusMessage words with its default sentence.
int statusOf(const Result<int>& outcome)
{
    return outcome ? *outcome : 1;
}

} // namespace

std::optional<int> runUpgradeSelfTest(const std::vector<std::string>& arguments, setup::UpgradeServices& services)
{
    for (const auto& row : kSelfTestOptions) {
        if (auto home = argumentAfter(arguments, row.option)) {
            return statusOf(services.updateExistingInstallation(folderArgument(*home), row.mode, setup::TestMode::On));
        }
    }
    return std::nullopt;
}

std::optional<int> runUpgradePhase(
    const std::vector<std::string>& arguments,
    const fs::path& home,
    EntryEnvironment& environment,
    setup::UpgradeServices& services)
{
    const OptionMode* chosen = nullptr;
    for (const auto& row : kPhaseOptions) {
        if (hasArgument(arguments, row.option)) {
            chosen = &row;
            break;
        }
    }
    if (chosen == nullptr) {
        return std::nullopt;
    }
    const std::string_view mode = chosen->mode;
    const auto work = [&services, &home, mode] {
        return services.updateExistingInstallation(home, mode, setup::TestMode::Off);
    };
    // The last test looks at the whole command line, not at the chosen row:
    // --restore-previous-version together with --apply-verified-update still picks rollback, but
    // runs it without the window.
    const bool windowless =
        mode == "check" || mode == "rollback-check" || hasArgument(arguments, "--apply-verified-update");
    const int status = windowless ? statusOf(work()) : services.showUpgradeProgress(work);
    if (status != 0) {
        environment.streams().err << upgradeStatusMessage(status) << '\n' << std::flush;
        return status;
    }
    // Reached only with status 0, so a rollback that failed does not reopen the application.
    if (mode == "rollback") {
        reopenApplication(home, environment);
    }
    return 0;
}

std::string_view upgradeStatusMessage(int status)
{
    switch (status) {
    case 22:
        return "CVII is busy; let current tasks finish before updating.";
    case 23:
        return "Quit Corvane II, then try updating again. Background jobs are kept.";
    default:
        return "The update did not finish; settings and rollback copies were preserved.";
    }
}

void reopenApplication(const fs::path& home, EntryEnvironment& environment)
{
    ProcessSpec spec;
    spec.executable = platform::systemProgramPath(platform::SystemProgram::Open);
    spec.arguments = {"-n", (home / "Applications" / "Corvane II.app").string()};
    // No time limit: a limit's group kill could reach the instance being opened. Streams stay off ours, whose
    // bytes belong to this mode's contract.
    (void)environment.runProgram(spec); // the work itself has succeeded; a reopen that fails changes nothing
}

} // namespace cvii::entry
