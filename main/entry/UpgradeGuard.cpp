#include <cmath>
#include <cstddef>
#include <limits>

#include "common/Files.h"
#include "common/Paths.h"
#include "main/entry/UpgradeModes.h"

namespace cvii::entry {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxUpgradeRecordBytes = 1024 * 1024;

bool isLink(FileEntry entry)
{
    return entry == FileEntry::SymbolicLink;
}

// A path that cannot be looked at counts as a record: starting over an upgrade that may be unfinished is worse
// than running a recovery that finds nothing to do.
bool isPresent(FileEntry entry)
{
    return entry != FileEntry::Absent;
}

} // namespace

pid_t recordedUpgradePid(const Json& record)
{
    constexpr auto kLargest = std::numeric_limits<pid_t>::max();
    if (auto whole = getInt64(record, "pid")) {
        return *whole >= 0 && *whole <= kLargest ? static_cast<pid_t>(*whole) : 0;
    }
    // A number written with a fraction or an exponent counts only when it is a whole number in range.
    if (auto number = getNumber(record, "pid")) {
        const double value = *number;
        if (std::isfinite(value) && value >= 0 && value <= static_cast<double>(kLargest) &&
            std::trunc(value) == value) {
            return static_cast<pid_t>(value);
        }
    }
    return 0;
}

std::optional<int> guardInterruptedUpgrade(
    const fs::path& home, EntryEnvironment& environment, setup::UpgradeServices& services)
{
    const fs::path folder = supportFolder(home);
    const fs::path activeRecord = folder / kUpgradeActiveRecord;
    const FileEntry active = fileEntryAt(activeRecord);
    const FileEntry transaction = fileEntryAt(folder / kUpgradeTransactionRecord);

    if (isLink(active) || isLink(transaction)) {
        environment.showModalAlert({
            "The update record needs attention",
            "The update record was changed. Existing settings and media have been preserved; use the matching "
            "installer to repair the update.",
            "Quit",
        });
        return 1;
    }
    if (!isPresent(active) && !isPresent(transaction)) {
        return std::nullopt;
    }

    // The record was just seen not to be a link; one swapped in since reads as empty, so the recovery runs.
    const Json record = readJsonObjectFile(activeRecord, kMaxUpgradeRecordBytes, Links::Refuse);
    const pid_t pid = recordedUpgradePid(record);
    const std::string identity = getString(record, "process_identity").value_or(std::string());
    if (services.activeUpgradeProcess(pid, identity)) {
        environment.showModalAlert({
            "Corvane II is updating",
            "Let the update window finish, then open CVII. Capture has not started.",
            "OK",
        });
        return 0;
    }

    const int status = services.showUpgradeProgress(
        [&services, &home] { return services.updateExistingInstallation(home, "recover", setup::TestMode::Off); });
    if (status == 0) {
        reopenApplication(home, environment);
        return 0;
    }
    environment.showModalAlert({
        "The interrupted update needs attention",
        "Existing settings, media and rollback copies were kept. Reopen the matching CVII installer to recover the "
        "update before continuing.",
        "Quit",
    });
    return 1;
}

} // namespace cvii::entry
