// The system programs the application runs, each by its absolute path, from this one table.
#pragma once

#include <filesystem>
#include <string_view>

#include "cvii/BuildSettings.h"
#include "platform/system/Bundle.h"

namespace cvii::platform {

inline constexpr std::string_view kLaunchctlPath = "/bin/launchctl";
inline constexpr std::string_view kSystemctlPath = "/usr/bin/systemctl";
inline constexpr std::string_view kOsascriptPath = "/usr/bin/osascript";
inline constexpr std::string_view kCodesignPath = build::kCodesignPath;
inline constexpr std::string_view kSpctlPath = build::kSpctlPath;
inline constexpr std::string_view kDittoPath = build::kDittoPath;
inline constexpr std::string_view kOpenPath = "/usr/bin/open";
inline constexpr std::string_view kPsPath = "/bin/ps";
inline constexpr std::string_view kXdgOpenPath = "/usr/bin/xdg-open";
// Run by path but outside the redirectable programs below: the web sandbox's bubblewrap and the interpreter used
// when the engine's scripting-runtime.json names none.
inline constexpr std::string_view kBubblewrapPath = "/usr/bin/bwrap";
inline constexpr std::string_view kPython3Path = "/usr/bin/python3";

enum class SystemProgram {
    Launchctl,
    Systemctl, // the user's service manager (platform/system/UserAgents.h)
    Osascript,
    Codesign,
    Spctl,
    Ditto,
    Open,
    Ps,
    XdgOpen,
};

// The program's path as built in (the constants above). Empty for codesign, spctl and ditto in a release build,
// which runs the copies it ships (see shippedProgramPath).
std::string_view builtInProgramPath(SystemProgram program);

// The folder of a bundle where a release puts the programs it ships: "<X.app>/Contents/Helpers".
inline constexpr std::string_view kShippedProgramsFolder = "Contents/Helpers";

// True for the programs a release ships inside its bundles instead of running the system's (this system has none
// of them): the signature tool, the assessment tool, the unpacker and the launcher (codesign, spctl, ditto, open).
bool shippedWithRelease(SystemProgram program);

// The program's file name: "codesign", "spctl", "ditto", "open", ...
std::string_view programName(SystemProgram program);

// Where a release finds a program it ships, for an executable laid out as `running`:
// "<X.app>/Contents/Helpers/<name>" inside a bundle, else "<executable's folder>/<name>" (a tool installed outside
// any bundle finds it beside itself). Looks only at the paths: the file may be missing, and running it then fails
// to start, which each caller answers with its own failure outcome.
std::filesystem::path shippedProgramPath(const Bundle& running, SystemProgram program);

// True for the programs whose path no environment can change (see systemProgramPath).
bool guardsCodeExecution(SystemProgram program);

// True when this build has the test seams (CORVANE_TEST_SEAMS), so that CORVANE_TEST_ROOT redirects programs.
bool hasTestSeams();

// The path to run `program` from. In a build with test seams, when the environment variable CORVANE_TEST_ROOT
// holds an absolute folder, that folder is put in front of the built-in path ("<root>/bin/launchctl"), so tests
// run fake programs they placed there; an empty or relative value redirects nothing. The signature tools
// (codesign, spctl) and the unpacker (ditto) decide whether downloaded code may run: in a build with test seams
// their paths are the build's own and are never redirected. Without the seams the variable is not read at all,
// and the programs a release ships (shippedWithRelease) are run from the running executable's bundle
// (shippedProgramPath of Bundle::current()); when that cannot be read the path is empty, which fails to start.
// Any thread (reads the environment, which the application never changes, and /proc/self/exe).
std::filesystem::path systemProgramPath(SystemProgram program);

// The path to run a replaceable program found at `builtInPath` (absolute) from, by the same rule: in a build with
// test seams, CORVANE_TEST_ROOT (when absolute) in front of it; otherwise `builtInPath` itself. For programs that
// are not in the table, such as the interpreters the installer looks for. Any thread.
std::filesystem::path replaceableProgramPath(std::string_view builtInPath);

} // namespace cvii::platform
