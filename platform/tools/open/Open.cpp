/*
 * Starts a bundle's executable as a detached process and learns whether its exec succeeded.
 * carryOut checks the bundle, makes a close-on-exec pipe and forks a middle process, which forks
 * the instance in startDetached and exits. The parent reaps the middle process, then reads the
 * pipe: end of file means success, an errno means failure.
 */
#include "platform/tools/open/Open.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/UniqueFd.h"
#include "platform/tools/support/BundleExecutable.h"
#include "platform/tools/support/GuardedRun.h"

extern char** environ;

namespace cvii::launcher {

namespace {

namespace fs = std::filesystem;

ToolOutcome refuse(const std::string& message)
{
    return ToolOutcome{1, "", "open: " + message + "\n"};
}

// In the middle process: becomes a session leader's parent, starts the instance and reports an exec failure's errno
// through `report` (close-on-exec, so a successful exec closes it with nothing written).
[[noreturn]] void startDetached(const std::string& executable, int report)
{
    const pid_t instance = fork();
    if (instance < 0) {
        // Saved at once, since write may change errno.
        const int error = errno;
        (void)!write(report, &error, sizeof error);
        _exit(1);
    }
    if (instance > 0) {
        // _exit rather than exit, so that stdio buffers copied by fork are not flushed twice. The
        // instance loses its parent here and is adopted by the system.
        _exit(0);
    }
    // Works because a freshly forked child never leads a process group, which setsid would refuse.
    setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    char* const arguments[] = {const_cast<char*>(executable.c_str()), nullptr};
    execve(executable.c_str(), arguments, environ);
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

ToolOutcome carryOut(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2 || arguments[0] != "-n") {
        return refuse("usage: open -n BUNDLE");
    }
    const fs::path bundle = fs::path(arguments[1]).lexically_normal();
    std::error_code error;
    if (!fs::is_directory(bundle, error)) {
        return refuse("not a bundle folder: " + bundle.string());
    }
    const Result<std::string> name = tools::bundleExecutableName(bundle);
    if (!name) {
        return refuse(name.error().message);
    }
    const std::string executable = (fs::absolute(bundle, error) / "Contents/MacOS" / *name).string();
    struct stat info{};
    // The regular-file test matters because a folder can pass X_OK too.
    if (stat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(executable.c_str(), X_OK) != 0) {
        return refuse("the bundle's executable cannot be run: " + executable);
    }

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return refuse(std::string("cannot start: ") + std::strerror(errno));
    }
    UniqueFd readEnd(pipeEnds[0]);
    UniqueFd writeEnd(pipeEnds[1]);
    const pid_t middle = fork();
    if (middle < 0) {
        return refuse(std::string("cannot start: ") + std::strerror(errno));
    }
    if (middle == 0) {
        readEnd.reset();
        startDetached(executable, writeEnd.get());
    }
    // Must come before the read: while this process held a write end, the read would never see end
    // of file.
    writeEnd.reset();
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The instance's exec closes the pipe's last write end; a failed exec writes its errno first.
    int startError = 0;
    ssize_t got = 0;
    do {
        got = read(readEnd.get(), &startError, sizeof startError);
    } while (got < 0 && errno == EINTR);
    // A whole errno arrived, from the second fork or from execve. After a successful exec, read
    // returns 0.
    if (got == static_cast<ssize_t>(sizeof startError)) {
        return refuse("cannot start " + executable + ": " + std::strerror(startError));
    }
    // Catches a middle process that ended badly without managing to report an errno.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return refuse("cannot start " + executable);
    }
    return {};
}

} // namespace

int run(const std::vector<std::string>& arguments, Streams& streams)
{
    return tools::runGuarded(
        [&] { return carryOut(arguments); }, refuse("an unexpected error stopped the start"), streams);
}

} // namespace cvii::launcher
