// Mounted volumes of optical media: the mount table through libmount, file-system type names through statfs.
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <libmount.h>
#include <sys/statfs.h>

#include "platform/drive/OpticalDrives.h"

namespace cvii::platform {

namespace {

// One deleter with two overloads serves both handle types below; unique_ptr does not call it for a
// null pointer, so a failed allocation needs no cleanup.
struct TableFree {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
    void operator()(libmnt_iter* iterator) const { mnt_free_iter(iterator); }
};

// Magic numbers of statfs's f_type (linux/magic.h).
constexpr unsigned long kUdfMagic = 0x15013346UL;
constexpr unsigned long kIso9660Magic = 0x9660UL;
constexpr unsigned long kExtMagic = 0xEF53UL;
constexpr unsigned long kXfsMagic = 0x58465342UL;
constexpr unsigned long kBtrfsMagic = 0x9123683EUL;
constexpr unsigned long kTmpfsMagic = 0x01021994UL;
constexpr unsigned long kNfsMagic = 0x6969UL;
constexpr unsigned long kVfatMagic = 0x4d44UL;

} // namespace

std::optional<std::filesystem::path> mountPointOfDevice(dev_t device)
{
    // The table is the one of this process's own mount namespace, so a mount made only in another
    // namespace is not found.
    const std::unique_ptr<libmnt_table, TableFree> table(mnt_new_table_from_file("/proc/self/mountinfo"));
    const std::unique_ptr<libmnt_iter, TableFree> iterator(mnt_new_iter(MNT_ITER_FORWARD));
    if (!table || !iterator) {
        return std::nullopt;
    }
    libmnt_fs* entry = nullptr;
    while (mnt_table_next_fs(table.get(), iterator.get(), &entry) == 0) {
        // The first usable entry in table order wins: a device mounted in several places, by bind
        // mounts for example, yields just one of them.
        if (mnt_fs_get_devno(entry) != device) {
            continue;
        }
        const char* target = mnt_fs_get_target(entry);
        // A matching entry without an absolute target does not end the search, as a later entry
        // for the same device may still have one.
        if (target != nullptr && target[0] == '/') {
            return std::filesystem::path(target);
        }
    }
    return std::nullopt;
}

Result<std::string> fileSystemTypeName(int fd)
{
    struct statfs info{};
    int result = -1;
    // errno is meaningful only after a failed call, hence the result is tested first; an
    // interrupted call is simply repeated.
    do {
        result = ::fstatfs(fd, &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return posixError(errno, "fstatfs");
    }
    // f_type is a signed type on some architectures. Where it is 32 bits wide, Btrfs's 0x9123683E
    // has its top bit set and would widen to 0xFFFFFFFF9123683E, matching no case; the mask brings
    // it back to 0x9123683E.
    const auto magic = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
    switch (magic) {
    case kUdfMagic:
        return std::string("udf");
    case kIso9660Magic:
        return std::string("iso9660");
    // ext2, ext3 and ext4 share this number, so all three are reported as "ext4".
    case kExtMagic:
        return std::string("ext4");
    case kXfsMagic:
        return std::string("xfs");
    case kBtrfsMagic:
        return std::string("btrfs");
    case kTmpfsMagic:
        return std::string("tmpfs");
    case kNfsMagic:
        return std::string("nfs");
    case kVfatMagic:
        return std::string("vfat");
    default:
        break;
    }
    // An unlisted type is still a success and is named by its number, 0x1234 becoming "0x1234".
    // After the mask at most 8 digits remain, so the longest text takes 11 bytes with its
    // terminator.
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), "0x%lx", magic); // NOLINT(cppcoreguidelines-pro-type-vararg)
    return std::string(text.data());
}

} // namespace cvii::platform
