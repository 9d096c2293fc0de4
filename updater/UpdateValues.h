// The value readers behind every file the updater reads. None reports an error: each answers an empty object,
// nothing or false, and the caller decides what that means.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/Json.h"

namespace cvii::updater {

inline constexpr std::size_t kUpdateObjectMaxBytes = 65536;

// A whole JSON file, or a property list (binary or XML) when the extension is exactly "plist", whose top level is
// an object with string keys; an empty object for a missing or unreadable file, one over 64 KiB, a parse error or
// another top-level value.
Json updateObject(const std::filesystem::path& path);

// The member `key` of `object`, or nullptr when `object` is not an object or has no such member.
const Json* updateMember(const Json& object, std::string_view key);

// A number that is not a Boolean, finite, integral, above 0 and not above `maximum`; nothing otherwise (also for an
// absent value).
std::optional<std::int64_t> updateInteger(const Json* value, std::int64_t maximum);

// True only for the Boolean true (the number 1 is not true).
bool updateTrue(const Json* value);

// A build number: 1 to 9 ASCII digits without a leading zero.
std::optional<std::int64_t> updateBuild(std::string_view text);

} // namespace cvii::updater
