// The folders every deliverable finds the same way.
#pragma once

#include <filesystem>

namespace cvii {

// $HOME when it is set and absolute, else the user's password entry; empty when neither gives one.
std::filesystem::path homeFolder();

// $TMPDIR when it is set and absolute, else /tmp; resolved (symbolic links followed) when it exists.
std::filesystem::path temporaryFolder();

// "Library/Application Support/Corvane II/Runtime" in `home`; when that does not exist and the older
// "Documents/Inkstead/Corvane II/Runtime" does, the older one.
std::filesystem::path runtimeFolder(const std::filesystem::path& home);

// The current runtime folder's parent: "Library/Application Support/Corvane II" in `home`.
std::filesystem::path supportFolder(const std::filesystem::path& home);

} // namespace cvii
