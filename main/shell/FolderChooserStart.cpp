/*
 * Climbs from the page's current path to something that exists and returns a folder.
 */
#include "main/shell/FolderChooserStart.h"

#include "common/Json.h"
#include "common/Paths.h"
#include "main/shell/LibraryPaths.h"

namespace cvii::shell {

namespace fs = std::filesystem;

std::optional<fs::path> folderChooserStart(const Json& message)
{
    const auto current = getString(message, "currentPath");
    if (!current || !isUsableAbsolutePath(*current)) {
        return std::nullopt;
    }
    fs::path path = standardizedPath(*current);
    std::error_code error;
    // The root is its own parent, so the second test ends the climb. With only /a present, /a/b/c
    // becomes /a/b, then /a.
    while (!fs::exists(path, error) && path != "/") {
        path = path.parent_path();
    }
    if (!fs::exists(path, error)) {
        return std::nullopt;
    }
    return fs::is_directory(path, error) ? path : path.parent_path();
}

} // namespace cvii::shell
