// What the file system holds at a path, looked at without following a symbolic link there.
#pragma once

#include <filesystem>

namespace cvii::shell {

enum class FileEntry {
    Absent, // nothing at the path (ENOENT, or a parent that is not a folder)
    SymbolicLink, // a symbolic link, whether or not it points anywhere
    Other, // a file, folder or anything else that is not a symbolic link
    Unknown, // the path cannot be looked at (no permission on a parent, a loop, a name too long)
};

// lstat(2) of `path`.
FileEntry fileEntryAt(const std::filesystem::path& path);

} // namespace cvii::shell
