// The system's optical drives on Linux.
//
// Drives are the block devices of type "disk" that udev marks with ID_CDROM; on a system without a udev database
// (a container, an early boot) every block disk named "sr" and digits counts. Identity: ID_VENDOR_ENC and
// ID_MODEL_ENC (their \xHH escapes decoded), ID_REVISION and ID_SERIAL_SHORT; without those properties, the SCSI
// device's sysfs "vendor", "model" and "rev" files and no serial. Vendor, product and firmware lose the blanks
// the drive pads them with. The connection comes from ID_BUS: usb "USB", ata "ATAPI", scsi "SCSI", ieee1394
// "FireWire", anything else "".
//
// Tray and media come from CDROM_DRIVE_STATUS on /dev/srN, opened read-only and non-blocking: a blocking open
// would make the kernel close an open tray. A disc ready is present, a drive not ready is loading, no disc or an
// open tray is empty; anything else (and a device that cannot be opened) is unknown, with the tray read as
// closed. A drive's node is also its medium's whole-disk device, so driveForDevice finds a drive through its own
// name only while a disc is present. Commands: open = CDROM_LOCKDOOR 0, then CDROMEJECT; eject = unmount the medium with the given unmount
// operation (unmountWithUdisks of UdisksUnmount.h in the programs that eject; none: no unmount), then CDROMEJECT;
// close = CDROMCLOSETRAY. A medium's volume is the mount table's entry for the device number of /dev/srN.
#pragma once

#include <memory>

#include "platform/drive/OpticalDrives.h"

namespace cvii::platform {

class LinuxOpticalDrives final : public OpticalDrives {
public:
    explicit LinuxOpticalDrives(MediumUnmount unmount = {});
    ~LinuxOpticalDrives() override;

    std::vector<OpticalDrive> drives() override;
    DriveStatus status(std::string_view name) override;
    std::vector<std::string> deviceListing() override;
    std::filesystem::path devicePath(std::string_view name) const override;
    std::optional<OpticalDrive> driveForDevice(std::string_view name) override;
    std::optional<MountedVolume> mountedVolume(std::string_view name) override;
    bool openTray(std::string_view name) override;
    bool ejectMedia(std::string_view name) override;
    bool closeTray(std::string_view name) override;

private:
    struct Udev;
    std::unique_ptr<Udev> udev_; // nullptr when libudev could not start: no drives then
    MediumUnmount unmount_;
};

// The bytes of a udev "_ENC" property: each "\xHH" becomes the byte 0xHH; everything else is kept.
std::string decodeUdevString(std::string_view encoded);

} // namespace cvii::platform
