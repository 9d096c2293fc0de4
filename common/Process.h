// Child processes: started with posix_spawn by absolute path, every other descriptor closed, waited for through a
// pidfd, with captured output capped and an optional terminate-then-kill time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/Result.h"
#include "common/UniqueFd.h"

namespace cvii {

// Where a child's standard input comes from.
struct ProcessInput {
    enum class Kind {
        Null,       // /dev/null
        Inherit,    // this process's standard input
        Bytes,      // `bytes`, written through a pipe that is then closed
        Descriptor, // `descriptor` (not owned; duplicated into the child)
    };
    Kind kind = Kind::Null;
    std::string bytes;
    int descriptor = -1;
};

// Where a child's standard output or standard error goes.
struct ProcessOutput {
    enum class Kind {
        Null,            // /dev/null
        Inherit,         // this process's own stream
        Capture,         // a pipe; at most `limit` bytes are kept, the rest is read and dropped
        Descriptor,      // `descriptor` (not owned; duplicated into the child), e.g. an opened file
        MergeWithOutput, // standard error only: the same destination as standard output
    };
    Kind kind = Kind::Null;
    std::size_t limit = 0;
    int descriptor = -1;
};

struct ProcessSpec {
    std::filesystem::path executable;                     // absolute; no PATH search
    std::vector<std::string> arguments;                   // without the program name
    std::optional<std::string> programName;               // argv[0]; the executable's path when absent
    std::optional<std::vector<std::string>> environment;  // "NAME=value" entries; absent: inherit
    std::optional<std::filesystem::path> workingDirectory; // absent: inherit
    ProcessInput input;
    ProcessOutput output;
    ProcessOutput error;
    bool ownProcessGroup = true; // the child leads a new process group, so a time limit reaches its children too
    // runProcess only: after `timeLimit` the group gets SIGTERM, after `killGrace` more SIGKILL.
    std::optional<std::chrono::milliseconds> timeLimit;
    std::chrono::milliseconds killGrace{5000};
};

struct ProcessOutcome {
    enum class Ending {
        Exited,
        Signalled,
    };
    Ending ending = Ending::Exited;
    int exitStatus = 0; // valid when Exited
    int signal = 0;     // valid when Signalled
    bool timedOut = false; // the time limit ran out and the runner ended the child
    std::string output;    // captured standard output (also standard error when merged)
    std::string error;     // captured standard error
    bool outputTruncated = false;
    bool errorTruncated = false;

    // The exit status, or 128 + the signal number for a child killed by a signal. Linux's signal numbers
    // overlap the statuses 22, 23 and 24 that callers give meaning to, so a signal never reads as one of them.
    int status() const { return ending == Ending::Exited ? exitStatus : 128 + signal; }
    bool succeeded() const { return ending == Ending::Exited && exitStatus == 0; }
};

// A started child. Movable, not copyable. Destroying a child that is still running kills its process group
// and reaps it, so no zombie is left behind.
class ChildProcess {
public:
    // Starts the child. A failure to start (missing executable, no permission, not executable, a bad working
    // folder) is an Error of domain "POSIX" with the errno; it is never reported as an exit status.
    static Result<ChildProcess> start(const ProcessSpec& spec);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const;

    // Sends `signal` to the child itself through its pidfd (never to a reused pid). Safe from any thread while
    // another thread waits. Fails with ESRCH once the child has been reaped.
    Status sendSignal(int signal) const;
    // Sends `signal` to the child's process group (needs ownProcessGroup), while the child is not yet reaped.
    Status signalGroup(int signal) const;

    // Drains captured output and waits for the child to end, until `deadline` (none: without a limit).
    // Returns the outcome once it has ended, nullopt when the deadline passed first. Not thread-safe against
    // another wait.
    std::optional<ProcessOutcome> waitUntil(std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    struct State;
    explicit ChildProcess(State* state);
    State* state_ = nullptr;
};

// Starts the child, feeds its input, drains its output and waits for it, applying the spec's time limit.
// Errors: only a failure to start.
Result<ProcessOutcome> runProcess(const ProcessSpec& spec);

} // namespace cvii
