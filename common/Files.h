// What is at a path, bounded reads of regular files, exclusive creation, atomic replacement and private work folders.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/JsonFwd.h"
#include "common/Result.h"
#include "common/UniqueFd.h"

namespace cvii {

// What the file system holds at a path, looked at without following a symbolic link there.
enum class FileEntry {
    Absent, // nothing at the path (ENOENT, or a parent that is not a folder)
    SymbolicLink, // a symbolic link, whether or not it points anywhere
    Other, // a file, folder or anything else that is not a symbolic link
    Unknown, // the path cannot be looked at (no permission on a parent, a loop, a name too long)
};

// lstat(2) of `path`.
FileEntry fileEntryAt(const std::filesystem::path& path);

enum class Links {
    Follow, // a symbolic link at the path is followed
    Refuse, // a symbolic link at the path (the last component) is refused with ELOOP
};

// Reads a whole regular file of at most `maxBytes` bytes. The file is opened non-blocking (a FIFO cannot hang
// the open) and its type is checked on the open descriptor. Errors, domain "POSIX": the open's errno (ENOENT,
// EACCES, ELOOP for a refused link, ...), EINVAL when it is not a regular file, EFBIG when it holds more than
// `maxBytes` bytes (never a truncated read). At most maxBytes + 1 bytes are ever read, whatever st_size says; a file
// that grows or shrinks while it is read is read as far as its end was then.
Result<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes, Links links);

// Reads a JSON object file the engine owns: a missing, unreadable, oversized or invalid file, or one that is not
// an object, reads as an empty object.
Json readJsonObjectFile(const std::filesystem::path& path, std::size_t maxBytes, Links links);

// Creates a new file with O_EXCL (never through a symbolic link) and `mode`, open for writing. Any existing entry,
// a dangling symbolic link too, fails with EEXIST. The mode is set with fchmod, so the umask takes nothing from it.
Result<UniqueFd> createExclusive(const std::filesystem::path& path, mode_t mode = 0600);

// Writes all of `bytes` to `fd`, through short writes and interruptions. Returns 0 or the errno value that stopped
// it (EIO for a write that accepted nothing).
int writeFully(int fd, std::string_view bytes);

// Replaces `path` with `bytes`: a temporary created exclusively with mode 0600 beside the target, written whole,
// flushed, given `mode`, renamed over the target, and the folder flushed. On failure the temporary is removed and
// the target is untouched. A symbolic link at `path` is replaced by the file, never written through. The temporary
// is named ".<name>.tmp-<32 random hex digits>". The one failure after which the target is already replaced: the
// folder flush after the rename (the error is still returned, since the replacement may not survive a crash).
Status writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Flushes a folder's entries to disk (after a rename into it).
Status syncFolder(const std::filesystem::path& folder);

// A private folder (mode 0700) made under `parent`, removed with everything in it when the WorkFolder goes.
class WorkFolder {
public:
    // Makes `parent`/`prefix`XXXXXX with mode exactly 0700. Errors: domain "POSIX" (EINVAL for a prefix holding
    // "/"). The removal never throws and never follows symbolic links inside; it gives folders inside their owner
    // rights back when they were taken away. A moved-from WorkFolder holds an empty path and removes nothing.
    static Result<WorkFolder> create(const std::filesystem::path& parent, std::string_view prefix);
    // Takes charge of a folder the caller has made at `path`: it is removed as above when the WorkFolder goes.
    static WorkFolder adopt(std::filesystem::path path);

    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    const std::filesystem::path& path() const { return path_; }
    // Keeps the folder: it is no longer removed.
    std::filesystem::path release();

private:
    explicit WorkFolder(std::filesystem::path path);
    std::filesystem::path path_;
};

} // namespace cvii
