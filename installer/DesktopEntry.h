// The desktop entry that makes an installed application appear in the desktop's application menu, as the
// Applications folder does on the system the installer was first made for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/Result.h"

namespace cvii::installer {

// Where the entry goes: "<home>/.local/share/applications/corvane-ii.desktop".
std::filesystem::path desktopEntryPath(const std::filesystem::path& home);

// The entry's text for the application bundle at `application` (absolute): Type=Application, Name=Corvane II, Exec
// the bundle's "Contents/MacOS/CorvaneII" as one quoted argument, a themed icon. Nothing when the path holds a
// character an entry cannot carry (a control character, or text that is not UTF-8).
std::optional<std::string> desktopEntryText(const std::filesystem::path& application);

// Writes the entry for `application` into `home`'s applications folder (made when missing), replacing an older
// entry atomically. Errors: the file system's; domain "CVII.Install" code 4 when the path cannot be written in an
// entry. The caller treats a failure as a missing convenience, never as a failed installation.
Status writeDesktopEntry(const std::filesystem::path& home, const std::filesystem::path& application);

} // namespace cvii::installer
