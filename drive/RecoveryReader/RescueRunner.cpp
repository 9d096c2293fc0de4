#include "drive/RecoveryReader/RescueRunner.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Json.h"
#include "drive/RecoveryReader/Conversation.h"
#include "drive/RecoveryReader/RecoveryRequest.h"
#include "drive/RecoveryReader/TerminationSignals.h"

extern char** environ; // NOLINT(readability-redundant-declaration): unistd.h declares it only with _GNU_SOURCE

namespace cvii::recovery_reader {

namespace {

constexpr std::size_t kHashPiece = 1 << 20;

int openNoIntr(const char* path, int flags, mode_t mode = 0)
{
    int fd = -1;
    do {
        fd = ::open(path, flags, mode); // NOLINT(cppcoreguidelines-pro-type-vararg)
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Whether nothing, or a regular file, is at `path` (not followed).
bool absentOrRegular(const std::filesystem::path& path)
{
    struct stat entry{};
    if (::lstat(path.c_str(), &entry) != 0) {
        return errno == ENOENT;
    }
    return S_ISREG(entry.st_mode);
}

} // namespace

Result<pid_t> startProgram(int tool, const std::vector<std::string>& arguments, int log)
{
    const UniqueFd null(openNoIntr("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null.valid()) {
        return posixError(errno, "/dev/null");
    }
    std::array<int, 2> report{-1, -1};
    if (::pipe2(report.data(), O_CLOEXEC) != 0) {
        return posixError(errno, "pipe2");
    }
    UniqueFd reader(report[0]);
    UniqueFd writer(report[1]);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str())); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    }
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return posixError(errno, "fork");
    }
    if (pid == 0) {
        // The child: only async-signal-safe calls from here.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction initial{};
        initial.sa_handler = SIG_DFL; // NOLINT(cppcoreguidelines-pro-type-union-access)
        for (int signal = 1; signal < NSIG; ++signal) {
            sigaction(signal, &initial, nullptr);
        }
        // Whatever this process inherited without close-on-exec stays here too; only the tool's descriptor and
        // the three streams go on.
        static_cast<void>(::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC));
        // Should this process die without stopping the program (SIGKILL, a crash), the kernel ends the program
        // too. A parent already gone before that request has nobody left to watch the program: it does not start.
        const bool watched = ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0; // NOLINT(cppcoreguidelines-pro-type-vararg)
        if (!watched || ::dup2(null.get(), STDIN_FILENO) < 0 || ::dup2(log, STDOUT_FILENO) < 0 ||
            ::dup2(log, STDERR_FILENO) < 0 || ::fcntl(tool, F_SETFD, 0) != 0) { // NOLINT
            const int error = errno;
            static_cast<void>(::write(writer.get(), &error, sizeof(error)));
            ::_exit(127);
        }
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::fexecve(tool, argv.data(), environ);
        const int error = errno;
        static_cast<void>(::write(writer.get(), &error, sizeof(error)));
        ::_exit(127);
    }
    writer.reset();
    int error = 0;
    ssize_t got = -1;
    do {
        got = ::read(reader.get(), &error, sizeof(error));
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof(error))) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return posixError(error, "fexecve");
    }
    return pid;
}

namespace {

// The child's ending, once it has been reaped; a status reaped by a look without waiting is kept.
class Child {
public:
    // The wait status of a child reaped by someone else (which main's SIGCHLD reset rules out).
    static constexpr int kStatusLost = -1;

    explicit Child(pid_t pid)
        : pid_(pid)
    {
    }

    // Whether it has ended (reaping it then), without waiting.
    bool ended()
    {
        if (status_) {
            return true;
        }
        int status = 0;
        pid_t reaped = -1;
        do {
            reaped = ::waitpid(pid_, &status, WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == pid_) {
            status_ = status;
        } else if (reaped < 0) {
            status_ = kStatusLost; // nothing left to reap (ECHILD): it is gone, its status with it
        }
        return status_.has_value();
    }

    // Sends `signal`, unless it has ended (a pid not yet reaped cannot belong to anyone else).
    void signal(int signal)
    {
        if (!ended()) {
            ::kill(pid_, signal);
        }
    }

    int waitStatus()
    {
        while (!status_) {
            int status = 0;
            const pid_t reaped = ::waitpid(pid_, &status, 0);
            if (reaped == pid_) {
                status_ = status;
            } else if (reaped < 0 && errno != EINTR) {
                status_ = kStatusLost;
            }
        }
        return *status_;
    }

private:
    pid_t pid_;
    std::optional<int> status_;
};

// SIGTERM; SIGKILL when it still runs after the grace period.
void stop(Child& child, RescueEnvironment& environment)
{
    child.signal(SIGTERM);
    const auto giveUp = environment.clock.steadyNow() + environment.timings.stopGrace;
    while (!child.ended()) {
        if (environment.clock.steadyNow() >= giveUp) {
            child.signal(SIGKILL);
            return;
        }
        environment.sleep(environment.timings.poll);
    }
}

void watch(int socket, Child& child, RescueEnvironment& environment, TerminationSignals& termination)
{
    if (child.ended()) {
        return;
    }
    const auto deadline = environment.clock.steadyNow() + environment.timings.runLimit;
    for (;;) {
        if (termination.take() != 0) {
            // The tool is asked to end: ddrescue is stopped as for the engine, and the reply still goes out.
            stop(child, environment);
            return;
        }
        std::array<char, 32> bytes{};
        const ssize_t received = ::recv(socket, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (received >= 0) {
            // The engine sent something or hung up.
            stop(child, environment);
            return;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            stop(child, environment);
            return;
        }
        if (environment.clock.steadyNow() >= deadline) {
            stop(child, environment);
            return;
        }
        environment.sleep(environment.timings.poll);
        if (child.ended()) {
            return;
        }
    }
}

// Steps 8 to 13 once the request has passed: ddrescue started from `program`, its two lines, the watch. Answers
// the termination signal that came meanwhile, or 0.
int superviseRescue(
    int socket,
    UniqueFd program,
    const std::vector<std::string>& arguments,
    int log,
    UniqueFd raw,
    RescueEnvironment& environment)
{
    // From before the fork on, a request to end the tool goes through the watch, which stops ddrescue first.
    TerminationSignals termination;
    const auto pid = startProgram(program.get(), arguments, log);
    if (!pid) {
        static_cast<void>(sendBytes(socket, kRefusalLine));
        return termination.take();
    }
    raw.reset();
    program.reset();
    static_cast<void>(sendBytes(socket, kRunningLine));

    Child child(*pid);
    watch(socket, child, environment, termination);
    const int status = child.waitStatus();
    Json finished = Json::object();
    finished["state"] = "finished";
    finished["returncode"] = status == Child::kStatusLost ? -1
        : WIFSIGNALED(status)                             ? WTERMSIG(status)
                                                          : WEXITSTATUS(status);
    static_cast<void>(reply(socket, finished));
    return termination.take();
}

} // namespace

Result<UniqueFd> openVerifiedTool(const std::string& path, std::string_view digest)
{
    UniqueFd tool(openNoIntr(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!tool.valid()) {
        return posixError(errno, path);
    }
    struct stat file{};
    if (::fstat(tool.get(), &file) != 0) {
        return posixError(errno, path);
    }
    if (!S_ISREG(file.st_mode)) {
        return posixError(EINVAL, path);
    }
    if (static_cast<std::uint64_t>(file.st_size) > kMaxToolBytes) {
        return posixError(EFBIG, path);
    }
    Sha256 hash;
    std::string buffer(kHashPiece, '\0');
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(tool.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return posixError(errno, path);
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::uint64_t>(got);
        if (total > kMaxToolBytes) {
            return posixError(EFBIG, path);
        }
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    if (hexText(hash.current()) != digest) {
        return posixError(EPERM, path);
    }
    return tool;
}

int runRescue(
    int socket,
    const Json& request,
    const Json& configuration,
    const std::string& rawPath,
    UniqueFd raw,
    RescueEnvironment& environment)
{
    const auto device = getString(request, "device");
    const auto tool = getString(request, "tool");
    const auto output = getString(request, "output");
    const auto map = getString(request, "map");
    const auto staging = getString(configuration, "staging");
    if (device != rawPath || !tool || !output || !map || !staging) {
        return 0;
    }
    const auto folder = rescueFolder(*staging, *output, *map);
    if (!folder) {
        static_cast<void>(sendBytes(socket, kRefusalLine));
        return 0;
    }
    const std::size_t slash = tool->rfind('/');
    const std::string_view toolName =
        slash == std::string::npos ? std::string_view(*tool) : std::string_view(*tool).substr(slash + 1);
    auto program = toolName == "ddrescue" ? openVerifiedTool(*tool, environment.toolDigest)
                                          : Result<UniqueFd>(posixError(EPERM, *tool));
    const auto size = rescueSize(request);
    if (!program || !size) {
        static_cast<void>(sendBytes(socket, kRefusalLine));
        return 0;
    }
    const auto image = *folder / "disc.iso";
    const auto mapFile = *folder / "disc.map";
    const auto logPath = *folder / "ddrescue.log";
    if (!absentOrRegular(image) || !absentOrRegular(mapFile) || !absentOrRegular(logPath)) {
        return 0;
    }
    // Never through a link, never a FIFO's wait; an existing log keeps no other mode.
    const UniqueFd log(
        openNoIntr(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat logEntry{};
    if (log.valid() && (::fstat(log.get(), &logEntry) != 0 || !S_ISREG(logEntry.st_mode))) {
        return 0;
    }
    if (!log.valid() || ::fchmod(log.get(), 0600) != 0) {
        static_cast<void>(sendBytes(socket, kRefusalLine));
        return 0;
    }
    const std::vector<std::string> arguments{
        *tool,
        "--sector-size=2048",
        "--no-scrape",
        "--retry-passes=1",
        "--timeout=60s",
        "--max-read-errors=1000",
        "--mapfile-interval=5s",
        "--size=" + std::to_string(*size),
        rawPath,
        image.string(),
        mapFile.string(),
    };
    return superviseRescue(socket, std::move(*program), arguments, log.get(), std::move(raw), environment);
}

} // namespace cvii::recovery_reader
