// Where the page's folder chooser starts.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace cvii {
using Json = nlohmann::json;
} // namespace cvii

namespace cvii::shell {

// The start folder for a "chooseFolder" message: when its "currentPath" is a string that begins with "/" and holds
// no NUL, that path standardised, shortened to its nearest existing ancestor; a folder there is the start, a file
// there starts in its folder. Nothing (the panel's own default) for any other "currentPath".
std::optional<std::filesystem::path> folderChooserStart(const Json& message);

} // namespace cvii::shell
