// The computer's optical drives: who they are, where their trays are, what media they hold, the device listing,
// and the three tray commands. One backend serves the drive tools and the shell.
//
// The real backend reads the system (udev and the CD-ROM ioctls, see LinuxOpticalDrives.h). In a build with test
// seams, when CORVANE_DRIVE_WORLD holds an absolute path, every backend that systemOpticalDrives() makes reads the
// drive world in that file instead (see DriveWorld.h); child processes inherit the variable, so a test's world
// reaches every program it starts. Without the seams the variable is never read.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "common/Result.h"

namespace cvii::platform {

enum class MediaState {
    Present, // a disc is in the drive and ready
    Loading, // the drive is taking a disc in
    Empty, // no disc (the tray may be open)
    Unknown,
};

// "present", "loading", "empty" or "unknown".
std::string_view mediaStateName(MediaState state);

// A drive's identity. The strings are the bytes the hardware reports (not necessarily UTF-8), "" when it reports
// none.
struct OpticalDrive {
    std::string name; // the drive's whole-disk device name, "sr0"
    std::string vendor;
    std::string product;
    std::string firmware;
    std::string serialNumber; // the whole serial-number string; lastSerialWord() of common/SerialWord.h picks the word
    std::string connection; // "USB", "ATAPI", "SCSI", "FireWire" or ""

    friend bool operator==(const OpticalDrive&, const OpticalDrive&) = default;
};

struct DriveStatus {
    bool trayOpen = false; // false also when the position cannot be read
    MediaState media = MediaState::Unknown;
    // The whole-disk device name of the inserted medium (the drive's own name), only while a disc is present.
    std::optional<std::string> mediumDevice;

    friend bool operator==(const DriveStatus&, const DriveStatus&) = default;
};

// Where the file system of a drive's medium is mounted.
struct MountedVolume {
    std::filesystem::path path; // the mount point, absolute
    // The type name to report for that file system in place of the one the kernel reports (fileSystemTypeName):
    // set only by a drive world's "fs_type".
    std::optional<std::string> fileSystemType;

    friend bool operator==(const MountedVolume&, const MountedVolume&) = default;
};

// Any thread; one object is not shared between threads. Nothing here fails loudly: what cannot be read reads as
// absent, empty or unknown, and a tray command that cannot be carried out answers false.
class OpticalDrives {
public:
    OpticalDrives() = default;
    OpticalDrives(const OpticalDrives&) = delete;
    OpticalDrives& operator=(const OpticalDrives&) = delete;
    virtual ~OpticalDrives() = default;

    // The connected drives, in the system's enumeration order.
    virtual std::vector<OpticalDrive> drives() = 0;
    // The tray position and media state of the drive named `name` (never closes an open tray).
    virtual DriveStatus status(std::string_view name) = 0;
    // The names in the device folder (/dev), in byte order; empty when it cannot be listed.
    virtual std::vector<std::string> deviceListing() = 0;
    // The path of the device named `name`: "/dev/" + name.
    virtual std::filesystem::path devicePath(std::string_view name) const = 0;
    // The drive holding the medium whose whole-disk device is named `name` (a drive's own name, while a disc is
    // present in it); nullopt when no drive holds a disc with that device.
    virtual std::optional<OpticalDrive> driveForDevice(std::string_view name) = 0;
    // The volume of the medium whose whole-disk device is named `name`: the mounted file system whose device number
    // is that of the device's node; nullopt when none is mounted (or the node is not a block device).
    virtual std::optional<MountedVolume> mountedVolume(std::string_view name) = 0;

    // Tray commands on the drive named `name`; each answers whether the drive took it. openTray unlocks the door
    // and ejects; ejectMedia first unmounts the medium, then ejects; closeTray pulls the tray in.
    virtual bool openTray(std::string_view name) = 0;
    virtual bool ejectMedia(std::string_view name) = 0;
    virtual bool closeTray(std::string_view name) = 0;
};

// Unmounts the medium in the drive named `name` before an eject, as far as it can; see UdisksUnmount.h.
using MediumUnmount = std::function<void(std::string_view name)>;

// Whether `name` names an optical drive's whole-disk device: "sr" followed by one or more ASCII digits, nothing
// else.
bool isWholeDiskName(std::string_view name);

// The mount point of the file system mounted from the block device numbered `device`, from this process's mount
// table (libmount); the first one listed when it is mounted more than once; nullopt when none is.
std::optional<std::filesystem::path> mountPointOfDevice(dev_t device);

// The type name of the file system holding the open file `fd`, from statfs: "udf", "iso9660", "ext4" (also for
// ext2 and ext3, which share its magic number), "xfs", "btrfs", "tmpfs", "nfs", "vfat"; any other as "0x" and its
// magic number in lower-case hexadecimal. The error of fstatfs when it fails.
Result<std::string> fileSystemTypeName(int fd);

// The drive world this process is to use: CORVANE_DRIVE_WORLD when this build has the test seams and the variable
// holds an absolute path; nullopt otherwise (always without the seams, which never read it).
std::optional<std::filesystem::path> driveWorldFromEnvironment();

// The backend for this process: the drive world of driveWorldFromEnvironment() when there is one, else the
// system's drives, which eject after `unmount` (none: without unmounting).
std::unique_ptr<OpticalDrives> systemOpticalDrives(MediumUnmount unmount = {});

} // namespace cvii::platform
