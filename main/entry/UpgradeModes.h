// The entry's upgrade steps: the upgrade self-tests, the upgrade phases and the interrupted-upgrade guard. Each
// either ends the start (returning the exit status) or lets it go on (returning nullopt).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "common/Json.h"
#include "main/entry/EntryEnvironment.h"
#include "main/setup/UpgradeServices.h"

namespace cvii::entry {

// The first upgrade self-test option, in the order "--self-test-upgrade-check", "--self-test-upgrade-recover",
// "--self-test-rollback-check", "--self-test-rollback", "--self-test-upgrade", that is followed by another
// element runs the upgrade in its mode and test mode against that element as a home folder; an option that is
// the last element is passed over. Returns the run's status (1 when it fails with an error), printing nothing;
// nullopt when no option was taken.
std::optional<int> runUpgradeSelfTest(const std::vector<std::string>& arguments, setup::UpgradeServices& services);

// When any of the six upgrade-phase options is present, runs the upgrade for `home` in the mode of the option
// that ranks highest, without a window for a preflight or when "--apply-verified-update" is present, else behind
// the progress window. A failed run writes its status message on standard error; a successful rollback reopens
// the application. Returns the exit status; nullopt when no upgrade-phase option is present.
std::optional<int> runUpgradePhase(
    const std::vector<std::string>& arguments,
    const std::filesystem::path& home,
    EntryEnvironment& environment,
    setup::UpgradeServices& services);

// The sentence a failed upgrade status is reported with on standard error (without the line feed).
std::string_view upgradeStatusMessage(int status);

// Opens "<home>/Applications/Corvane II.app" as a new instance through the system's "open" and waits for it to
// end; its status and a failure to start it are ignored.
void reopenApplication(const std::filesystem::path& home, EntryEnvironment& environment);

// Looks at the upgrade records in the support folder of `home`: stops on a record that is a symbolic link,
// waits out a live upgrade with a notice, and recovers an interrupted one behind the progress window, reopening
// the application when the recovery succeeds. Returns the exit status when the start ends here; nullopt when
// there is no record and the start goes on.
std::optional<int> guardInterruptedUpgrade(
    const std::filesystem::path& home, EntryEnvironment& environment, setup::UpgradeServices& services);

// The "pid" of an upgrade record: its value when it is a whole number from 0 to the largest process id, else 0.
// Never wraps: 1.5, 1e20, -1, true and "123" all read as 0.
pid_t recordedUpgradePid(const Json& record);

} // namespace cvii::entry
