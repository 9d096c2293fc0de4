/*
 * Finds and identifies optical drives through libudev, and reads and moves their trays through
 * CD-ROM ioctls on their device nodes. The two sides are largely independent: enumeration and
 * identity need the udev context made in the constructor, while status, volumes and tray commands
 * need only a valid name and the node under /dev. driveForDevice joins them, taking the identity
 * from udev once status confirms a disc. Methods that open a node check the name first and go
 * through openDrive, whose descriptor lasts for that one call.
 */
#include "platform/drive/LinuxOpticalDrives.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Hex.h"
#include "common/UniqueFd.h"

namespace cvii::platform {

namespace {

// Lets std::unique_ptr drop the reference that libudev hands out; the overload is picked by the
// pointer's type.
struct UdevFree {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
using DevicePtr = std::unique_ptr<udev_device, UdevFree>;
using EnumeratePtr = std::unique_ptr<udev_enumerate, UdevFree>;

// Returns a view into the caller's text, so that text must outlive the result. Only spaces at the
// ends go: "  DVD RW " becomes "DVD RW".
std::string_view withoutPadding(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// An absent property and an empty one both read as "". Where the difference matters,
// identityString asks libudev directly.
std::string property(udev_device* device, const char* name)
{
    const char* value = udev_device_get_property_value(device, name);
    return value == nullptr ? std::string() : std::string(value);
}

// A sysfs attribute of the drive's SCSI device, without its line end.
std::string scsiAttribute(udev_device* device, const char* name)
{
    const std::string path = std::string("device/") + name;
    const char* value = udev_device_get_sysattr_value(device, path.c_str());
    std::string text = value == nullptr ? std::string() : std::string(value);
    // The line end has to go before withoutPadding sees the text, since a trailing newline would
    // stop it from reaching the blanks in front.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// A string property, else the SCSI attribute (a system without a udev database has no properties).
std::string identityString(udev_device* device, const char* encoded, const char* attribute)
{
    const char* value = udev_device_get_property_value(device, encoded);
    // The sysfs attribute is used only when the property is absent; an empty property stays empty.
    // Decoding comes before trimming because padding may itself be escaped: "ACME\x20\x20" becomes
    // "ACME" followed by two blanks, and then "ACME".
    const std::string text = value != nullptr ? decodeUdevString(value) : scsiAttribute(device, attribute);
    return std::string(withoutPadding(text));
}

std::string connectionOf(udev_device* device)
{
    const std::string bus = property(device, "ID_BUS");
    if (bus == "usb") {
        return "USB";
    }
    if (bus == "ata") {
        return "ATAPI";
    }
    if (bus == "scsi") {
        return "SCSI";
    }
    if (bus == "ieee1394") {
        return "FireWire";
    }
    return {};
}

// Whether a block device is an optical drive's whole disk.
bool isOpticalDisk(udev_device* device)
{
    const char* type = udev_device_get_devtype(device);
    // Partitions are block devices too, with another devtype, and must not be listed as drives.
    if (type == nullptr || std::string_view(type) != "disk") {
        return false;
    }
    if (property(device, "ID_CDROM") == "1") {
        return true;
    }
    // Without a udev database entry nothing carries ID_CDROM; the SCSI CD-ROM driver's names tell instead.
    const char* name = udev_device_get_sysname(device);
    // The name counts only while udev has not initialised the device. Once udev has handled it, a
    // missing ID_CDROM is final, even for a device called sr0.
    return udev_device_get_is_initialized(device) == 0 && name != nullptr && isWholeDiskName(name);
}

// Copies every string, because libudev owns the returned pointers and they end with the device.
// The serial number comes from its property alone, with no sysfs fallback and no trimming.
OpticalDrive identityOf(udev_device* device)
{
    const char* name = udev_device_get_sysname(device);
    return OpticalDrive{
        name == nullptr ? std::string() : std::string(name),
        identityString(device, "ID_VENDOR_ENC", "vendor"),
        identityString(device, "ID_MODEL_ENC", "model"),
        identityString(device, "ID_REVISION", "rev"),
        property(device, "ID_SERIAL_SHORT"),
        connectionOf(device),
    };
}

// The drive's device opened for ioctls. Never without O_NONBLOCK: a blocking open closes an open tray.
UniqueFd openDrive(const std::filesystem::path& path)
{
    int fd = -1;
    // Repeats an open that a signal interrupted. Any other failure leaves fd negative, and callers
    // test valid() before using the result.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // NOLINT(cppcoreguidelines-pro-type-vararg)
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

// ioctl with an integer argument; true on success.
bool driveIoctl(int fd, unsigned long request, long argument)
{
    // Any answer but 0 counts as failure, so this suits commands only. A request that returns a
    // value, such as CDROM_DRIVE_STATUS, has to call ioctl directly.
    return ::ioctl(fd, request, argument) == 0; // NOLINT(cppcoreguidelines-pro-type-vararg)
}

} // namespace

// Defined here so that the header needs no libudev types.
struct LinuxOpticalDrives::Udev {
    std::unique_ptr<udev, UdevFree> context;
};

std::string decodeUdevString(std::string_view encoded)
{
    std::string bytes;
    bytes.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // In "A\x20B" the backslash is at 1 and the digits at 3 and 4, which give the byte 0x20; i
        // moves on by 3 and the loop's own step reaches B, for "A B". The length test keeps both
        // digits inside the view. An escape that is cut short or has a bad digit is copied as it
        // stands, character by character.
        if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x') {
            const int high = hexDigitValue(encoded[i + 2]);
            const int low = hexDigitValue(encoded[i + 3]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>((high << 4) | low));
                i += 3;
                continue;
            }
        }
        bytes.push_back(encoded[i]);
    }
    return bytes;
}

LinuxOpticalDrives::LinuxOpticalDrives(MediumUnmount unmount)
    : unmount_(std::move(unmount))
{
    // When udev_new fails, udev_ stays null: drives() and driveForDevice() then find nothing,
    // while status and the tray commands go on working, since they do not use it.
    if (udev* context = udev_new()) {
        udev_ = std::make_unique<Udev>();
        udev_->context.reset(context);
    }
}

// Defaulted here, not in the header, because destroying udev_ needs the complete Udev type.
LinuxOpticalDrives::~LinuxOpticalDrives() = default;

std::vector<OpticalDrive> LinuxOpticalDrives::drives()
{
    std::vector<OpticalDrive> found;
    if (!udev_) {
        return found;
    }
    const EnumeratePtr enumerate(udev_enumerate_new(udev_->context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "block") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return found;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        // An entry's name is its sysfs path. A device that went away since the scan gives null and
        // is skipped.
        const DevicePtr device(udev_device_new_from_syspath(udev_->context.get(), udev_list_entry_get_name(entry)));
        if (device && isOpticalDisk(device.get())) {
            found.push_back(identityOf(device.get()));
        }
    }
    return found;
}

DriveStatus LinuxOpticalDrives::status(std::string_view name)
{
    DriveStatus status;
    // devicePath merely appends the name to "/dev/", so this check is what limits the opened node
    // to an sr device. A rejected name reads as unknown with the tray closed.
    if (!isWholeDiskName(name)) {
        return status;
    }
    const UniqueFd fd = openDrive(devicePath(name));
    if (!fd.valid()) {
        return status;
    }
    const int answer = ::ioctl(fd.get(), CDROM_DRIVE_STATUS, CDSL_CURRENT); // NOLINT(cppcoreguidelines-pro-type-vararg)
    // The call returns the state itself, not 0 for success. A failed ioctl (-1) and "no
    // information" both reach the default and keep the initial Unknown.
    switch (answer) {
    case CDS_DISC_OK:
        status.media = MediaState::Present;
        status.mediumDevice = std::string(name);
        break;
    case CDS_DRIVE_NOT_READY:
        status.media = MediaState::Loading;
        break;
    case CDS_TRAY_OPEN:
        status.trayOpen = true;
        status.media = MediaState::Empty;
        break;
    case CDS_NO_DISC:
        status.media = MediaState::Empty;
        break;
    default:
        break;
    }
    return status;
}

std::vector<std::string> LinuxOpticalDrives::deviceListing()
{
    std::vector<std::string> names;
    DIR* folder = ::opendir("/dev");
    if (folder == nullptr) {
        return names;
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own.
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(static_cast<const char*>(entry->d_name));
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(folder);
    // readdir returns entries in no particular order.
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path LinuxOpticalDrives::devicePath(std::string_view name) const
{
    return std::filesystem::path("/dev/" + std::string(name));
}

std::optional<OpticalDrive> LinuxOpticalDrives::driveForDevice(std::string_view name)
{
    if (!udev_ || !isWholeDiskName(name)) {
        return std::nullopt;
    }
    // libudev needs a null-terminated string, which a string_view does not promise.
    const std::string sysname(name);
    const DevicePtr device(udev_device_new_from_subsystem_sysname(udev_->context.get(), "block", sysname.c_str()));
    // status() comes last because it opens the drive, which is pointless for a device that is no
    // optical disk. Without a disc mediumDevice is empty, and an empty optional is unequal to any
    // name.
    if (!device || !isOpticalDisk(device.get()) || status(name).mediumDevice != sysname) {
        return std::nullopt;
    }
    return identityOf(device.get());
}

std::optional<MountedVolume> LinuxOpticalDrives::mountedVolume(std::string_view name)
{
    if (!isWholeDiskName(name)) {
        return std::nullopt;
    }
    struct stat node{};
    if (::stat(devicePath(name).c_str(), &node) != 0 || !S_ISBLK(node.st_mode)) {
        return std::nullopt;
    }
    // st_rdev is the number of the device the node stands for; st_dev would be that of the file
    // system holding /dev.
    auto path = mountPointOfDevice(node.st_rdev);
    if (!path) {
        return std::nullopt;
    }
    return MountedVolume{std::move(*path), std::nullopt};
}

bool LinuxOpticalDrives::openTray(std::string_view name)
{
    if (!isWholeDiskName(name)) {
        return false;
    }
    const UniqueFd fd = openDrive(devicePath(name));
    if (!fd.valid()) {
        return false;
    }
    // A door some program locked would refuse the eject; a drive without a lock answers the unlock with an error
    // that does not matter.
    static_cast<void>(driveIoctl(fd.get(), CDROM_LOCKDOOR, 0));
    // Only this result decides the answer. Unlike ejectMedia, this path does not run the unmount
    // operation.
    return driveIoctl(fd.get(), CDROMEJECT, 0);
}

bool LinuxOpticalDrives::ejectMedia(std::string_view name)
{
    if (!isWholeDiskName(name)) {
        return false;
    }
    // An empty std::function throws when called, hence the test. The operation returns nothing, so
    // the eject is tried whatever came of the unmount, and the drive's node is opened only after
    // it has returned.
    if (unmount_) {
        unmount_(name);
    }
    const UniqueFd fd = openDrive(devicePath(name));
    return fd.valid() && driveIoctl(fd.get(), CDROMEJECT, 0);
}

bool LinuxOpticalDrives::closeTray(std::string_view name)
{
    if (!isWholeDiskName(name)) {
        return false;
    }
    const UniqueFd fd = openDrive(devicePath(name));
    // The non-blocking open leaves the tray alone, so the movement and its result both come from
    // this ioctl.
    return fd.valid() && driveIoctl(fd.get(), CDROMCLOSETRAY, 0);
}

} // namespace cvii::platform
