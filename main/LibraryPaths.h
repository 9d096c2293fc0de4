// Library folder paths as the engine configures them in "config.json".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cvii::shell {

// True for a path the shell hands to the file system: it begins with "/" and holds no NUL byte.
bool isUsableAbsolutePath(std::string_view path);

// The value stored under `key` in the configuration bytes when it is a string that is a usable absolute path,
// exactly as stored (not standardised, not resolved). Nothing for no bytes, bytes that are not a JSON object, a
// missing or non-string value, or a path that is not usable.
std::optional<std::string> configuredLibraryPath(const std::optional<std::string>& configuration, std::string_view key);

} // namespace cvii::shell
