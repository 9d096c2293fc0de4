/*
 * Guards the update working folder with an flock and clears leftovers from it. Cleanup takes the
 * lock first and deletes nothing if it cannot get it. The lock lasts while the returned UniqueFd
 * stays open, so a caller must keep it for as long as it works there.
 */
#include "common/UpdateWork.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace cvii {

namespace fs = std::filesystem;

fs::path updatesFolder(const fs::path& home)
{
    return home / "Library/Application Support/Corvane II/Updates.noindex";
}

bool isUUIDText(std::string_view text)
{
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Hyphens split the 36 characters into groups of 8, 4, 4, 4 and 12.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

Result<UniqueFd> lockUpdateWork(const fs::path& updates)
{
    const fs::path path = updates / "update.lock";
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd.valid()) {
        return posixError(errno, "cannot open " + path.string());
    }
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return posixError(EINVAL, path.string() + " is not a regular file");
    }
    int locked = -1;
    do {
        // LOCK_NB makes a lock held elsewhere an immediate error instead of a wait; only an
        // interrupting signal causes a retry.
        locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        return posixError(errno, "cannot lock " + path.string());
    }
    return fd;
}

void removeStaleUpdateWork(const fs::path& updates)
{
    const Result<UniqueFd> lock = lockUpdateWork(updates);
    if (!lock) {
        return;
    }
    std::error_code error;
    // Names are collected before anything is removed, so the folder does not change under the
    // iterator. "update.lock", at 11 characters, fails the UUID test and stays.
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(updates, error), end; !error && it != end; it.increment(error)) {
        if (isUUIDText(it->path().filename().string())) {
            stale.push_back(it->path());
        }
    }
    for (const fs::path& entry : stale) {
        std::error_code ignored;
        fs::remove_all(entry, ignored); // a link is removed as a link; remove_all never follows one
    }
}

} // namespace cvii
