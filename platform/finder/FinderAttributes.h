// The Finder's extended attributes on Linux: each macOS attribute name lives under the "user." namespace
// ("com.apple.FinderInfo" is stored as "user.com.apple.FinderInfo"). linuxAttributeName() is the one place that
// maps a name; every caller passes the macOS name.
//
// Every read and write follows symbolic links (a "user." attribute cannot sit on a link) and works on the whole
// value at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace cvii::platform::finder {

inline constexpr std::string_view kTagsAttribute = "com.apple.metadata:_kMDItemUserTags";
inline constexpr std::string_view kFinderInfoAttribute = "com.apple.FinderInfo";
inline constexpr std::string_view kResourceForkAttribute = "com.apple.ResourceFork";

// Finder information is 32 bytes; the custom-icon flag is bit 0x04 of byte 8 (0x0400 of the big-endian Finder
// flags word at bytes 8-9).
inline constexpr std::size_t kFinderInfoSize = 32;
inline constexpr std::size_t kCustomIconByte = 8;
inline constexpr unsigned char kCustomIconBit = 0x04;

// "user." followed by `macName`.
std::string linuxAttributeName(std::string_view macName);

// The whole value of attribute `macName` of `path`. Errors, domain "POSIX": the failing call's errno, ENODATA when
// the item has no such attribute.
Result<std::string> readAttribute(const std::filesystem::path& path, std::string_view macName);
// Creates or replaces the attribute with `value`. Errors, domain "POSIX": the failing call's errno (ENOTSUP on a
// file system without "user." attributes, ENOSPC or E2BIG when the value does not fit).
Status writeAttribute(const std::filesystem::path& path, std::string_view macName, std::string_view value);
// Removes the attribute. Removing an absent attribute succeeds. Errors, domain "POSIX": the failing call's errno.
Status removeAttribute(const std::filesystem::path& path, std::string_view macName);

// The same three on an open descriptor (any open mode will do), for callers that must keep working on the item
// they opened and checked.
Result<std::string> readDescriptorAttribute(int fd, std::string_view macName);
Status writeDescriptorAttribute(int fd, std::string_view macName, std::string_view value);
Status removeDescriptorAttribute(int fd, std::string_view macName);

} // namespace cvii::platform::finder
