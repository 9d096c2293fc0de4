#include "common/Files.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Json.h"

namespace cvii {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

int openRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::string describe(std::string_view what, const fs::path& path)
{
    return std::string(what) + " " + path.string();
}

int fsyncRetrying(int fd)
{
    int result = 0;
    do {
        // On macOS only fcntl(F_FULLFSYNC) reaches the platter; fsync is what POSIX (and Linux) offer.
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// A name for a temporary beside `target`: hidden, recognisable, and random so two writers never pick the same.
fs::path temporaryBeside(const fs::path& target)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string suffix;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = random();
        for (int nibble = 0; nibble < 8; ++nibble) {
            suffix += kHex[word & 0xFU];
            word >>= 4U;
        }
    }
    return target.parent_path() / ("." + target.filename().string() + ".tmp-" + suffix);
}

} // namespace

int writeFully(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            return EIO; // a regular file never accepts nothing; do not spin
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

FileEntry fileEntryAt(const fs::path& path)
{
    struct stat status{};
    if (::lstat(path.c_str(), &status) == 0) {
        return S_ISLNK(status.st_mode) ? FileEntry::SymbolicLink : FileEntry::Other;
    }
    return errno == ENOENT || errno == ENOTDIR ? FileEntry::Absent : FileEntry::Unknown;
}

Result<std::string> readRegularFile(const fs::path& path, std::size_t maxBytes, Links links)
{
    // O_NONBLOCK: opening a FIFO for reading without a writer would otherwise wait forever. It changes nothing for
    // the regular files that are read below.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (links == Links::Refuse) {
        flags |= O_NOFOLLOW; // a link as the last component fails with ELOOP
    }
    UniqueFd fd(openRetrying(path.c_str(), flags));
    if (!fd.valid()) {
        return posixError(errno, describe("cannot open", path));
    }
    struct stat status{};
    if (::fstat(fd.get(), &status) != 0) {
        return posixError(errno, describe("cannot examine", path));
    }
    if (!S_ISREG(status.st_mode)) {
        return posixError(EINVAL, describe("not a regular file:", path));
    }

    // st_size is only a hint (the file may grow or shrink while it is read); read to the end, but never past one
    // byte more than allowed, which is enough to tell "too large".
    const std::size_t limit = maxBytes == std::numeric_limits<std::size_t>::max() ? maxBytes : maxBytes + 1;
    std::string bytes;
    if (status.st_size > 0) {
        const auto hinted = static_cast<std::uintmax_t>(status.st_size);
        bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(hinted, std::min(limit, kReadChunk * 16))));
    }
    std::array<char, kReadChunk> chunk{};
    while (bytes.size() < limit) {
        const std::size_t wanted = std::min(chunk.size(), limit - bytes.size());
        const ssize_t got = ::read(fd.get(), chunk.data(), wanted);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return posixError(errno, describe("cannot read", path));
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    if (bytes.size() > maxBytes) {
        return posixError(EFBIG, describe("larger than " + std::to_string(maxBytes) + " bytes:", path));
    }
    return bytes;
}

Json readJsonObjectFile(const fs::path& path, std::size_t maxBytes, Links links)
{
    Result<std::string> bytes = readRegularFile(path, maxBytes, links);
    if (!bytes) {
        return Json::object();
    }
    Result<Json> object = parseJsonObject(*bytes);
    if (!object) {
        return Json::object();
    }
    return std::move(object).value();
}

Result<UniqueFd> createExclusive(const fs::path& path, mode_t mode)
{
    // O_EXCL with O_CREAT already refuses any existing entry, a symbolic link (even a dangling one) included;
    // O_NOFOLLOW says the same once more. The file starts owner-only; fchmod then sets exactly `mode`, whatever the
    // umask.
    UniqueFd fd(openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        return posixError(errno, describe("cannot create", path));
    }
    if (::fchmod(fd.get(), mode & 07777) != 0) {
        const int error = errno;
        fd.reset();
        ::unlink(path.c_str()); // ours: made by the open above
        return posixError(error, describe("cannot set the mode of", path));
    }
    return fd;
}

Status writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode)
{
    if (path.filename().empty()) {
        return posixError(EINVAL, describe("not a file path:", path));
    }
    fs::path temporary;
    Result<UniqueFd> created = Error{};
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = temporaryBeside(path);
        created = createExclusive(temporary, 0600);
        if (created || created.error().code != EEXIST) {
            break;
        }
    }
    if (!created) {
        return created.error();
    }
    UniqueFd fd = std::move(created).value();

    auto fail = [&](int error, std::string_view what) -> Status {
        fd.reset();
        ::unlink(temporary.c_str());
        return posixError(error, describe(what, path));
    };
    if (const int error = writeFully(fd.get(), bytes); error != 0) {
        return fail(error, "cannot write the new bytes of");
    }
    if (const int error = fsyncRetrying(fd.get()); error != 0) {
        return fail(error, "cannot flush the new bytes of");
    }
    if (::fchmod(fd.get(), mode & 07777) != 0) {
        return fail(errno, "cannot set the mode of the new");
    }
    if (fd.reset() != 0) {
        // close can report a failed write-back (NFS); on Linux the descriptor is gone either way.
        const int error = errno;
        ::unlink(temporary.c_str());
        return posixError(error, describe("cannot close the new bytes of", path));
    }
    // rename replaces the entry itself: a symbolic link at `path` is replaced, never written through.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return posixError(error, describe("cannot move the new bytes into", path));
    }
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    return syncFolder(folder);
}

Status syncFolder(const fs::path& folder)
{
    UniqueFd fd(openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return posixError(errno, describe("cannot open the folder", folder));
    }
    if (const int error = fsyncRetrying(fd.get()); error != 0) {
        return posixError(error, describe("cannot flush the folder", folder));
    }
    return {};
}

// ---- WorkFolder ----

WorkFolder::WorkFolder(fs::path path)
    : path_(std::move(path))
{
}

Result<WorkFolder> WorkFolder::create(const fs::path& parent, std::string_view prefix)
{
    if (prefix.find('/') != std::string_view::npos) {
        return posixError(EINVAL, "a work folder prefix holds no \"/\"");
    }
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return posixError(errno, describe("cannot make a work folder in", parent));
    }
    // mkdtemp asks for 0700 but the umask may take from it; set it exactly.
    if (::chmod(pattern.c_str(), 0700) != 0) {
        const int error = errno;
        ::rmdir(pattern.c_str());
        return posixError(error, "cannot set the mode of the work folder " + pattern);
    }
    return WorkFolder(fs::path(pattern));
}

WorkFolder WorkFolder::adopt(fs::path path)
{
    return WorkFolder(std::move(path));
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : path_(std::exchange(other.path_, {}))
{
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept
{
    if (this != &other) {
        WorkFolder old(std::move(*this)); // removes the folder held until now, when it goes
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

WorkFolder::~WorkFolder()
{
    if (path_.empty()) {
        return;
    }
    try {
        std::error_code error;
        if (fs::remove_all(path_, error) == static_cast<std::uintmax_t>(-1) || error) {
            // A folder that was made unreadable or unwritable stops the removal: give the owner its rights back
            // (folders only, never following links) and try once more.
            std::error_code ignored;
            if (fs::symlink_status(path_, ignored).type() == fs::file_type::directory) {
                fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
            }
            for (auto it =
                     fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
                 it != fs::recursive_directory_iterator();
                 it.increment(ignored)) {
                if (ignored) {
                    break;
                }
                if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
                }
            }
            fs::remove_all(path_, ignored);
        }
    } catch (...) { // NOLINT(bugprone-empty-catch): a destructor must not throw; only bad_alloc can come here.
    }
}

fs::path WorkFolder::release()
{
    return std::exchange(path_, {});
}

} // namespace cvii
