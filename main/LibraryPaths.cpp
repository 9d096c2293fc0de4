/*
 * Picks a library folder path out of the engine's configuration, giving nothing at the first check
 * that fails.
 */
#include "main/LibraryPaths.h"

#include "common/Json.h"

namespace cvii::shell {

bool isUsableAbsolutePath(std::string_view path)
{
    // System calls take C strings, so a path with a NUL would be cut short there.
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

std::optional<std::string> configuredLibraryPath(const std::optional<std::string>& configuration, std::string_view key)
{
    if (!configuration) {
        return std::nullopt;
    }
    const auto object = parseJsonObject(*configuration);
    if (!object) {
        return std::nullopt;
    }
    auto path = getString(*object, key);
    if (!path || !isUsableAbsolutePath(*path)) {
        return std::nullopt;
    }
    return path;
}

} // namespace cvii::shell
