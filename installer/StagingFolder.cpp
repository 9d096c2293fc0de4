#include "installer/StagingFolder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Digest.h"

namespace cvii::installer {

namespace {

// Deeper than any bundle the installer copies (its copy refuses trees deeper than 128 folders).
constexpr int kMaxRemovalDepth = 160;

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// What the signal handler removes while a staging folder is in use: its name in the open parent folder. Written
// only while the handler is not installed (or before the parent is published); the handler only reads it.
std::atomic<int> gArmedParent{-1}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
std::array<char, 64> gArmedName{}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// The handlers that were there before, put back when the folder goes (and by the handler before it re-raises).
std::array<struct sigaction, 3> gPrevious{}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
std::array<bool, 3> gReplaced{}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
bool gInUse = false; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Removes the entry `name` in the open folder `at` with everything below it, never following a symbolic link and
// giving each folder its owner's rights first (a copied bundle holds read-only folders). Only system calls that are
// safe in a signal handler, and no allocation. Answers whether the entry is gone.
bool removeTreeAt(int at, const char* name, int depth) // NOLINT(misc-no-recursion)
{
    if (::unlinkat(at, name, 0) == 0 || errno == ENOENT) {
        return true;
    }
    if (depth > kMaxRemovalDepth) {
        return false;
    }
    const int folder = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); // NOLINT
    if (folder < 0) {
        return false;
    }
    ::fchmod(folder, S_IRWXU);
    // Removing entries while reading a folder may skip some: read it again until a pass finds nothing left, or
    // removes nothing of what it finds.
    bool entriesLeft = true;
    bool progress = true;
    while (entriesLeft && progress) {
        entriesLeft = false;
        progress = false;
        ::lseek(folder, 0, SEEK_SET);
        alignas(dirent64) std::array<char, 2048> buffer; // NOLINT(cppcoreguidelines-pro-type-member-init)
        ssize_t got = 0;
        while ((got = ::getdents64(folder, buffer.data(), buffer.size())) > 0) {
            for (ssize_t offset = 0; offset < got;) {
                // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,cppcoreguidelines-pro-bounds-pointer-arithmetic)
                const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
                offset += entry->d_reclen;
                const char* entryName = entry->d_name; // NOLINT(cppcoreguidelines-pro-bounds-array-to-pointer-decay)
                if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) {
                    continue;
                }
                entriesLeft = true;
                progress = removeTreeAt(folder, entryName, depth + 1) || progress;
            }
        }
    }
    ::close(folder);
    return ::unlinkat(at, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// SIGTERM, SIGINT or SIGHUP while a staging folder is in use: remove it, then let the signal do what it did before.
extern "C" void removeStagingOnSignal(int signal)
{
    const int saved = errno;
    const int parent = gArmedParent.exchange(-1);
    if (parent >= 0) {
        removeTreeAt(parent, gArmedName.data(), 0);
    }
    for (std::size_t index = 0; index < kSignals.size(); ++index) {
        if (kSignals.at(index) == signal) {
            ::sigaction(signal, &gPrevious.at(index), nullptr);
        }
    }
    // Blocked while this handler runs: delivered, with the earlier disposition, as soon as it returns.
    ::raise(signal);
    errno = saved;
}

// Installs the handler for each of the signals that this process does not ignore.
void arm()
{
    struct sigaction action{};
    action.sa_handler = removeStagingOnSignal; // NOLINT(cppcoreguidelines-pro-type-union-access)
    action.sa_flags = SA_RESTART; // a signal whose earlier handler lets the process go on interrupts no call
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        sigaddset(&action.sa_mask, signal); // one at a time: a second signal waits for the first one's removal
    }
    for (std::size_t index = 0; index < kSignals.size(); ++index) {
        struct sigaction previous{};
        ::sigaction(kSignals.at(index), nullptr, &previous);
        gReplaced.at(index) = previous.sa_handler != SIG_IGN; // NOLINT(cppcoreguidelines-pro-type-union-access)
        gPrevious.at(index) = previous;
        if (gReplaced.at(index)) {
            ::sigaction(kSignals.at(index), &action, nullptr);
        }
    }
}

void disarm()
{
    gArmedParent.store(-1);
    for (std::size_t index = 0; index < kSignals.size(); ++index) {
        if (gReplaced.at(index)) {
            ::sigaction(kSignals.at(index), &gPrevious.at(index), nullptr);
            gReplaced.at(index) = false;
        }
    }
}

bool sameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the open folder `folder` is still the one named `name` in `parent`.
bool stillNamed(int parent, const char* name, int folder)
{
    struct stat named{};
    struct stat held{};
    return ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(folder, &held) == 0 &&
        sameEntry(named, held);
}

} // namespace

bool isStagingName(std::string_view name)
{
    if (name.size() != kStagingPrefix.size() + 36 || name.substr(0, kStagingPrefix.size()) != kStagingPrefix) {
        return false;
    }
    const std::string_view uuid = name.substr(kStagingPrefix.size());
    for (std::size_t at = 0; at < uuid.size(); ++at) {
        const char c = uuid[at];
        const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

StagingFolder::StagingFolder(int parent, std::filesystem::path parentPath, std::string name)
    : parent_(parent)
    , parentPath_(std::move(parentPath))
    , name_(std::move(name))
{
}

Result<std::unique_ptr<StagingFolder>> StagingFolder::make(int parent, const std::filesystem::path& parentPath)
{
    if (gInUse) {
        return posixError(EBUSY, "another staging folder is in use");
    }
    std::unique_ptr<StagingFolder> staging(
        new StagingFolder(parent, parentPath, std::string(kStagingPrefix) + newUuidText()));
    // Armed before the folder exists, so that no moment is left in which a signal would leave it behind.
    gInUse = true;
    std::copy_n(staging->name_.c_str(), staging->name_.size() + 1, gArmedName.begin());
    gArmedParent.store(parent);
    arm();
    const std::string where = staging->path().string();
    if (::mkdirat(parent, staging->name_.c_str(), 0700) != 0) {
        return posixError(errno, "cannot make the staging folder " + where);
    }
    staging->made_ = true;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    staging->folder_.reset(::openat(parent, staging->name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging->folder_.valid()) {
        return posixError(errno, "cannot open the staging folder " + where);
    }
    if (::flock(staging->folder_.get(), LOCK_EX | LOCK_NB) != 0) {
        return posixError(errno, "cannot lock the staging folder " + where);
    }
    // Another installer's sweep may have taken the folder between its making and its lock.
    if (!stillNamed(parent, staging->name_.c_str(), staging->folder_.get())) {
        staging->made_ = false;
        return posixError(ENOENT, "the staging folder " + where + " was removed");
    }
    if (::fchmod(staging->folder_.get(), 0700) != 0) {
        return posixError(errno, "cannot set the mode of the staging folder " + where);
    }
    return staging;
}

StagingFolder::~StagingFolder()
{
    // Still armed while it goes: a signal in the middle finishes the removal before the process ends.
    if (made_) {
        removeTreeAt(parent_, name_.c_str(), 0);
    }
    disarm();
    folder_.reset();
    gInUse = false;
}

int sweepStaleStagingFolders(int parent)
{
    const int listed = ::fcntl(parent, F_DUPFD_CLOEXEC, 0); // NOLINT(cppcoreguidelines-pro-type-vararg)
    DIR* folder = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (folder == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return 0;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name; // NOLINT(cppcoreguidelines-pro-bounds-array-to-pointer-decay)
        if (isStagingName(name)) {
            names.emplace_back(name);
        }
    }
    ::closedir(folder);
    int removed = 0;
    for (const std::string& name : names) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        const UniqueFd stale(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info{};
        if (!stale.valid() || ::fstat(stale.get(), &info) != 0 || info.st_uid != ::geteuid()) {
            continue;
        }
        // A running installer holds its folder's lock for as long as it uses it.
        if (::flock(stale.get(), LOCK_EX | LOCK_NB) != 0 || !stillNamed(parent, name.c_str(), stale.get())) {
            continue;
        }
        if (removeTreeAt(parent, name.c_str(), 0)) {
            ++removed;
        }
    }
    return removed;
}

} // namespace cvii::installer
