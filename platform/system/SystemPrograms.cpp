/*
 * Turns a program, or a built-in path, into the path to run it from. CORVANE_TEST_SEAMS picks the
 * rule at compile time: with it, paths can move below a root taken from the environment, except
 * those of the guarded programs; without it, shipped programs are found from the running
 * executable and the rest keep their built-in paths. Paths are worked out on every call, and
 * whether a program exists there is not checked.
 */
#include "platform/system/SystemPrograms.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace cvii::platform {

namespace {

#ifdef CORVANE_TEST_SEAMS
constexpr bool kTestSeams = true;

std::optional<std::string_view> testRootFromEnvironment()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the environment is not changed while the application runs.
    const char* value = std::getenv("CORVANE_TEST_ROOT");
    if (value == nullptr) {
        return std::nullopt;
    }
    // The view points into the environment's own storage, so it must not outlive a change of the
    // variable. A variable set to nothing gives a present but empty view, which
    // redirectedProgramPath turns down for lacking a leading slash.
    return std::string_view(value);
}

// `builtInPath` below `testRoot` when that is set and absolute, else `builtInPath` itself.
std::filesystem::path redirectedProgramPath(std::string_view builtInPath, std::optional<std::string_view> testRoot)
{
    if (!testRoot || !testRoot->starts_with('/')) {
        return std::filesystem::path(builtInPath);
    }
    // Concatenate rather than join: joining with an absolute path would replace the root instead of prefixing.
    std::string path(*testRoot);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // The loop above keeps a last slash, so a root of "/" or "//" arrives here as "/" and is
    // emptied, which leaves the built-in path as it was.
    if (path == "/") {
        path.clear();
    }
    // No separator is added, so builtInPath must begin with a slash: "/tmp/root/" and "/bin/ps"
    // give "/tmp/root/bin/ps".
    path.append(builtInPath);
    return std::filesystem::path(path).lexically_normal();
}
#else
constexpr bool kTestSeams = false;
#endif

} // namespace

std::string_view builtInProgramPath(SystemProgram program)
{
    switch (program) {
    case SystemProgram::Launchctl:
        return kLaunchctlPath;
    case SystemProgram::Systemctl:
        return kSystemctlPath;
    case SystemProgram::Osascript:
        return kOsascriptPath;
    case SystemProgram::Codesign:
        return kCodesignPath;
    case SystemProgram::Spctl:
        return kSpctlPath;
    case SystemProgram::Ditto:
        return kDittoPath;
    case SystemProgram::Open:
        return kOpenPath;
    case SystemProgram::Ps:
        return kPsPath;
    case SystemProgram::XdgOpen:
        return kXdgOpenPath;
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

bool shippedWithRelease(SystemProgram program)
{
    // Open is listed here but not in guardsCodeExecution, so a build with test seams can redirect
    // it while the other three stay fixed.
    return program == SystemProgram::Codesign || program == SystemProgram::Spctl || program == SystemProgram::Ditto ||
        program == SystemProgram::Open;
}

std::string_view programName(SystemProgram program)
{
    switch (program) {
    case SystemProgram::Launchctl:
        return "launchctl";
    case SystemProgram::Systemctl:
        return "systemctl";
    case SystemProgram::Osascript:
        return "osascript";
    case SystemProgram::Codesign:
        return "codesign";
    case SystemProgram::Spctl:
        return "spctl";
    case SystemProgram::Ditto:
        return "ditto";
    case SystemProgram::Open:
        return "open";
    case SystemProgram::Ps:
        return "ps";
    case SystemProgram::XdgOpen:
        return "xdg-open";
    }
    return {};
}

std::filesystem::path shippedProgramPath(const Bundle& running, SystemProgram program)
{
    const std::filesystem::path folder =
        running.inBundle ? running.bundlePath / kShippedProgramsFolder : running.executableFolder;
    // The name has no leading slash, so the join stays inside the folder: "/opt/bin/tool" outside
    // a bundle finds "/opt/bin/open".
    return folder / programName(program);
}

bool guardsCodeExecution(SystemProgram program)
{
    return program == SystemProgram::Codesign || program == SystemProgram::Spctl || program == SystemProgram::Ditto;
}

bool hasTestSeams()
{
    return kTestSeams;
}

std::filesystem::path systemProgramPath(SystemProgram program)
{
#ifdef CORVANE_TEST_SEAMS
    // Tested before the environment is read, so the variable has no say for these programs.
    if (guardsCodeExecution(program)) {
        return std::filesystem::path(builtInProgramPath(program));
    }
    return redirectedProgramPath(builtInProgramPath(program), testRootFromEnvironment());
#else
    // This must come before the built-in path: open has one too, "/usr/bin/open", which would
    // otherwise be returned.
    if (shippedWithRelease(program)) {
        const Result<Bundle> running = Bundle::current();
        return running ? shippedProgramPath(*running, program) : std::filesystem::path();
    }
    return std::filesystem::path(builtInProgramPath(program));
#endif
}

std::filesystem::path replaceableProgramPath(std::string_view builtInPath)
{
#ifdef CORVANE_TEST_SEAMS
    return redirectedProgramPath(builtInPath, testRootFromEnvironment());
#else
    return std::filesystem::path(builtInPath);
#endif
}

} // namespace cvii::platform
