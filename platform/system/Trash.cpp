#include "platform/system/Trash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Files.h"

namespace cvii::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNameAttempts = 10000;

struct TrashPlace {
    fs::path folder; // holds files/ and info/
    fs::path pathBase; // the trashinfo Path= is written relative to this (empty: absolute)
};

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

Status makePrivateFolder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return posixError(errno, folder.string());
    }
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0) {
        return posixError(errno, folder.string());
    }
    if (!S_ISDIR(info.st_mode)) {
        return posixError(ENOTDIR, folder.string());
    }
    return {};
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

// A top directory's trash: $top/.Trash/$uid when $top/.Trash is a real sticky folder, else $top/.Trash-$uid.
Result<TrashPlace> topDirectoryTrash(const fs::path& top)
{
    const std::string uid = std::to_string(::getuid());
    const fs::path shared = top / ".Trash";
    struct stat info{};
    if (::lstat(shared.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) {
        const fs::path own = shared / uid;
        if (makePrivateFolder(own)) {
            return TrashPlace{own, top};
        }
    }
    const fs::path own = top / (".Trash-" + uid);
    if (auto made = makePrivateFolder(own); !made) {
        return made.error();
    }
    struct stat ownInfo{};
    if (::lstat(own.c_str(), &ownInfo) != 0 || ownInfo.st_uid != ::getuid()) {
        return posixError(EPERM, own.string());
    }
    return TrashPlace{own, top};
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

// "Movie.mkv" -> "Movie.2.mkv"; "Folder" -> "Folder.2".
std::string numberedName(const fs::path& name, int number)
{
    if (number == 1) {
        return name.string();
    }
    const std::string suffix = "." + std::to_string(number);
    if (name.has_extension() && name.has_stem()) {
        return name.stem().string() + suffix + name.extension().string();
    }
    return name.string() + suffix;
}

Result<fs::path> moveInto(const TrashPlace& place, const fs::path& item)
{
    const fs::path files = place.folder / "files";
    const fs::path infos = place.folder / "info";
    if (auto made = makePrivateFolder(files); !made) {
        return made.error();
    }
    if (auto made = makePrivateFolder(infos); !made) {
        return made.error();
    }
    const std::string recorded =
        place.pathBase.empty() ? item.string() : item.lexically_relative(place.pathBase).string();
    const std::string info =
        "[Trash Info]\nPath=" + escapedPath(recorded) + "\nDeletionDate=" + localDeletionDate() + "\n";

    for (int number = 1; number <= kMaxNameAttempts; ++number) {
        const std::string name = numberedName(item.filename(), number);
        const fs::path infoPath = infos / (name + ".trashinfo");
        // The info file is claimed first, so two movers never pick the same name.
        auto infoFile = createExclusive(infoPath, 0600);
        if (!infoFile) {
            if (infoFile.error().code == EEXIST) {
                continue;
            }
            return infoFile.error();
        }
        if (::write(infoFile->get(), info.data(), info.size()) != static_cast<ssize_t>(info.size()) ||
            ::fsync(infoFile->get()) != 0) {
            const int error = errno;
            ::unlink(infoPath.c_str());
            return posixError(error, infoPath.string());
        }
        infoFile->reset();
        const fs::path target = files / name;
        if (::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return target;
        }
        const int error = errno;
        ::unlink(infoPath.c_str());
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
        if (auto made = makePrivateFolder(homeTrash); !made) {
            return made.error();
        }
        return moveInto(TrashPlace{homeTrash, {}}, item);
    }
    auto place = topDirectoryTrash(topDirectoryOf(item, itemInfo.st_dev));
    if (!place) {
        return place.error();
    }
    return moveInto(*place, item);
}

} // namespace cvii::platform
