// The applications the desktop has registered for a file, and the launch of one of them with it: the
// freedesktop.org desktop entries (the "applications" folders of $XDG_DATA_HOME and $XDG_DATA_DIRS) and
// MIME-applications lists ("mimeapps.list" of $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS and the data folders), read
// through GIO. GIO reads those folders' locations once per process, when it is first asked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace cvii::platform {

struct DesktopApplication {
    std::string id; // the desktop id: "org.example.Player.desktop"
    std::string name; // the name shown to the user

    friend bool operator==(const DesktopApplication&, const DesktopApplication&) = default;
};

struct FileApplications {
    // The file's type, guessed from its name and its first bytes ("video/x-matroska").
    std::string contentType;
    // The application that opens the file by default; nothing when none is set or registered.
    std::optional<DesktopApplication> defaultApplication;
    // Every application registered for the type (the default among them), in the registry's order.
    std::vector<DesktopApplication> applications;
};

// The applications registered for `file`. Reads at most the file's first 4 KiB (without following a link or
// blocking); a file that cannot be read is judged by its name alone. Any thread.
FileApplications applicationsForFile(const std::filesystem::path& file);

// Starts the application `id` with `file` and returns once it has started; it runs on by itself. Errors: domain
// "DesktopApplications", code 1 when no application has that id, code 2 when it could not be started (GIO's
// sentence). Any thread.
Status launchDesktopApplication(std::string_view id, const std::filesystem::path& file);

} // namespace cvii::platform
