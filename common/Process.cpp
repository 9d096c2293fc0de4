#include "common/Process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Utf8.h"
#include "common/internal/ProcessSpawn.h"

extern char** environ; // NOLINT(readability-redundant-declaration): <unistd.h> declares it only with _GNU_SOURCE.

namespace cvii {

namespace {

using internal::argumentsOf;
using internal::CStringVector;
using internal::FileActions;
using internal::planChildSide;
using internal::planStreams;
using internal::SpawnAttributes;
using internal::spawnFailure;
using internal::StreamPlan;
using Clock = std::chrono::steady_clock;

// The raw system calls: glibc only wraps them from 2.36 on, and the wrappers add nothing.
int pidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

int pidfdSendSignal(int pidfd, int signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

// How much one read or write moves, and how many of them one pass of the loop makes on one pipe before it
// polls again (so a child writing flat out cannot keep the loop from noticing a deadline).
constexpr std::size_t chunkSize = 64 * 1024;
constexpr int chunksPerPass = 16;

// Writes to a pipe without letting a reader that went away raise SIGPIPE. SIGPIPE for a pipe write is sent to
// the writing thread itself, so blocking it in this thread only (pthread_sigmask) is enough and leaves every
// other thread's signal handling alone. If the write then fails with EPIPE, the SIGPIPE it generated is pending
// on this thread; sigtimedwait with a zero timeout takes it away before the old mask comes back. A SIGPIPE that
// was already pending before the write is left alone (it is someone else's, and the one our write would have
// added merges into it).
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size)
{
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previousMask);
    sigset_t pendingBefore;
    sigemptyset(&pendingBefore);
    sigpending(&pendingBefore);

    ssize_t written = -1;
    do {
        written = ::write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    const int writeError = errno;

    if (written < 0 && writeError == EPIPE && sigismember(&pendingBefore, SIGPIPE) == 0) {
        const timespec noWait{};
        while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    errno = writeError;
    return written;
}

// Reads what one pass allows from a capture pipe into `sink`, keeping at most `limit` bytes and dropping the
// rest. `budget` bounds the bytes read (the pipe's content when the child has ended). Returns false once the
// pipe is finished with (end of file, or an error other than "nothing there now").
bool drainSome(int fd, std::string& sink, std::size_t limit, bool& truncated, std::size_t budget, int passes)
{
    std::array<char, chunkSize> buffer; // NOLINT(cppcoreguidelines-pro-type-member-init): filled by read()
    for (int pass = 0; pass < passes && budget > 0; ++pass) {
        const ssize_t got = ::read(fd, buffer.data(), std::min(buffer.size(), budget));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (got == 0) {
            return false;
        }
        const auto count = static_cast<std::size_t>(got);
        budget -= count;
        const std::size_t room = sink.size() < limit ? limit - sink.size() : 0;
        const std::size_t kept = std::min(room, count);
        sink.append(buffer.data(), kept);
        if (kept < count) {
            truncated = true;
        }
    }
    return true;
}

std::size_t bytesWaiting(int fd)
{
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0 || count < 0) { // NOLINT(cppcoreguidelines-pro-type-vararg)
        return 0;
    }
    return static_cast<std::size_t>(count);
}

timespec untilDeadline(Clock::time_point deadline)
{
    const auto now = Clock::now();
    if (deadline <= now) {
        return timespec{0, 0};
    }
    const auto left = deadline - now;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// Now plus `wait` (negative counts as zero), saturating instead of overflowing for a huge `wait`.
Clock::time_point deadlineAfter(std::chrono::milliseconds wait)
{
    const auto now = Clock::now();
    if (wait <= std::chrono::milliseconds::zero()) {
        return now;
    }
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (wait >= room) {
        return Clock::time_point::max();
    }
    return now + std::chrono::duration_cast<Clock::duration>(wait);
}

// Turns a reaped child's siginfo into the ending the kernel reported.
void recordEnding(const siginfo_t& info, ProcessOutcome& outcome)
{
    if (info.si_code == CLD_EXITED) {
        outcome.ending = ProcessOutcome::Ending::Exited;
        outcome.exitStatus = info.si_status;
    } else {
        outcome.ending = ProcessOutcome::Ending::Signalled;
        outcome.signal = info.si_status;
    }
}

void recordLost(ProcessOutcome& outcome)
{
    outcome.ending = ProcessOutcome::Ending::Exited;
    outcome.exitStatus = -1;
}

} // namespace

struct ChildProcess::State {
    pid_t pid = -1;
    // Open from start to destruction, so sendSignal can use it from any thread at any time. Invalid only when
    // the child was already gone (reaped elsewhere) when pidfd_open ran.
    UniqueFd pidfd;
    bool ownGroup = false;

    // Guards `reaped`: signalGroup (any thread) must not run killpg once the leader's pid may be reused.
    mutable std::mutex reapLock;
    bool reaped = false;

    bool ended = false; // the child is known to have ended (its pidfd was readable, or it was gone at start)
    bool killGroupBeforeReap = false; // runProcess's time limit ran out: what is left of the group gets SIGKILL

    UniqueFd input; // our end of the standard input pipe, while bytes remain to be written
    std::string inputBytes;
    std::size_t inputWritten = 0;

    UniqueFd outputPipe;
    UniqueFd errorPipe;
    std::size_t outputLimit = 0;
    std::size_t errorLimit = 0;
    std::function<void(std::string_view)> onOutputLine;
    std::size_t lineStart = 0; // where the next line of the captured output begins

    ProcessOutcome outcome; // captured so far; the ending once reaped
    std::optional<ProcessOutcome> finished;

    // Opens the just-started child's pidfd. A child found gone already is recorded as ended; one that cannot be
    // watched is killed and reaped, and the error answered.
    Status watch()
    {
        const int opened = pidfdOpen(pid);
        if (opened >= 0) {
            pidfd.reset(opened);
            return {};
        }
        if (errno == ESRCH) {
            collectGone();
            return {};
        }
        // No pidfd (out of descriptors, say): the child is our unreaped child, so its pid is still its own.
        const int openError = errno;
        if (ownGroup) {
            ::killpg(pid, SIGKILL);
        }
        ::kill(pid, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return posixError(openError, "cannot watch the started process");
    }

    // Gone already. pidfd_open works on a zombie, so this means something else in this process reaped it (SIGCHLD
    // ignored, a foreign waitpid(-1)). Collect its status should it be there after all, but never block: the pid
    // may not be ours to wait on any more.
    void collectGone()
    {
        siginfo_t info{};
        int result = -1;
        do {
            result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == 0 && info.si_pid != 0) {
            recordEnding(info, outcome);
        } else {
            recordLost(outcome);
        }
        reaped = true;
        ended = true;
    }

    // Takes this process's ends of the child's pipes, with the promises each end carries.
    void adopt(const ProcessSpec& spec, StreamPlan& streams)
    {
        outputPipe = std::move(streams.outputEnd);
        errorPipe = std::move(streams.errorEnd);
        outputLimit = spec.output.limit;
        errorLimit = spec.error.limit;
        if (spec.output.kind == ProcessOutput::Kind::Capture) {
            onOutputLine = spec.onOutputLine;
        }
        if (streams.inputEnd.valid() && !spec.input.bytes.empty()) {
            input = std::move(streams.inputEnd);
            inputBytes = spec.input.bytes;
        }
    }

    // Reaps the child (which has ended, or been sent SIGKILL). Returns once it is reaped or known lost.
    void reap()
    {
        std::lock_guard lock(reapLock);
        if (reaped) {
            return;
        }
        if (killGroupBeforeReap && ownGroup) {
            // The leader has ended but is not yet reaped, so its pid still names its group.
            ::killpg(pid, SIGKILL);
        }
        siginfo_t info{};
        int result = -1;
        do {
            result = pidfd.valid() ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED)
                                   : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == 0 && info.si_pid != 0) {
            recordEnding(info, outcome);
        } else {
            // ECHILD: something else in this process reaped it (SIGCHLD ignored, or a foreign waitpid(-1)).
            recordLost(outcome);
        }
        reaped = true;
    }

    void closeInput()
    {
        input.reset();
        inputBytes.clear();
        inputBytes.shrink_to_fit();
    }

    void writeInput()
    {
        for (int pass = 0; pass < chunksPerPass && input.valid(); ++pass) {
            if (inputWritten >= inputBytes.size()) {
                closeInput();
                return;
            }
            const std::size_t size = std::min(chunkSize, inputBytes.size() - inputWritten);
            const ssize_t written = writeWithoutSigpipe(input.get(), inputBytes.data() + inputWritten, size);
            if (written < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    closeInput(); // EPIPE: the child stopped reading; what it did not take is dropped
                }
                return;
            }
            inputWritten += static_cast<std::size_t>(written);
        }
        if (input.valid() && inputWritten >= inputBytes.size()) {
            closeInput();
        }
    }

    void readOutput(std::size_t budget, int passes)
    {
        if (outputPipe.valid() &&
            !drainSome(outputPipe.get(), outcome.output, outputLimit, outcome.outputTruncated, budget, passes)) {
            outputPipe.reset();
        }
        deliverLines();
    }

    void deliverLines()
    {
        if (!onOutputLine) {
            return;
        }
        const std::string_view text = outcome.output;
        for (std::size_t end = text.find('\n', lineStart); end != std::string_view::npos;
             end = text.find('\n', lineStart)) {
            onOutputLine(text.substr(lineStart, end - lineStart));
            lineStart = end + 1;
        }
    }

    void readError(std::size_t budget, int passes)
    {
        if (errorPipe.valid() &&
            !drainSome(errorPipe.get(), outcome.error, errorLimit, outcome.errorTruncated, budget, passes)) {
            errorPipe.reset();
        }
    }

    // The child has ended: everything it wrote is in the pipes now. Take exactly that (a grandchild that still
    // holds a pipe open must not keep us here), close our ends, reap.
    void finish()
    {
        closeInput();
        if (outputPipe.valid()) {
            const std::size_t waiting = bytesWaiting(outputPipe.get());
            readOutput(waiting, static_cast<int>(waiting / chunkSize) + 2);
        }
        if (errorPipe.valid()) {
            const std::size_t waiting = bytesWaiting(errorPipe.get());
            readError(waiting, static_cast<int>(waiting / chunkSize) + 2);
        }
        outputPipe.reset();
        errorPipe.reset();
        reap();
        finished = std::move(outcome);
        outcome = ProcessOutcome{};
    }
};

ChildProcess::ChildProcess(State* state)
    : state_(state)
{
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : state_(std::exchange(other.state_, nullptr))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        ChildProcess dying(std::exchange(state_, std::exchange(other.state_, nullptr)));
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    if (state_ == nullptr) {
        return;
    }
    State& s = *state_;
    {
        std::lock_guard lock(s.reapLock);
        if (!s.reaped && s.pidfd.valid()) {
            pollfd ended{s.pidfd.get(), POLLIN, 0};
            int ready = -1;
            do {
                ready = ::poll(&ended, 1, 0);
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                // Still running: end it and everything in its group, while its unreaped pid still names the group.
                if (s.ownGroup) {
                    ::killpg(s.pid, SIGKILL);
                }
                pidfdSendSignal(s.pidfd.get(), SIGKILL);
            }
            // Ended already: reap it and leave whatever it started alone.
        }
    }
    s.reap(); // returns at once for an ended child; for a SIGKILLed one, as soon as the kernel has ended it
    delete state_;
}

pid_t ChildProcess::pid() const
{
    return state_ != nullptr ? state_->pid : -1;
}

int ChildProcess::exitDescriptor() const
{
    return state_ != nullptr && state_->pidfd.valid() ? state_->pidfd.get() : -1;
}

Status ChildProcess::sendSignal(int signal) const
{
    if (state_ == nullptr || !state_->pidfd.valid()) {
        return posixError(ESRCH, "the child process is gone");
    }
    if (pidfdSendSignal(state_->pidfd.get(), signal) != 0) {
        return posixError(errno, "cannot signal the child process");
    }
    return {};
}

Status ChildProcess::signalGroup(int signal) const
{
    if (state_ == nullptr) {
        return posixError(ESRCH, "the child process is gone");
    }
    if (!state_->ownGroup) {
        return posixError(EINVAL, "the child process does not lead its own process group");
    }
    std::lock_guard lock(state_->reapLock);
    if (state_->reaped) {
        return posixError(ESRCH, "the child process has been reaped");
    }
    if (::killpg(state_->pid, signal) != 0) {
        return posixError(errno, "cannot signal the child's process group");
    }
    return {};
}

std::optional<ProcessOutcome> ChildProcess::waitUntil(std::optional<Clock::time_point> deadline)
{
    return waitUntilOrWoken(deadline, -1);
}

std::optional<ProcessOutcome> ChildProcess::waitUntilOrWoken(std::optional<Clock::time_point> deadline, int wake)
{
    if (state_ == nullptr) {
        return std::nullopt;
    }
    State& s = *state_;
    while (!s.finished) {
        if (s.ended) {
            s.finish();
            break;
        }

        std::array<pollfd, 5> fds{};
        nfds_t count = 0;
        const auto add = [&](int fd, short events) {
            if (fd < 0) {
                return -1;
            }
            fds.at(count) = pollfd{fd, events, 0};
            return static_cast<int>(count++);
        };
        const int pidSlot = add(s.pidfd.get(), POLLIN);
        const int inputSlot = add(s.input.get(), POLLOUT);
        const int outputSlot = add(s.outputPipe.get(), POLLIN);
        const int errorSlot = add(s.errorPipe.get(), POLLIN);
        const int wakeSlot = add(wake, POLLIN);

        timespec wait{};
        if (deadline) {
            wait = untilDeadline(*deadline);
        }
        const int ready = ::ppoll(fds.data(), count, deadline ? &wait : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            // Cannot poll (ENOMEM): do not spin; report "not yet" at a deadline, else try again shortly.
            if (deadline && Clock::now() >= *deadline) {
                return std::nullopt;
            }
            const timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
            continue;
        }
        const auto happened = [&](int slot) {
            return slot >= 0 && (fds.at(static_cast<std::size_t>(slot)).revents != 0);
        };
        if (happened(inputSlot)) {
            s.writeInput();
        }
        if (happened(outputSlot)) {
            s.readOutput(chunkSize * chunksPerPass, chunksPerPass);
        }
        if (happened(errorSlot)) {
            s.readError(chunkSize * chunksPerPass, chunksPerPass);
        }
        if (happened(pidSlot)) {
            s.ended = true;
            continue;
        }
        if (happened(wakeSlot)) {
            return std::nullopt;
        }
        if (deadline && Clock::now() >= *deadline) {
            return std::nullopt;
        }
    }
    return s.finished;
}

Result<ChildProcess> ChildProcess::start(const ProcessSpec& spec)
{
    const std::string executable = spec.executable.string();
    // Every failure but the spawn's own names the program it was for.
    const auto failed = [&](Error error) {
        error.message = "cannot start " + executable + ": " + error.message;
        return error;
    };
    if (!spec.executable.is_absolute()) {
        return failed(posixError(EINVAL, "the executable must be an absolute path"));
    }
    if (spec.output.kind == ProcessOutput::Kind::MergeWithOutput) {
        return failed(posixError(EINVAL, "standard output cannot be merged with itself"));
    }
    Result<StreamPlan> streams = planStreams(spec);
    if (!streams) {
        return failed(std::move(streams).error());
    }
    FileActions actions;
    SpawnAttributes attributes;
    if (Status childSide = planChildSide(spec, *streams, actions, attributes); !childSide) {
        return failed(std::move(childSide).error());
    }
    CStringVector argv(argumentsOf(spec));
    std::optional<CStringVector> envp;
    if (spec.environment) {
        envp.emplace(*spec.environment);
    }

    auto state = std::make_unique<State>(); // before the spawn: nothing may throw once a child runs
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(
        &pid, executable.c_str(), &actions.actions, &attributes.attributes, argv.data(), envp ? envp->data() : environ);
    if (spawnError != 0) {
        return spawnFailure(spec, spawnError);
    }
    state->pid = pid;
    state->ownGroup = spec.ownProcessGroup || spec.newSession;
    if (Status watched = state->watch(); !watched) {
        return failed(std::move(watched).error());
    }
    state->adopt(spec, *streams);
    return ChildProcess(state.release());
}

void reapInBackground(ChildProcess child)
{
    std::thread([child = std::move(child)]() mutable { static_cast<void>(child.waitUntil(std::nullopt)); }).detach();
}

ProcessStop::ProcessStop()
    : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

void ProcessStop::request()
{
    if (requested_.exchange(true)) {
        return;
    }
    if (event_.valid()) {
        const std::uint64_t one = 1;
        // Never drained: the descriptor stays readable for every run that looks at it.
        [[maybe_unused]] const ssize_t written = ::write(event_.get(), &one, sizeof one);
    }
}

Result<ProcessOutcome> runProcess(const ProcessSpec& spec)
{
    if (spec.stop && spec.stop->requested()) {
        return posixError(ECANCELED, "the run was stopped before its program started");
    }
    auto started = ChildProcess::start(spec);
    if (!started) {
        return std::move(started).error();
    }
    ChildProcess& child = *started;
    const int stopDescriptor = spec.stop ? spec.stop->descriptor() : -1;
    const std::optional<Clock::time_point> deadline =
        spec.timeLimit ? std::optional(deadlineAfter(*spec.timeLimit)) : std::nullopt;
    if (auto outcome = child.waitUntilOrWoken(deadline, stopDescriptor)) {
        return *std::move(outcome);
    }
    const bool stopped = spec.stop && spec.stop->requested();

    // Out of time, or stopped. Terminate the group (and the child itself, should it have left the group); SIGCONT so a
    // stopped member gets the SIGTERM now rather than never. Once the leader has ended, what is left of its
    // group gets SIGKILL before the leader is reaped (see State::reap).
    child.state_->killGroupBeforeReap = true;
    const auto signalAll = [&](int signal) {
        if (spec.ownProcessGroup) {
            (void)child.signalGroup(signal);
        }
        (void)child.sendSignal(signal);
    };
    signalAll(SIGTERM);
    signalAll(SIGCONT);
    std::optional<ProcessOutcome> outcome = child.waitUntil(deadlineAfter(spec.killGrace));
    if (!outcome) {
        signalAll(SIGKILL);
        outcome = child.waitUntil(std::nullopt);
    }
    outcome->timedOut = !stopped;
    outcome->stopped = stopped;
    return *std::move(outcome);
}

RunResult run(
    const std::filesystem::path& executable,
    const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment)
{
    ProcessSpec spec;
    spec.executable = executable;
    spec.arguments = arguments;
    spec.environment = environment;
    spec.input.kind = ProcessInput::Kind::Inherit;
    spec.output.kind = ProcessOutput::Kind::Capture;
    spec.output.limit = kRunOutputLimit;
    spec.error.kind = ProcessOutput::Kind::MergeWithOutput;
    // In this process's group: there is no time limit to reach a group with, and a child that reads an inherited
    // terminal must not be stopped as a background job.
    spec.ownProcessGroup = false;
    Result<ProcessOutcome> outcome = runProcess(spec);
    if (!outcome) {
        return RunResult{-1, std::string(kRunStartFailure)};
    }
    return RunResult{outcome->status(), decodeUtf8Replacing(outcome->output)};
}

} // namespace cvii
