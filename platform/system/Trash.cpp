#include "platform/system/Trash.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/UniqueFd.h"

namespace cvii::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNameAttempts = 10000;
// The longest name a folder entry may have; the info file adds ".trashinfo" to the trash-side name.
constexpr std::size_t kMaxNameBytes = NAME_MAX;
constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::size_t kMaxTrashNameBytes = kMaxNameBytes - kInfoSuffix.size();

struct TrashPlace {
    fs::path folder; // holds files/ and info/
    UniqueFd descriptor; // the same folder, opened
    fs::path pathBase; // the trashinfo Path= is written relative to this (empty: absolute)
};

// What a folder of a trash must be before anything goes into it.
enum class FolderRule {
    RealFolder, // a folder, not a link to one
    Ours, // ... owned by this user
    Private, // ... with no permissions for anyone else (mode 0700): nobody else can look into it or change it
};

// Opens the folder `name` inside `parent` (never through a link), creating it with mode 0700 when it is missing,
// and checks it against `rule` on the opened descriptor, so that nothing swapped in between counts. A folder made
// here gets exactly 0700 whatever the umask. Errors, domain "POSIX": ENOTDIR for a link or a non-folder, EPERM for
// a folder that breaks the rule.
Result<UniqueFd> folderAt(int parent, const std::string& name, FolderRule rule)
{
    const bool made = ::mkdirat(parent, name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        return posixError(errno, name);
    }
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        return posixError(errno == ELOOP ? ENOTDIR : errno, name);
    }
    struct stat info{};
    if (::fstat(folder.get(), &info) != 0) {
        return posixError(errno, name);
    }
    if (!S_ISDIR(info.st_mode)) {
        return posixError(ENOTDIR, name);
    }
    if (rule == FolderRule::RealFolder) {
        return folder;
    }
    if (info.st_uid != ::geteuid()) {
        return posixError(EPERM, name);
    }
    if (rule == FolderRule::Private) {
        if (made && (info.st_mode & 0777) != 0700 && ::fchmod(folder.get(), 0700) == 0) {
            info.st_mode = (info.st_mode & ~0777U) | 0700;
        }
        if ((info.st_mode & 0777) != 0700) {
            return posixError(EPERM, name);
        }
    }
    return folder;
}

// The device of `path`, or of its nearest existing ancestor when it does not exist yet.
Result<dev_t> deviceOfNearestExisting(fs::path path)
{
    while (true) {
        struct stat info{};
        if (::stat(path.c_str(), &info) == 0) {
            return info.st_dev;
        }
        if (errno != ENOENT || path == path.root_path() || path.empty()) {
            return posixError(errno, path.string());
        }
        path = path.parent_path();
    }
}

Status makeFolders(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return posixError(error.value(), folder.string());
    }
    return {};
}

// The mount point holding `item`: the highest ancestor still on the item's device.
fs::path topDirectoryOf(const fs::path& item, dev_t device)
{
    fs::path top = item.parent_path();
    while (top != top.root_path()) {
        struct stat info{};
        const fs::path parent = top.parent_path();
        if (::stat(parent.c_str(), &info) != 0 || info.st_dev != device) {
            break;
        }
        top = parent;
    }
    return top;
}

// A top directory's trash: $top/.Trash/$uid when $top/.Trash is a real sticky folder and $uid in it is a private
// folder of ours, else $top/.Trash-$uid under the same rule. Anyone may create $uid in the shared .Trash first, so
// a folder there that is somebody else's, a link, or open to others is passed over rather than trusted with
// the item.
Result<TrashPlace> topDirectoryTrash(const fs::path& top)
{
    const UniqueFd topFolder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!topFolder.valid()) {
        return posixError(errno, top.string());
    }
    const std::string uid = std::to_string(::getuid());
    const UniqueFd shared(::openat(topFolder.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (shared.valid() && ::fstat(shared.get(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) {
        if (auto own = folderAt(shared.get(), uid, FolderRule::Private)) {
            return TrashPlace{top / ".Trash" / uid, std::move(*own), top};
        }
    }
    const std::string ownName = ".Trash-" + uid;
    auto own = folderAt(topFolder.get(), ownName, FolderRule::Private);
    if (!own) {
        return Error{own.error().domain, own.error().code, (top / ownName).string()};
    }
    return TrashPlace{top / ownName, std::move(*own), top};
}

// Percent-encodes a path for the trashinfo Path= key, keeping "/" and the unreserved characters.
std::string escapedPath(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += kHex[c >> 4U];
            escaped += kHex[c & 0x0FU];
        }
    }
    return escaped;
}

std::string localDeletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// At most the first `bytes` bytes of `text`, ending where a character begins so that no UTF-8 sequence is split.
std::string cutAtCharacter(std::string_view text, std::size_t bytes)
{
    if (bytes >= text.size()) {
        return std::string(text);
    }
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0U) == 0x80U) {
        --bytes;
    }
    return std::string(text.substr(0, bytes));
}

// The name an item called `name` gets in the trash's files/ folder on attempt `number`: "Movie.mkv", then
// "Movie.2.mkv", "Movie.3.mkv"; "Folder", then "Folder.2". Short enough that its info file's name fits.
std::string trashName(const fs::path& name, int number)
{
    const std::string whole = name.string();
    const std::string suffix = number == 1 ? std::string() : "." + std::to_string(number);
    const std::string extension = name.has_extension() && name.has_stem() ? name.extension().string() : "";
    const std::string stem = whole.substr(0, whole.size() - extension.size());
    if (stem.size() + suffix.size() + extension.size() <= kMaxTrashNameBytes) {
        return stem + suffix + extension;
    }
    // Too long for its info file's name: the stem is cut, the number and the extension stay. An extension that
    // leaves no room for the stem counts as part of it.
    if (suffix.size() + extension.size() < kMaxTrashNameBytes) {
        return cutAtCharacter(stem, kMaxTrashNameBytes - suffix.size() - extension.size()) + suffix + extension;
    }
    return cutAtCharacter(whole, kMaxTrashNameBytes - suffix.size()) + suffix;
}

Result<fs::path> moveInto(const TrashPlace& place, const fs::path& item)
{
    auto files = folderAt(place.descriptor.get(), "files", FolderRule::Ours);
    if (!files) {
        return Error{files.error().domain, files.error().code, (place.folder / "files").string()};
    }
    auto infos = folderAt(place.descriptor.get(), "info", FolderRule::Ours);
    if (!infos) {
        return Error{infos.error().domain, infos.error().code, (place.folder / "info").string()};
    }
    const std::string recorded =
        place.pathBase.empty() ? item.string() : item.lexically_relative(place.pathBase).string();
    const std::string info =
        "[Trash Info]\nPath=" + escapedPath(recorded) + "\nDeletionDate=" + localDeletionDate() + "\n";

    for (int number = 1; number <= kMaxNameAttempts; ++number) {
        const std::string name = trashName(item.filename(), number);
        const std::string infoName = name + std::string(kInfoSuffix);
        // The info file is claimed first, so two movers never pick the same name.
        UniqueFd infoFile(
            ::openat(infos->get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFile.valid()) {
            if (errno == EEXIST) {
                continue;
            }
            return posixError(errno, (place.folder / "info" / infoName).string());
        }
        if (::write(infoFile.get(), info.data(), info.size()) != static_cast<ssize_t>(info.size()) ||
            ::fsync(infoFile.get()) != 0) {
            const int error = errno;
            ::unlinkat(infos->get(), infoName.c_str(), 0);
            return posixError(error, (place.folder / "info" / infoName).string());
        }
        infoFile.reset();
        if (::renameat2(AT_FDCWD, item.c_str(), files->get(), name.c_str(), RENAME_NOREPLACE) == 0) {
            return place.folder / "files" / name;
        }
        const int error = errno;
        ::unlinkat(infos->get(), infoName.c_str(), 0);
        if (error != EEXIST) {
            return posixError(error, item.string());
        }
    }
    return posixError(EEXIST, item.string());
}

} // namespace

fs::path homeTrashFolder(const fs::path& home)
{
    const char* dataHome = std::getenv("XDG_DATA_HOME"); // NOLINT(concurrency-mt-unsafe): read-only use.
    if (dataHome != nullptr && dataHome[0] == '/') {
        return fs::path(dataHome) / "Trash";
    }
    return home / ".local/share/Trash";
}

Result<fs::path> moveToTrash(const fs::path& item, const fs::path& home)
{
    struct stat itemInfo{};
    if (::lstat(item.c_str(), &itemInfo) != 0) {
        return posixError(errno, item.string());
    }
    const fs::path homeTrash = homeTrashFolder(home);
    auto homeDevice = deviceOfNearestExisting(homeTrash);
    if (homeDevice && *homeDevice == itemInfo.st_dev) {
        if (auto made = makeFolders(homeTrash.parent_path()); !made) {
            return made.error();
        }
        const UniqueFd parent(::open(homeTrash.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent.valid()) {
            return posixError(errno, homeTrash.parent_path().string());
        }
        auto folder = folderAt(parent.get(), homeTrash.filename().string(), FolderRule::RealFolder);
        if (!folder) {
            return Error{folder.error().domain, folder.error().code, homeTrash.string()};
        }
        return moveInto(TrashPlace{homeTrash, std::move(*folder), {}}, item);
    }
    auto place = topDirectoryTrash(topDirectoryOf(item, itemInfo.st_dev));
    if (!place) {
        return place.error();
    }
    return moveInto(*place, item);
}

} // namespace cvii::platform
