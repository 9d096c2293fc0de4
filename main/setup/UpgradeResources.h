// The engine's verified First Launch resources as a plain folder for the length of one piece of upgrade work.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "common/Result.h"
#include "platform/core/Log.h"

namespace cvii::setup {

// The engine's own Python interpreter, relative to the unpacked resources' root.
inline constexpr std::string_view kEngineInterpreter = "Engines/x86_64/python/bin/python3.12";

// Makes the folder `prefix` followed by a fresh UUID in `parent` (no parents made), with permissions exactly 0700.
// Errors, domain "POSIX": the folder cannot be made or given those permissions (it is gone again then).
Result<std::filesystem::path> makePrivateFolder(const std::filesystem::path& parent, std::string_view prefix);

// Removes `folder` with everything in it, giving folders inside their owner's rights back first when a plain
// removal fails (the unpacked engine may hold read-only folders). Failures are ignored.
void removeFolderTree(const std::filesystem::path& folder);

// Where the resources come from and how a zipped copy is unpacked.
struct UpgradeResourceSource {
    // The path of the bundle's "First Launch.zip" or "First Launch" folder once the bundle's signature holds;
    // its error otherwise.
    std::function<Result<std::filesystem::path>()> verified;
    // The unpacker, run as "<unpacker> -x -k <archive> <folder>". The application passes the system program's
    // built-in path, which no environment redirects.
    std::filesystem::path unpacker;
    // Where the temporary unpack folders are made.
    std::filesystem::path temporaryFolder;
    platform::Log& log;
};

// The resources folder for one job, unpacked into a private temporary folder when the resources are zipped; the
// folder is removed, whatever it holds, when the Lease goes. Movable, not copyable.
class UpgradeResourceLease {
public:
    // Verifies the resources and, for "First Launch.zip", makes "CVII-upgrade-<UUID>" (mode 0700, no parents
    // made) in the temporary folder and unpacks the archive into it. Errors: the verification's; the folder's
    // ("POSIX"); the unpacker's start error; "CVII.Upgrade" 1 when the unpacker exits with a status other than 0
    // (logged). On every error the temporary folder is gone again.
    static Result<UpgradeResourceLease> acquire(const UpgradeResourceSource& source);

    UpgradeResourceLease(UpgradeResourceLease&& other) noexcept;
    UpgradeResourceLease& operator=(UpgradeResourceLease&& other) noexcept;
    UpgradeResourceLease(const UpgradeResourceLease&) = delete;
    UpgradeResourceLease& operator=(const UpgradeResourceLease&) = delete;
    ~UpgradeResourceLease();

    // The "First Launch" folder the job works with: the bundle's own, or the one inside the unpack folder (which
    // need not exist when the archive held none).
    const std::filesystem::path& resources() const { return resources_; }

private:
    UpgradeResourceLease(std::filesystem::path resources, std::optional<std::filesystem::path> unpackFolder);
    void removeUnpackFolder();

    std::filesystem::path resources_;
    std::optional<std::filesystem::path> unpackFolder_;
};

// Calls `job` with the verified resources folder and returns what it returns; fails with the error of the
// verification, of the unpacking, or of the job. A temporary unpack folder is removed when the job has ended,
// whatever happened.
template <class T, class Job>
Result<T> withUpgradeResources(const UpgradeResourceSource& source, Job&& job)
{
    auto lease = UpgradeResourceLease::acquire(source);
    if (!lease) {
        return std::move(lease).error();
    }
    return std::forward<Job>(job)(lease->resources());
}

} // namespace cvii::setup
