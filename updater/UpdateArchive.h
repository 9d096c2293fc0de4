// The check every downloaded package passes before it is unpacked: the ZIP structure is read record by record (never
// inflated, never written) and anything the updater does not expect is refused with a sentence for the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace cvii::updater {

inline constexpr std::uint64_t kUpdateArchiveMaxBytes = 536870912; // 512 MiB, the download limit
inline constexpr std::uint64_t kUpdateArchiveMaxUnpacked = 2147483648ULL; // 2 GiB
inline constexpr std::uint32_t kUpdateArchiveMaxEntries = 19999;

// The root folders of the two kinds of package.
inline constexpr const char* kInstallerPackageRoot = "Install Corvane II Beta.app";
inline constexpr const char* kApplicationPackageRoot = "Corvane II.app";

// Checks the archive at `path`, whose entries must all lie in the folder `root` (or "__MACOSX") and which must hold
// root + "/Contents/Info.plist". Answers the total unpacked size. Errors: an updateFailure with the sentence of the
// first rule broken, or the file's own POSIX error when it cannot be read.
Result<std::int64_t> validateUpdateZIP(const std::filesystem::path& path, std::string_view root);
// The same check on an archive held in memory.
Result<std::int64_t> validateUpdateZIPBytes(std::string_view data, std::string_view rootName);

} // namespace cvii::updater
