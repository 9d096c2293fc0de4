// A drive world: optical drives described in a JSON file, standing in for the system's on machines without a
// drive. Every call reads the file again, so a change one process makes (a tray that moved) is what the next call,
// in any process, sees.
//
// The file is a JSON object:
//   "dev"     a folder standing in for /dev: its entries, in byte order of their names, are the device listing,
//             and the path of a device is this folder + "/" + name;
//   "log"     a file; each tray command appends one line "open NAME", "eject NAME" or "close NAME" (NAME as the
//             command gave it), whether the command then succeeds or fails;
//   "drives"  in enumeration order, objects with
//             "name"        "sr" and digits (an entry without such a name is no drive),
//             "vendor", "product", "firmware", "serial", "connection"
//                           a string, or {"hex": "..."} for raw bytes (hardware strings need not be UTF-8); anything
//                           else reads as missing (""),
//             "tray_open"   Boolean, false when absent or not a Boolean,
//             "media"       "present", "loading", "empty", anything else unknown; only a present medium gives the
//                           drive a medium device (the drive's own name), through which driveForDevice finds it,
//             "listed"      false leaves the drive out of drives() (its medium's device still leads to it),
//             "open_ok", "eject_ok", "close_ok"
//                           false makes that command fail,
//             "moves"       false keeps the tray where it is when a command succeeds,
//             "mount"       an absolute folder: the present medium's volume path (absent, or not an absolute
//                           path: the medium is not mounted),
//             "fs_type"     a string: the file-system type name reported for that volume instead of the real
//                           one (read-only state, device numbers and the physical mapping stay the real ones).
// A command that succeeds on a drive whose tray moves replaces the file atomically with that drive's new
// "tray_open" (true after open and eject, false after close); everything else in the file is kept.
//
// A file that cannot be read (missing, not a regular file, over 1 MiB), is not a JSON object, or lacks a string
// "dev" or a string "log", is a world without drives: no drives, an empty listing, and every command fails
// without a log line.
#pragma once

#include <filesystem>

#include "platform/drive/OpticalDrives.h"

namespace cvii::platform {

class DriveWorld final : public OpticalDrives {
public:
    explicit DriveWorld(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    std::vector<OpticalDrive> drives() override;
    DriveStatus status(std::string_view name) override;
    std::vector<std::string> deviceListing() override;
    // The world's "dev" folder + "/" + name ("/dev/" + name in a world without drives).
    std::filesystem::path devicePath(std::string_view name) const override;
    std::optional<OpticalDrive> driveForDevice(std::string_view name) override;
    // Only while the medium is present.
    std::optional<MountedVolume> mountedVolume(std::string_view name) override;
    bool openTray(std::string_view name) override;
    bool ejectMedia(std::string_view name) override;
    bool closeTray(std::string_view name) override;

private:
    enum class Command {
        Open,
        Eject,
        Close,
    };
    bool perform(Command command, std::string_view name);

    std::filesystem::path file_;
};

} // namespace cvii::platform
