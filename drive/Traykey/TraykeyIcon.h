// The tool's icon: a blue rounded square with a disc and a teal eject symbol, 1024 x 1024 pixels.
#pragma once

#include <filesystem>
#include <string>

#include "common/Result.h"

namespace cvii::traykey {

inline constexpr int kIconSize = 1024;

// The icon encoded as PNG (RGBA, 8 bits a channel, only the critical chunks: no colour profile, no background). Errors, domain
// "Traykey.Icon": the picture could not be drawn (1) or encoded (2).
Result<std::string> drawIcon();

// Draws the icon and writes it to `path` with a plain write (created or truncated, mode 0666 less the umask).
// Nothing is written when drawing fails. Errors: those of drawIcon, and domain "POSIX" for the write.
Status writeIcon(const std::filesystem::path& path);

} // namespace cvii::traykey
