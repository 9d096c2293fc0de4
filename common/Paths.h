// The folders every deliverable finds the same way.
#pragma once

#include <filesystem>
#include <string>

namespace cvii {

// $HOME when it is set and absolute, else the user's password entry; empty when neither gives one.
std::filesystem::path homeFolder();

// A command-line path as a standardised absolute path: a relative one is taken against the current folder, "." and
// ".." steps and doubled separators are removed lexically, a trailing separator is dropped; symbolic links are not
// resolved.
std::filesystem::path standardizedPath(const std::string& argument);

// $TMPDIR when it is set and absolute, else /tmp; resolved (symbolic links followed) when it exists.
std::filesystem::path temporaryFolder();

// "Library/Application Support/Corvane II/Runtime" in `home`; when nothing is at that path and something is at the
// older "Documents/Inkstead/Corvane II/Runtime", the older one. Any entry counts, a dangling link included.
std::filesystem::path runtimeFolder(const std::filesystem::path& home);

// The current runtime folder's parent: "Library/Application Support/Corvane II" in `home`.
std::filesystem::path supportFolder(const std::filesystem::path& home);

} // namespace cvii
