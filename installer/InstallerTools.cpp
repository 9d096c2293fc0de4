/*
 * Checks an application bundle with two outside tools, copies it into a staging folder next to its
 * destination, checks the copy and moves it into place with a single rename.
 * copyVerifiedApplication drives this: copyBundle walks the tree through open folder descriptors,
 * handing files to copyFile and links to copyLink. The first failure travels back up as a Status,
 * and the half-made copy is left to the StagingFolder object, whose destructor removes it. The
 * remaining functions build the environments for child processes and the installer's own errors.
 */
#include "installer/InstallerTools.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Files.h"
#include "common/Process.h"
#include "common/UniqueFd.h"

namespace cvii::installer {

namespace fs = std::filesystem;

namespace {

// Deeper than any bundle the signature tool seals; a tree this deep is refused rather than followed down.
constexpr int kMaxDepth = 128;

// A symbolic link as the last part of `name` is refused, though links earlier in a longer path are
// still followed. On failure the result is invalid and errno holds the reason, so callers must
// read errno before making another call.
UniqueFd openFolder(int at, const char* name)
{
    int fd = -1;
    do {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

// The error number arrives by value, so building the message cannot disturb it even if that
// changes errno.
Error copyError(int error, const fs::path& path)
{
    return posixError(error, "cannot copy " + path.string());
}

// Copies the content of `from` into `to`: copy_file_range where the file systems allow it, else read and write.
Status copyContent(int from, int to, const fs::path& path)
{
    bool kernelCopy = true;
    std::array<char, 256 * 1024> buffer; // NOLINT(cppcoreguidelines-pro-type-member-init): filled by read()
    while (true) {
        if (kernelCopy) {
            // With null offsets the kernel uses and advances both files' own positions, so each
            // call resumes where the last one stopped. One call moves at most 1 GiB: a file of 2.5
            // GiB needs at least three calls, then one more that returns 0 for the end.
            const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30U, 0);
            if (copied > 0) {
                continue;
            }
            if (copied == 0) {
                return {};
            }
            if (errno == EINTR) {
                continue;
            }
            // These four codes mean that the kernel cannot do this kind of copy here, for example
            // EXDEV between two file systems. Anything else, such as a full disk, is a real
            // failure and must not be retried by the slower path.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
                return copyError(errno, path);
            }
            kernelCopy = false; // nothing has been written by a failed call: go on where the offsets are
        }
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return copyError(errno, path);
        }
        if (got == 0) {
            return {};
        }
        std::size_t done = 0;
        // write() may accept less than it was given. If 262144 bytes were read and 100000 written,
        // the next turn starts at byte 100000 with 162144 left; without the loop the rest would be
        // lost.
        while (done < static_cast<std::size_t>(got)) {
            const ssize_t written = ::write(to, buffer.data() + done, static_cast<std::size_t>(got) - done);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return copyError(errno, path);
            }
            done += static_cast<std::size_t>(written);
        }
    }
}

#ifdef CORVANE_TEST_SEAMS
// Seam builds only: CORVANE_TEST_INSTALL_FILE_DELAY_MS (1 to 1000) slows the copy down by that many milliseconds a
// file, so that a test can end the installer in the middle of it.
void pauseForTests()
{
    static const long delay = [] {
        const char* text = std::getenv("CORVANE_TEST_INSTALL_FILE_DELAY_MS"); // NOLINT(concurrency-mt-unsafe)
        const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
        return value >= 1 && value <= 1000 ? value : 0L;
    }();
    if (delay > 0) {
        const timespec pause{0, delay * 1'000'000L};
        ::nanosleep(&pause, nullptr);
    }
}
#endif

// Both names are resolved inside open folders, and `path` serves only for error messages. `mode`
// is what the caller's listing saw; a failure can leave a partial file in the destination folder.
Status copyFile(int fromFolder, int toFolder, const char* name, mode_t mode, const fs::path& path)
{
#ifdef CORVANE_TEST_SEAMS
    pauseForTests();
#endif
    int raw = -1;
    do {
        // O_NONBLOCK matters if a pipe has taken the file's place since the folder was listed: a
        // plain open would wait for a writer. The type check on the open descriptor then refuses
        // it.
        raw = ::openat(fromFolder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); // NOLINT
    } while (raw < 0 && errno == EINTR);
    const UniqueFd from(raw);
    if (!from.valid()) {
        return copyError(errno, path);
    }
    struct stat info{};
    if (::fstat(from.get(), &info) != 0) {
        return copyError(errno, path);
    }
    if (!S_ISREG(info.st_mode)) {
        return copyError(EINVAL, path);
    }
    do {
        // O_EXCL makes an entry that already has this name an error instead of overwriting it. The
        // file stays private to its owner until its content is complete.
        raw = ::openat(toFolder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); // NOLINT
    } while (raw < 0 && errno == EINTR);
    const UniqueFd to(raw);
    if (!to.valid()) {
        return copyError(errno, path);
    }
    if (Status copied = copyContent(from.get(), to.get(), path); !copied) {
        return copied;
    }
    // Set after the content, because writing to a file can clear its set-user-ID and set-group-ID
    // bits, and by fchmod because the umask does not apply to it. The mask drops the file type:
    // 0100755 becomes 0755.
    if (::fchmod(to.get(), mode & 07777) != 0) {
        return copyError(errno, path);
    }
    return {};
}

// The link's text is copied as it stands, so a relative target stays relative and a dangling link
// stays dangling.
Status copyLink(int fromFolder, int toFolder, const char* name, const fs::path& path)
{
    std::string target(256, '\0');
    while (true) {
        const ssize_t length = ::readlinkat(fromFolder, name, target.data(), target.size());
        if (length < 0) {
            return copyError(errno, path);
        }
        // readlinkat cuts a long target short without an error and adds no terminator, so a
        // completely filled buffer counts as possibly cut. A target of exactly 256 bytes is
        // therefore read again with 512.
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        // The buffer doubles from 256 bytes up to 1 MiB; a target that fills even that is refused,
        // which bounds the loop.
        if (target.size() >= 1U << 20U) {
            return copyError(ENAMETOOLONG, path);
        }
        target.resize(target.size() * 2);
    }
    if (::symlinkat(target.c_str(), toFolder, name) != 0) {
        return copyError(errno, path);
    }
    return {};
}

// Copies what is inside the folder `from` into the empty folder `to`; each folder inside gets its mode once it is
// filled, so a read-only folder of the source is copied too.
Status copyFolderContent(int from, int to, const fs::path& path, int depth) // NOLINT(misc-no-recursion)
{
    // The bundle itself is depth 0, so folders down to depth 128 are copied and one at 129 fails
    // with ELOOP. The staging folder's removal goes down to 160, so it can still clear whatever
    // this limit leaves behind.
    if (depth > kMaxDepth) {
        return copyError(ELOOP, path);
    }
    // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate keeps
    // `from` open for its owner and for the lookups below.
    const int listed = ::fcntl(from, F_DUPFD_CLOEXEC, 0); // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (listed < 0) {
        return copyError(errno, path);
    }
    DIR* folder = ::fdopendir(listed);
    if (folder == nullptr) {
        const int error = errno;
        ::close(listed);
        return copyError(error, path);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(folder, ::closedir);
    while (true) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. A
        // value left from an earlier call would turn a normal end into an error.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            if (errno != 0) {
                return copyError(errno, path);
            }
            return {};
        }
        const std::string name = entry->d_name; // NOLINT(cppcoreguidelines-pro-bounds-array-to-pointer-decay)
        if (name == "." || name == "..") {
            continue;
        }
        const fs::path itemPath = path / name;
        struct stat info{};
        if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return copyError(errno, itemPath);
        }
        Status copied;
        if (S_ISDIR(info.st_mode)) {
            // Made with the owner's full rights whatever the source has, since a folder of mode
            // 0555 could not be filled. The real mode follows once its content is in.
            if (::mkdirat(to, name.c_str(), 0700) != 0) {
                return copyError(errno, itemPath);
            }
            const UniqueFd innerFrom = openFolder(from, name.c_str());
            if (!innerFrom.valid()) {
                return copyError(errno, itemPath);
            }
            const UniqueFd innerTo = openFolder(to, name.c_str());
            if (!innerTo.valid()) {
                return copyError(errno, itemPath);
            }
            copied = copyFolderContent(innerFrom.get(), innerTo.get(), itemPath, depth + 1);
            if (copied && ::fchmod(innerTo.get(), info.st_mode & 07777) != 0) {
                copied = copyError(errno, itemPath);
            }
        } else if (S_ISREG(info.st_mode)) {
            copied = copyFile(from, to, name.c_str(), info.st_mode, itemPath);
        } else if (S_ISLNK(info.st_mode)) {
            copied = copyLink(from, to, name.c_str(), itemPath);
        } else {
            copied = copyError(EINVAL, itemPath); // a device, pipe or socket has no place in a bundle
        }
        if (!copied) {
            return copied;
        }
    }
}

// Copies the bundle folder `source` to `staged` (a new folder) inside the open folder `stagingFolder`.
Status copyBundle(const fs::path& source, int stagingFolder, const fs::path& staged)
{
    // A `source` that is itself a symbolic link fails here, as openFolder does not follow it.
    const UniqueFd from = openFolder(AT_FDCWD, source.c_str());
    if (!from.valid()) {
        return copyError(errno, source);
    }
    struct stat info{};
    if (::fstat(from.get(), &info) != 0) {
        return copyError(errno, source);
    }
    const std::string name = staged.filename().string();
    if (::mkdirat(stagingFolder, name.c_str(), 0700) != 0) {
        return copyError(errno, staged);
    }
    const UniqueFd to = openFolder(stagingFolder, name.c_str());
    if (!to.valid()) {
        return copyError(errno, staged);
    }
    if (Status copied = copyFolderContent(from.get(), to.get(), source, 0); !copied) {
        return copied;
    }
    if (::fchmod(to.get(), info.st_mode & 07777) != 0) {
        return copyError(errno, staged);
    }
    return {};
}

} // namespace

// A code outside the four cases still gives an error with that code, but with an empty sentence.
Error installError(InstallErrorCode code)
{
    std::string sentence;
    switch (code) {
    case kInstallParentIsLink:
        sentence = "The folder to install into is a symbolic link.";
        break;
    case kInstallNotVerified:
        sentence = "The application's signature could not be verified.";
        break;
    case kInstallDestinationTaken:
        sentence = "Something is already at the place to install to.";
        break;
    case kInstallEntryUnwritable:
        sentence = "The installed application's path cannot be written in a desktop entry.";
        break;
    }
    return Error{std::string(kInstallErrorDomain), code, std::move(sentence)};
}

std::vector<std::string> childEnvironment(const fs::path& home)
{
    return {"HOME=" + home.string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=en_US.UTF-8"};
}

std::vector<std::string> applicationEnvironment(const fs::path& home)
{
    std::vector<std::string> environment = childEnvironment(home);
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the installer reads its environment on its one thread
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    return environment;
}

Status verifyApplication(const fs::path& bundle, const SignatureChecker& checker)
{
    const std::pair<const fs::path*, std::vector<std::string>> checks[] = {
        {&checker.codesign, {"--verify", "--deep", "--strict", bundle.string()}},
        {&checker.spctl, {"--assess", "--type", "execute", bundle.string()}},
    };
    for (const auto& [tool, arguments] : checks) {
        ProcessSpec spec;
        spec.executable = *tool;
        spec.arguments = arguments;
        spec.environment = checker.environment;
        spec.input.kind = ProcessInput::Kind::Null;
        spec.output.kind = ProcessOutput::Kind::Null;
        spec.error.kind = ProcessOutput::Kind::Null;
        spec.ownProcessGroup = false;
        Result<ProcessOutcome> outcome = runProcess(spec);
        // A tool that could not be run keeps its own error; kInstallNotVerified is kept for one
        // that ran and did not exit with 0. Either way the second tool is not started after the
        // first fails.
        if (!outcome) {
            return std::move(outcome).error();
        }
        if (outcome->status() != 0) {
            return installError(kInstallNotVerified);
        }
    }
    return {};
}

// Any failure of stat counts as nothing there, including a folder on the way that may not be
// searched.
bool existsFollowingLinks(const fs::path& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

Status copyVerifiedApplication(const fs::path& source, const fs::path& destination, const BundleVerifier& verify)
{
    const fs::path parent = destination.parent_path();
    // The second test is needed for a dangling link, which the first one reports as absent.
    if (existsFollowingLinks(destination) || fileEntryAt(destination) == FileEntry::SymbolicLink) {
        return installError(kInstallDestinationTaken);
    }
    if (fileEntryAt(parent) == FileEntry::SymbolicLink) {
        return installError(kInstallParentIsLink);
    }
    if (Status verified = verify(source); !verified) {
        return verified;
    }

    std::error_code made;
    fs::create_directories(parent, made);
    if (made) {
        return posixError(made.value(), "cannot make the folder " + parent.string());
    }
    // The sweep, the staging folder and the final rename all work through this descriptor.
    // StagingFolder stores the number without owning it and uses it in its destructor, so this
    // must stay declared before `staging`, to be closed after it.
    const UniqueFd parentFolder = openFolder(AT_FDCWD, parent.c_str());
    if (!parentFolder.valid()) {
        return posixError(errno, "cannot open the folder " + parent.string());
    }
    // Clearing leftovers is a best effort: the count is ignored, and a folder whose lock another
    // installer holds is skipped.
    sweepStaleStagingFolders(parentFolder.get());
    Result<std::unique_ptr<StagingFolder>> staging = StagingFolder::make(parentFolder.get(), parent);
    if (!staging) { // removed whatever happens from here on
        return std::move(staging).error();
    }
    const fs::path staged = (*staging)->path() / kStagedName;
    if (Status copied = copyBundle(source, (*staging)->descriptor(), staged); !copied) {
        return copied;
    }
    // The source may have changed after its own check, or during the copy, so the verdict that
    // counts is the one on the files about to be installed.
    if (Status verified = verify(staged); !verified) {
        return verified;
    }
    // Linux's plain rename would silently replace an empty folder or a link that appeared at the destination.
    const std::string stagedRelative = (*staging)->name() + "/" + std::string(kStagedName);
    const std::string destinationName = destination.filename().string();
    // Both names are relative to the same parent, so the move stays inside one folder and needs no
    // second copy. If something has appeared at the destination the call fails with EEXIST, and
    // the copy goes away with the staging folder.
    if (::renameat2(
            parentFolder.get(),
            stagedRelative.c_str(),
            parentFolder.get(),
            destinationName.c_str(),
            RENAME_NOREPLACE) != 0) {
        return posixError(errno, "cannot move the copy to " + destination.string());
    }
    return {};
}

} // namespace cvii::installer
