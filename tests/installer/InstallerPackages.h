// Installer packages for the tests: an "Install Corvane II Beta.app" with its "Beta Payload" (the manifest, the
// packaged "Corvane II.app" and, by layout, its First Launch resources or the legacy setup files), sealed with the
// committed test key by the built signature tool.
//
// The packaged application's executable is a script that notes its arguments in "$HOME/packaged-arguments" and the
// environment it was started with in "$HOME/packaged-environment", then exits with the status written in
// "$HOME/packaged-status" ("kill" ends it with SIGKILL; none: 0).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/Sandbox.h"

namespace cvii::installer::test {

enum class Layout {
    Archive, // the application carries "First Launch.zip"
    Folder, // the application carries the "First Launch" folder
    Both,
    Legacy, // no First Launch resources; the payload carries the engine's setup files
};

inline constexpr std::string_view kSupportsUpgrade = R"({"flavor":"consumer","build":"120","upgrade_supported":true})";
inline constexpr std::string_view kNoUpgrade = R"({"flavor":"consumer","build":"120","upgrade_supported":false})";

// The items the package check requires for `layout`, relative to the payload, in the order it tests them.
std::vector<std::string> requiredItems(Layout layout);

// Writes an unsealed installer bundle "<relative>/Install Corvane II Beta.app" with every item of `layout` and the
// manifest `manifest`; returns the bundle's path. `executable` is the installer's own executable (copied or hard
// linked in); empty: a small script.
std::filesystem::path writePackage(
    const cvii::test::Sandbox& sandbox,
    const std::string& relative,
    Layout layout,
    std::string_view manifest,
    const std::filesystem::path& executable = {});

// The packaged application of an installer bundle, and the bundle's payload.
std::filesystem::path packagedApplication(const std::filesystem::path& installer);
std::filesystem::path payloadOf(const std::filesystem::path& installer);

// Seals the packaged application, then the installer bundle around it. Fails the test when the tool refuses.
void sealPackage(const std::filesystem::path& installer);
// Seals one bundle with the test key and `identifier`.
void seal(const std::filesystem::path& bundle, const std::string& identifier);

// The lines of a file, without their line feeds.
std::vector<std::string> linesOf(const std::filesystem::path& file);

// Every entry of `folder` whose name begins with ".CVII-install-".
std::vector<std::filesystem::path> stagingFoldersIn(const std::filesystem::path& folder);

} // namespace cvii::installer::test
