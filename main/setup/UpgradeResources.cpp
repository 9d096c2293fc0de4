/*
 * Turns a verified resources path into a folder that a job can use, and cleans up afterwards. A
 * plain folder is used in place, while an archive is unpacked into a private folder owned by the
 * lease. Ownership is carried by the optional unpack path: whichever lease holds a value removes
 * that folder, and moving a lease hands the value on.
 */
#include "main/setup/UpgradeResources.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "common/Digest.h"
#include "common/Process.h"

namespace cvii::setup {

namespace fs = std::filesystem;

void removeFolderTree(const fs::path& folder)
{
    std::error_code error;
    fs::remove_all(folder, error);
    if (!error) {
        return;
    }
    ::chmod(folder.c_str(), S_IRWXU);
    // The iterator yields a folder before stepping into it, so the rights given in the body are in
    // place when increment opens that folder. The first chmod above does the same for the root.
    for (fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && entry != end;
         entry.increment(error)) {
        // Links are left out because chmod follows them and would change a target outside this
        // tree.
        if (entry->is_directory(error) && !entry->is_symlink(error)) {
            ::chmod(entry->path().c_str(), S_IRWXU);
        }
    }
    fs::remove_all(folder, error);
}

Result<fs::path> makePrivateFolder(const fs::path& parent, std::string_view prefix)
{
    const fs::path folder = parent / (std::string(prefix) + newUuidText());
    if (::mkdir(folder.c_str(), S_IRWXU) != 0) {
        return posixError(errno, "mkdir " + folder.string());
    }
    if (::chmod(folder.c_str(), S_IRWXU) != 0) { // exactly 0700, whatever the umask took away
        // Saved first, because the system calls made during the removal can overwrite errno.
        const int error = errno;
        removeFolderTree(folder);
        return posixError(error, "chmod " + folder.string());
    }
    return folder;
}

Result<UpgradeResourceLease> UpgradeResourceLease::acquire(const UpgradeResourceSource& source)
{
    auto verified = source.verified();
    if (!verified) {
        return std::move(verified).error();
    }
    const fs::path resources = std::move(verified).value();
    // The comparison is exact, so only a lower-case ".zip" is unpacked. Any other path is handed
    // on with no unpack folder, which keeps the destructor from deleting the bundle's own
    // resources.
    if (resources.extension() != ".zip") {
        return UpgradeResourceLease(resources, std::nullopt);
    }
    auto folder = makePrivateFolder(source.temporaryFolder, "CVII-upgrade-");
    if (!folder) {
        return std::move(folder).error();
    }
    // From here on the lease owns the folder: every way out below removes it.
    UpgradeResourceLease lease(*folder / "First Launch", *folder);

    ProcessSpec spec;
    spec.executable = source.unpacker;
    spec.arguments = {"-x", "-k", resources.string(), folder->string()};
    auto outcome = runProcess(spec);
    if (!outcome) {
        return std::move(outcome).error();
    }
    if (outcome->status() != 0) {
        source.log.error("Update resources failed to unpack. Exit status " + std::to_string(outcome->status()) + ".");
        return Error{"CVII.Upgrade", 1, "The update resources could not be unpacked."};
    }
    return lease;
}

UpgradeResourceLease::UpgradeResourceLease(fs::path resources, std::optional<fs::path> unpackFolder)
    : resources_(std::move(resources))
    , unpackFolder_(std::move(unpackFolder))
{
}

// A moved-from optional still holds a value, so the exchange is what empties `other`. Without it,
// both destructors would try to remove the folder.
UpgradeResourceLease::UpgradeResourceLease(UpgradeResourceLease&& other) noexcept
    : resources_(std::move(other.resources_))
    , unpackFolder_(std::exchange(other.unpackFolder_, std::nullopt))
{
}

UpgradeResourceLease& UpgradeResourceLease::operator=(UpgradeResourceLease&& other) noexcept
{
    if (this != &other) {
        // The old folder must go before its path is overwritten, since nothing else remembers it.
        removeUnpackFolder();
        resources_ = std::move(other.resources_);
        unpackFolder_ = std::exchange(other.unpackFolder_, std::nullopt);
    }
    return *this;
}

UpgradeResourceLease::~UpgradeResourceLease()
{
    removeUnpackFolder();
}

void UpgradeResourceLease::removeUnpackFolder()
{
    if (unpackFolder_) {
        removeFolderTree(*unpackFolder_);
        unpackFolder_.reset();
    }
}

} // namespace cvii::setup
