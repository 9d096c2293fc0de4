// The folder the application and the updater share for update runs ("Updates.noindex" in the support folder): its
// work folders are named by UUIDs, and its "update.lock" keeps two updater runs apart and keeps the sweep of old
// work folders away from a running one.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/Result.h"
#include "common/UniqueFd.h"

namespace cvii {

// `home`/Library/Application Support/Corvane II/Updates.noindex
std::filesystem::path updatesFolder(const std::filesystem::path& home);

// True for the 8-4-4-4-12 hexadecimal form of a UUID (either letter case).
bool isUUIDText(std::string_view text);

// Opens `updates`/update.lock read-write (created 0600 when missing, never through a link, close-on-exec, so nothing
// started meanwhile can hold it) and takes an exclusive non-blocking flock. Errors, domain "POSIX": EWOULDBLOCK
// when another holds it; the open's own error; EINVAL when it is not a regular file.
Result<UniqueFd> lockUpdateWork(const std::filesystem::path& updates);

// Removes every UUID-named entry of `updates` (a link as a link, never followed), but only when the update lock can
// be taken at once: while an updater holds it, nothing is removed. The lock is released before this returns.
void removeStaleUpdateWork(const std::filesystem::path& updates);

} // namespace cvii
