// Where the running application's bundle is: "X.app/Contents/MacOS/<name>" gives the bundle "X.app".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace cvii::platform {

// The layout around an executable. When the executable is "<X.app>/Contents/MacOS/<name>" (exactly those
// folder names, and a bundle folder named "<something>.app"), the bundle paths are set and inBundle is true;
// otherwise only the executable's own paths are, and the bundle paths are empty.
struct Bundle {
    std::filesystem::path executablePath; // lexically normal
    std::filesystem::path executableFolder; // the folder that holds the executable
    bool executableDeleted = false; // the running executable's file has been removed (or replaced)
    bool inBundle = false;
    std::filesystem::path bundlePath; // "<X.app>"
    std::filesystem::path contentsPath; // "<X.app>/Contents"
    std::filesystem::path resourcePath; // "<X.app>/Contents/Resources"
    std::filesystem::path infoPlistPath; // "<X.app>/Contents/Info.plist"

    // The layout for an executable at `executable`. Looks only at the path's text (nothing is read from disk).
    static Bundle forExecutable(const std::filesystem::path& executable);

    // The layout of the running process, from /proc/self/exe. That link names the executable with every
    // symbolic link resolved, so a bundle must hold a copy or hard link of its executable, never a symbolic
    // link to it. When the executable's file has been removed since the start, the link reads
    // "<path> (deleted)": the path without that marker is used and executableDeleted is set. Errors, domain
    // "POSIX": the link cannot be read.
    static Result<Bundle> current();

    // The executable named by `linkText`, the text of /proc/self/exe. `linkNamesRunningFile` says whether the
    // file at `linkText` is the running executable itself; only when it is not is a trailing " (deleted)" a
    // marker rather than part of the file name.
    static Bundle forExecutableLink(std::string_view linkText, bool linkNamesRunningFile);
};

// The application's build ("CFBundleVersion") and version ("CFBundleShortVersionString") from the bundle's
// "Contents/Info.plist" (XML or binary, a regular file of at most 1 MiB), each only when it is a string. Outside a
// bundle, or without a readable property-list dictionary there, both are absent.
struct BundleVersions {
    std::optional<std::string> build;
    std::optional<std::string> version;
};
BundleVersions readBundleVersions(const Bundle& bundle);

} // namespace cvii::platform
