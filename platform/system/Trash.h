// Moving items to the Trash, as the freedesktop.org Trash specification lays it out: the home trash for items on
// the home trash's file system, a trash at the top of the mount for items on other file systems.
//
// An item only ever moves by rename(2). Nothing is copied across file systems and nothing is deleted: when a
// rename cannot do the move, the item stays where it was.
#pragma once

#include <filesystem>

#include "common/Result.h"

namespace cvii::platform {

// The home trash: $XDG_DATA_HOME/Trash when XDG_DATA_HOME is set and absolute, else <home>/.local/share/Trash.
std::filesystem::path homeTrashFolder(const std::filesystem::path& home);

// Moves `item` (an absolute path; a symbolic link there is moved as the link) into the trash of its file system
// and records where it came from in that trash's info/ folder. On another file system than the home trash's, that
// is $top/.Trash/<uid> or else $top/.Trash-<uid> at the top of its mount, each used only when it is a real folder
// of this user's with mode 0700 (made so when missing). When the trash already holds an item of the same name, the
// new one gets a numbered name ("Movie.2.mkv", "Folder.2"); a name too long to take ".trashinfo" after it is
// shortened in the trash (whole UTF-8 characters, the extension kept), while the info file keeps the original path.
// Returns the item's new path in the trash's files/ folder. Errors, domain "POSIX": the failing call's errno (EXDEV
// when no trash on the item's file system could take it by rename, EPERM when no trash folder there may be used).
Result<std::filesystem::path> moveToTrash(const std::filesystem::path& item, const std::filesystem::path& home);

} // namespace cvii::platform
