// The installer's staging folder: the hidden folder ".CVII-install-<UUID>" in the Applications folder that a copy is
// staged in before it is moved into place. While one is in use it is locked (flock), and it goes when the copy ends,
// also when the installer is ended by SIGTERM, SIGINT or SIGHUP in the middle. A folder of that name left behind by
// an installer that was killed outright is found by the next copy and removed, unless another installer holds it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "common/UniqueFd.h"

namespace cvii::installer {

// The staging folder's name begins with this, followed by a fresh upper-case UUID (36 characters).
inline constexpr std::string_view kStagingPrefix = ".CVII-install-";

// Whether `name` is exactly a staging folder's name: the prefix and an upper-case UUID in its 8-4-4-4-12 form.
bool isStagingName(std::string_view name);

// One staging folder in use. Made, used and destroyed on the installer's only thread; one at a time in a process.
class StagingFolder {
public:
    // Makes kStagingPrefix + a fresh UUID, mode 0700, in the open folder `parent` (whose path is `parentPath`, for
    // messages) and locks it. From before it is made until this object goes, SIGTERM, SIGINT and SIGHUP (those this
    // process does not ignore) remove it, with everything in it, and then end the process as the signal would have.
    // Errors: domain "POSIX" (EBUSY when another staging folder is in use in this process).
    static Result<std::unique_ptr<StagingFolder>> make(int parent, const std::filesystem::path& parentPath);

    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    // Removes the folder with everything in it (errors ignored), then gives the signals their earlier handlers.
    ~StagingFolder();

    int descriptor() const { return folder_.get(); }
    const std::string& name() const { return name_; }
    std::filesystem::path path() const { return parentPath_ / name_; }

private:
    StagingFolder(int parent, std::filesystem::path parentPath, std::string name);

    int parent_ = -1;
    std::filesystem::path parentPath_;
    std::string name_;
    UniqueFd folder_; // holds the lock
    bool made_ = false; // the folder at `name_` is this one's, to remove
};

// Removes every staging folder in the open folder `parent` that no running installer holds: a folder of exactly
// the staging name (isStagingName), owned by this user, not a symbolic link, whose lock can be taken. Folders in use,
// other names and everything that cannot be removed are left alone. Answers how many were removed.
int sweepStaleStagingFolders(int parent);

} // namespace cvii::installer
