// The system programs the application runs, each by its absolute path, from this one table.
#pragma once

#include <filesystem>
#include <string_view>

#include "cvii/BuildSettings.h"

namespace cvii::platform {

inline constexpr std::string_view kLaunchctlPath = "/bin/launchctl";
inline constexpr std::string_view kOsascriptPath = "/usr/bin/osascript";
inline constexpr std::string_view kCodesignPath = build::kCodesignPath;
inline constexpr std::string_view kSpctlPath = build::kSpctlPath;
inline constexpr std::string_view kDittoPath = build::kDittoPath;
inline constexpr std::string_view kOpenPath = "/usr/bin/open";
inline constexpr std::string_view kPsPath = "/bin/ps";
inline constexpr std::string_view kXdgOpenPath = "/usr/bin/xdg-open";

enum class SystemProgram {
    Launchctl,
    Osascript,
    Codesign,
    Spctl,
    Ditto,
    Open,
    Ps,
    XdgOpen,
};

// The program's path as built in (the constants above).
std::string_view builtInProgramPath(SystemProgram program);

// True for the programs whose path no environment can change (see systemProgramPath).
bool guardsCodeExecution(SystemProgram program);

// True when this build has the test seams (CORVANE_TEST_SEAMS), so that CORVANE_TEST_ROOT redirects programs.
bool hasTestSeams();

// The path to run `program` from. In a build with test seams, when the environment variable CORVANE_TEST_ROOT
// holds an absolute folder, that folder is put in front of the built-in path ("<root>/bin/launchctl"), so tests
// run fake programs they placed there; an empty or relative value redirects nothing. The signature tools
// (codesign, spctl) and the unpacker (ditto) decide whether downloaded code may run: their paths are build
// settings and are never redirected, in any build. Without the seams the variable is not read at all. Any thread
// (reads the environment, which the application never changes).
std::filesystem::path systemProgramPath(SystemProgram program);

// The path to run a replaceable program found at `builtInPath` (absolute) from, by the same rule: in a build with
// test seams, CORVANE_TEST_ROOT (when absolute) in front of it; otherwise `builtInPath` itself. For programs that
// are not in the table, such as the interpreters the installer looks for. Any thread.
std::filesystem::path replaceableProgramPath(std::string_view builtInPath);

} // namespace cvii::platform
