// folder_livery: gives one library folder its tier icon and Finder tags for the capture engine, or renders the
// icon into a PNG file.
//
//   folder_livery <request.json> [--preview <output.png>]
//
// A folder run prints {"badge":…,"folder":…,"icon_bytes":…,"tags":[…],"verified":true,"video_tier":…} (compact,
// sorted keys, no trailing newline) once the folder's tags and icon read back as written. Refusals are one
// sentence on standard error with status 2, before anything is changed; a later failure is one sentence with
// status 1.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "common/Streams.h"
#include "platform/finder/WorkspaceIcon.h"

namespace cvii::folder_livery {

namespace finder = cvii::platform::finder;

enum class ExitStatus : int {
    Done = 0,
    Failed = 1,
    Refused = 2,
};

// The workspace's set-icon operation: an image, or nullptr to remove the custom icon.
using SetIcon = std::function<Status(const finder::IconImage*, const std::filesystem::path&)>;

// Runs the tool with the whole argument list, program path first (it locates "appearance-assets"), prints its
// outcome and returns the exit status; the drawing caches are let go of at the end. `setIcon` is the workspace's
// own unless a caller passes another. A result that cannot be written whole is a failed last step (status 1).
int run(const std::vector<std::string>& arguments, Streams& streams, const SetIcon& setIcon = finder::setIcon);

// The assets folder beside the program at `programPath`.
std::filesystem::path assetsFolderFor(const std::string& programPath);

} // namespace cvii::folder_livery
