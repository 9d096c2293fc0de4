// The engine's runtime values: where its runtime folder is, where it listens, whether the installation is a fresh
// one, the local session token and the interpreter of its scripts. Read once at start; a change to the engine's
// files takes effect at the next start.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/Json.h"

namespace cvii::shell {

// The largest engine file read; a bigger one reads as absent.
inline constexpr std::size_t kMaxEngineFileBytes = 1024 * 1024;

struct RuntimeValues {
    std::filesystem::path applicationRuntime; // <home>/Library/Application Support/Corvane II/Runtime
    std::filesystem::path legacyRuntime; // <home>/Documents/Inkstead/Corvane II/Runtime
    std::filesystem::path support; // the runtime folder: cvii::runtimeFolder(home), any entry at a path counting
    std::string statusURL;
    std::string dashboardURL;
    Json runtimeConfiguration = Json::object(); // "config.json"; empty when absent or invalid
    bool freshInstallation = false; // "installation" is exactly the string "fresh"
    // "local-session.json"; absent when missing or invalid, and when any top-level value is not a string.
    std::optional<std::map<std::string, std::string>> localSession;
    std::optional<std::string> localSessionToken; // "token" of localSession
    Json scriptingRuntime = Json::object(); // "scripting-runtime.json"; empty when absent or invalid
    std::string pythonExecutable; // "python" of scriptingRuntime when a string, else the default
    std::set<std::string> libraryMovieExtensions; // lower case, without the dot

    friend bool operator==(const RuntimeValues&, const RuntimeValues&) = default;
};

// Reads every runtime value for `home`. The engine's files are read only as regular files (a symbolic link is
// followed) of at most kMaxEngineFileBytes, opened without blocking; anything else reads as its default. Never
// fails and reports nothing.
RuntimeValues readRuntimeValues(const std::filesystem::path& home);

} // namespace cvii::shell
