// Child processes: started with posix_spawn by absolute path, every other descriptor closed, waited for through a
// pidfd, with captured output capped and an optional terminate-then-kill time limit.
//
// The child starts with an empty signal mask and every signal at its default disposition (nothing this process
// ignores or blocks, SIGPIPE or SIGTERM say, carries over), and with only descriptors 0, 1 and 2 open. Nothing
// here installs a SIGCHLD handler or reaps with waitpid(-1); a child is reaped only through its own pidfd.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "common/Result.h"
#include "common/UniqueFd.h"

namespace cvii {

// Where a child's standard input comes from.
struct ProcessInput {
    enum class Kind {
        Null, // /dev/null
        Inherit, // this process's standard input (with ownProcessGroup the child is a background job, so
            // reading a controlling terminal stops it with SIGTTIN)
        Bytes, // `bytes`, written through a pipe that is then closed (while waiting; a child that stops
            // reading early just loses the rest: no SIGPIPE reaches this process)
        Descriptor, // `descriptor` (not owned; duplicated into the child)
    };
    Kind kind = Kind::Null;
    std::string bytes;
    int descriptor = -1;
};

// Where a child's standard output or standard error goes.
struct ProcessOutput {
    enum class Kind {
        Null, // /dev/null
        Inherit, // this process's own stream
        Capture, // a pipe; at most `limit` bytes are kept, the rest is read and dropped
        Descriptor, // `descriptor` (not owned; duplicated into the child), e.g. an opened file
        MergeWithOutput, // standard error only: the same destination as standard output (with output Capture,
            // both streams go into `output`, capped together by output's `limit`)
    };
    Kind kind = Kind::Null;
    std::size_t limit = 0;
    int descriptor = -1;
};

// A request that runProcess end its child before the child ends by itself (ProcessSpec::stop), for whoever may have
// to end the run from another thread, such as the end of the application. request() is safe from any thread.
class ProcessStop {
public:
    ProcessStop();
    ProcessStop(const ProcessStop&) = delete;
    ProcessStop& operator=(const ProcessStop&) = delete;
    ~ProcessStop() = default;

    // Asks every run with this stop to end its child; later calls change nothing.
    void request();
    bool requested() const { return requested_.load(); }
    // Readable from the first request on; -1 when no event descriptor could be made (a request then reaches only
    // runs that start after it).
    int descriptor() const { return event_.get(); }

private:
    UniqueFd event_;
    std::atomic<bool> requested_{false};
};

struct ProcessSpec {
    std::filesystem::path executable; // absolute (else EINVAL); no PATH search
    std::vector<std::string> arguments; // without the program name
    std::optional<std::string> programName; // argv[0]; the executable's path when absent
    std::optional<std::vector<std::string>> environment; // "NAME=value" entries; absent: inherit
    std::optional<std::filesystem::path> workingDirectory; // absent: inherit
    ProcessInput input;
    ProcessOutput output;
    ProcessOutput error;
    bool ownProcessGroup = true; // the child leads a new process group, so a time limit reaches its children too
    bool newSession = false; // the child leads a new session (and so its own process group), detached from this
        // process's controlling terminal: for programs that live on their own, like an opened application
    // runProcess only: after `timeLimit` the group gets SIGTERM (and the child itself, through its pidfd; then
    // SIGCONT, so a stopped child is not spared), after `killGrace` more SIGKILL. Once the child has ended after
    // that SIGTERM, whatever is left of its group gets SIGKILL at once, before the child is reaped.
    std::optional<std::chrono::milliseconds> timeLimit;
    std::chrono::milliseconds killGrace{5000};
    // runProcess only: once `stop` is requested the child is ended as when its time limit runs out (the same
    // signals and grace), and the outcome says `stopped`; a stop requested before the start starts nothing (the
    // error ECANCELED).
    std::shared_ptr<ProcessStop> stop{};
    // With output Capture: called with each complete line of the kept output (without its line feed), once and in
    // order, as soon as it has been read, on the thread that waits for the child. A last line without a line feed
    // is in the captured text but never reaches the callback; nothing beyond the output's `limit` reaches either.
    std::function<void(std::string_view)> onOutputLine{};
};

struct ProcessOutcome {
    enum class Ending {
        Exited,
        Signalled,
    };
    Ending ending = Ending::Exited;
    int exitStatus = 0; // valid when Exited; -1 when the status was lost because something else in this process
        // reaped the child (SIGCHLD set to SIG_IGN, or a foreign waitpid(-1))
    int signal = 0; // valid when Signalled
    bool timedOut = false; // the time limit ran out and the runner ended the child (the ending is still the
        // kernel's: Signalled with SIGTERM or SIGKILL, or Exited if the child caught SIGTERM)
    bool stopped = false; // a request of the spec's stop ended the child (the ending is the kernel's, as above)
    std::string output; // captured standard output (also standard error when merged)
    std::string error; // captured standard error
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
    // The child's pidfd, readable once the child has ended: for watching the child on a run loop, then reaping it
    // with waitUntil and a deadline already past. Stays the child's (never close it). -1 when the child was found
    // gone at start (waitUntil answers at once then).
    int exitDescriptor() const;

    // Sends `signal` to the child itself through its pidfd (never to a reused pid). Safe from any thread while
    // another thread waits. Fails with ESRCH once the child has been reaped.
    Status sendSignal(int signal) const;
    // Sends `signal` to the child's process group (needs ownProcessGroup, else EINVAL), while the child is not
    // yet reaped (else ESRCH: the group's id could belong to someone else by then). Safe from any thread.
    Status signalGroup(int signal) const;

    // Feeds input, drains captured output and waits for the child to end, until `deadline` (none: without a
    // limit; one already past: one look without blocking). Returns the outcome once it has ended, nullopt when
    // the deadline passed first; later calls return the same outcome again. Output is collected until the child
    // ends; what a grandchild still holding the pipes writes afterwards is not waited for. Not thread-safe
    // against another wait.
    std::optional<ProcessOutcome> waitUntil(std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    struct State;
    explicit ChildProcess(State* state);
    // waitUntil that also returns nullopt as soon as `wake` (a descriptor, or -1 for none) is readable.
    std::optional<ProcessOutcome> waitUntilOrWoken(
        std::optional<std::chrono::steady_clock::time_point> deadline, int wake);
    friend Result<ProcessOutcome> runProcess(const ProcessSpec& spec);
    State* state_ = nullptr;
};

// Hands `child` to a detached waiter thread that reaps it whenever it ends, for children that are started and not
// waited for: none of them stays a zombie.
void reapInBackground(ChildProcess child);

// Starts the child, feeds its input, drains its output and waits for it, applying the spec's time limit.
// Errors: only a failure to start.
Result<ProcessOutcome> runProcess(const ProcessSpec& spec);

// What run() comes to: the child's status and the start of what it printed.
struct RunResult {
    std::int32_t status = -1; // the exit status, 128 + N for a child killed by signal N, -1 when it could not start
    std::string output; // the first kRunOutputLimit bytes of both streams together, as UTF-8 (decodeUtf8Replacing)
};

// What run() keeps of a child's output, and what it answers for a child that cannot be started.
inline constexpr std::size_t kRunOutputLimit = 8192;
inline constexpr std::string_view kRunStartFailure = "The installer could not start its setup tool.";

// Runs `executable` with `arguments` and exactly the `environment` given ("NAME=value" entries), standard output and
// standard error into one pipe, standard input inherited, without a time limit. The pipe is read to its end, so a
// talkative child never blocks; only its first kRunOutputLimit bytes are kept (a character cut there reads as one
// U+FFFD). A child that cannot be started answers status -1 and kRunStartFailure. Never fails otherwise.
RunResult run(
    const std::filesystem::path& executable,
    const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment);

} // namespace cvii
