// The folders every deliverable finds the same way.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cvii {

// $HOME when it is set and absolute, else the user's password entry; empty when neither gives one.
std::filesystem::path homeFolder();

// A command-line path as a standardised absolute path: a relative one is taken against the current folder, "." and
// ".." steps and doubled separators are removed lexically, a trailing separator is dropped; symbolic links are not
// resolved.
std::filesystem::path standardizedPath(const std::string& argument);

// $TMPDIR when it is set and absolute, else /tmp; resolved (symbolic links followed) when it exists.
std::filesystem::path temporaryFolder();

// The runtime folder where the engine lives now: "Library/Application Support/Corvane II/Runtime" in `home`.
std::filesystem::path currentRuntimeFolder(const std::filesystem::path& home);

// Where older installations kept it: "Documents/Inkstead/Corvane II/Runtime" in `home`.
std::filesystem::path legacyRuntimeFolder(const std::filesystem::path& home);

// The runtime folder in use: the current one; when nothing is at that path and something is at the legacy one, the
// legacy one. Any entry counts, a dangling link included.
std::filesystem::path runtimeFolder(const std::filesystem::path& home);

// The current runtime folder's parent: "Library/Application Support/Corvane II" in `home`.
std::filesystem::path supportFolder(const std::filesystem::path& home);

// Entries of the support folder.
inline constexpr std::string_view kServicesFolder = "Services"; // the engine's agent property lists
inline constexpr std::string_view kUpgradeActiveRecord = ".upgrade-active.json";
inline constexpr std::string_view kUpgradeTransactionRecord = ".upgrade-transaction.json";
inline constexpr std::string_view kInitializationRecord = ".initialization-transaction.json";

// Entries of the runtime folder that the native side reads; the engine makes and owns all of them.
inline constexpr std::string_view kEngineConfigurationFile = "config.json";
inline constexpr std::string_view kLocalSessionFile = "local-session.json";
inline constexpr std::string_view kScriptingRuntimeFile = "scripting-runtime.json";
inline constexpr std::string_view kEngineStateFile = "engine-state.json";
inline constexpr std::string_view kThemeNamesFile = "theme-names.json";
inline constexpr std::string_view kAppearanceSettingsFile = "appearance-settings.json";
inline constexpr std::string_view kThemeIconsFolder = "theme-icons";
inline constexpr std::string_view kDashboardThemeFolder = "theme-assets/obsidian-sanctum";
inline constexpr std::string_view kAutoripScript = "autorip.py";
inline constexpr std::string_view kLibraryFinishScript = "library_finish.py";
inline constexpr std::string_view kFolderLiveryTool = "folder_livery";

} // namespace cvii
