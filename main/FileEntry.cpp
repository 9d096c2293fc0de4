/*
 * Sorts a path by a single lstat call, taking only ENOENT and ENOTDIR as proof that nothing is
 * there.
 */
#include "main/FileEntry.h"

#include <cerrno>

#include <sys/stat.h>

namespace cvii::shell {

FileEntry fileEntryAt(const std::filesystem::path& path)
{
    struct stat status{};
    if (::lstat(path.c_str(), &status) == 0) {
        return S_ISLNK(status.st_mode) ? FileEntry::SymbolicLink : FileEntry::Other;
    }
    return errno == ENOENT || errno == ENOTDIR ? FileEntry::Absent : FileEntry::Unknown;
}

} // namespace cvii::shell
