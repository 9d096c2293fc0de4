#include "main/player/LibraryPlaybackProcess.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "common/Process.h"
#include "common/UniqueFd.h"

namespace cvii::player {

namespace {

constexpr std::size_t kOfferReadLimit = kMaxOfferLineBytes + 1; // the line and its newline
constexpr std::size_t kOfferReadChunk = 1024;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> makePipe()
{
    std::array<int, 2> fds{-1, -1};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return posixError(errno, "cannot make a pipe for the streaming process");
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads the offer line from `fd` (without its newline); nothing at end of file, on a read error, when no newline
// comes within kOfferReadLimit bytes, or when `wake` becomes readable first. Bytes after the newline are dropped.
std::optional<std::string> readOfferLine(int fd, int wake)
{
    std::string line;
    std::array<char, kOfferReadChunk> buffer{};
    while (line.size() <= kMaxOfferLineBytes) {
        std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wake, POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (fds[1].revents != 0) {
            return std::nullopt; // stopped: nobody wants the offer any more
        }
        const std::size_t want = std::min(kOfferReadLimit - line.size(), buffer.size());
        const ssize_t got = ::read(fd, buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            return std::nullopt;
        }
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
        const auto newline = bytes.find('\n');
        if (newline != std::string_view::npos) {
            line.append(bytes.substr(0, newline));
            return line;
        }
        line.append(bytes);
    }
    return std::nullopt;
}

} // namespace

struct LibraryPlaybackProcess::State {
    using Clock = std::chrono::steady_clock;

    ChildProcess child;
    LibraryPlaybackStopLimits limits;
    std::function<void()> onExit;
    UniqueFd wake; // an eventfd that becomes readable when stop() runs, so a waiting offer read ends
    UniqueFd nudge; // an eventfd that wakes the supervisor when stop() runs; it drains it

    std::mutex mutex;
    std::condition_variable changed;
    UniqueFd input; // our end of the process's standard input, open until stop()
    UniqueFd output; // our end of its standard output, until the offer read takes it
    bool stopped = false;
    std::optional<Clock::time_point> stoppedAt;
    bool terminateSent = false;
    bool killSent = false;
    bool exited = false;
    bool offerTaken = false;
    std::vector<std::function<void()>> exitWaiters;

    explicit State(ChildProcess process)
        : child(std::move(process))
    {
    }

    // With `mutex` held. When the next signal falls due; none before stop() or once SIGKILL has gone.
    std::optional<Clock::time_point> nextStep() const
    {
        if (!stoppedAt || exited || killSent) {
            return std::nullopt;
        }
        return terminateSent ? *stoppedAt + limits.terminateAfter + limits.killAfter
                             : *stoppedAt + limits.terminateAfter;
    }

    // With `mutex` held. Sends the signals that have fallen due by `now` to the process's group (which holds the
    // process and whatever it started); a reaped process's group is never signalled.
    void escalate(Clock::time_point now)
    {
        if (!stoppedAt || exited) {
            return;
        }
        if (!terminateSent && now >= *stoppedAt + limits.terminateAfter) {
            terminateSent = true;
            static_cast<void>(child.signalGroup(SIGTERM));
        }
        if (terminateSent && !killSent && now >= *stoppedAt + limits.terminateAfter + limits.killAfter) {
            killSent = true;
            static_cast<void>(child.signalGroup(SIGKILL));
        }
    }
};

namespace {

// The time from now to `when` as a poll timeout in milliseconds, rounded up; -1 (no limit) without one.
int pollTimeout(std::optional<std::chrono::steady_clock::time_point> when)
{
    if (!when) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*when - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

// The one thread that waits for the process: it sends the stop's signals when they fall due, and reaps the
// process whenever it ends and reports that once.
void supervise(const std::shared_ptr<LibraryPlaybackProcess::State>& state)
{
    const int exitFd = state->child.exitDescriptor();
    while (exitFd >= 0) {
        int timeout = -1;
        {
            std::lock_guard lock(state->mutex);
            timeout = pollTimeout(state->nextStep());
        }
        std::array<pollfd, 2> fds{pollfd{exitFd, POLLIN, 0}, pollfd{state->nudge.get(), POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0 && fds[0].revents != 0) {
            break;
        }
        if (ready > 0 && fds[1].revents != 0) {
            std::uint64_t count = 0;
            static_cast<void>(::read(state->nudge.get(), &count, sizeof count));
        }
        std::lock_guard lock(state->mutex);
        state->escalate(std::chrono::steady_clock::now());
    }
    {
        std::lock_guard lock(state->mutex);
        if (state->terminateSent && !state->killSent) {
            // It ended after the terminate request: its helpers go with it, while its unreaped pid still names
            // the group.
            state->killSent = true;
            static_cast<void>(state->child.signalGroup(SIGKILL));
        }
    }
    static_cast<void>(state->child.waitUntil(std::nullopt));
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(state->mutex);
        state->exited = true;
        waiters = std::move(state->exitWaiters);
    }
    state->changed.notify_all();
    if (state->onExit) {
        state->onExit();
    }
    for (auto& waiter : waiters) {
        waiter();
    }
}

} // namespace

std::vector<std::string> libraryPlaybackArguments(const LibraryPlaybackLaunch& launch)
{
    return {
        "-E",
        "-s",
        "-B",
        (launch.runtime / "library_playback.py").string(),
        launch.file.string(),
        "--timeline",
        "--seek",
        librarySeekText(launch.target),
        "--pgs",
    };
}

Result<std::unique_ptr<LibraryPlaybackProcess>> LibraryPlaybackProcess::start(
    const LibraryPlaybackLaunch& launch, std::function<void()> onExit, LibraryPlaybackStopLimits limits)
{
    auto input = makePipe();
    if (!input) {
        return std::move(input).error();
    }
    auto output = makePipe();
    if (!output) {
        return std::move(output).error();
    }
    UniqueFd wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    UniqueFd nudgeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd.valid() || !nudgeFd.valid()) {
        return posixError(errno, "cannot make an event descriptor for the streaming process");
    }

    ProcessSpec spec;
    spec.executable = launch.python;
    spec.arguments = libraryPlaybackArguments(launch);
    spec.workingDirectory = launch.runtime;
    spec.input.kind = ProcessInput::Kind::Descriptor;
    spec.input.descriptor = input->read.get();
    spec.output.kind = ProcessOutput::Kind::Descriptor;
    spec.output.descriptor = output->write.get();
    spec.error.kind = ProcessOutput::Kind::Null;
    spec.ownProcessGroup = true;
    auto child = ChildProcess::start(spec);
    if (!child) {
        return std::move(child).error();
    }
    // The child holds its own copies now; ours would keep its output open past its end.
    input->read.reset();
    output->write.reset();

    auto state = std::make_shared<State>(std::move(*child));
    state->limits = limits;
    state->onExit = std::move(onExit);
    state->wake = std::move(wakeFd);
    state->nudge = std::move(nudgeFd);
    state->input = std::move(input->write);
    state->output = std::move(output->read);

    std::thread([state] { supervise(state); }).detach();

    return std::unique_ptr<LibraryPlaybackProcess>(new LibraryPlaybackProcess(std::move(state)));
}

LibraryPlaybackProcess::LibraryPlaybackProcess(std::shared_ptr<State> state)
    : state_(std::move(state))
{
}

LibraryPlaybackProcess::~LibraryPlaybackProcess()
{
    stop();
}

void LibraryPlaybackProcess::readOffer(
    platform::WorkerPool& workers,
    platform::MainQueue& mainQueue,
    std::function<void(std::optional<LibraryStreamOffer>)> reply)
{
    UniqueFd output;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->offerTaken) {
            state_->offerTaken = true;
            output = std::move(state_->output);
        }
    }
    platform::postWorkThenReply(
        workers,
        mainQueue,
        [state = state_,
         output = std::make_shared<UniqueFd>(std::move(output))]() -> std::optional<LibraryStreamOffer> {
            if (!output->valid()) {
                return std::nullopt;
            }
            auto line = readOfferLine(output->get(), state->wake.get());
            output->reset(); // nothing the process writes later is read
            if (!line) {
                return std::nullopt;
            }
            auto offer = decodeLibraryStreamOffer(*line);
            if (!offer || !streamURL(*offer)) {
                return std::nullopt;
            }
            return offer;
        },
        [reply = std::move(reply)](std::optional<LibraryStreamOffer> offer) {
            if (reply) {
                reply(std::move(offer));
            }
        });
}

void LibraryPlaybackProcess::stop()
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) {
            return;
        }
        state_->stopped = true;
        state_->stoppedAt = State::Clock::now();
        state_->input.reset(); // end of file on the process's standard input
        if (state_->exited) {
            return;
        }
    }
    const std::uint64_t one = 1;
    static_cast<void>(::write(state_->wake.get(), &one, sizeof one));
    static_cast<void>(::write(state_->nudge.get(), &one, sizeof one)); // the supervisor starts the count
}

bool LibraryPlaybackProcess::stopAndWait()
{
    stop();
    std::unique_lock lock(state_->mutex);
    if (!state_->stoppedAt) {
        return state_->exited;
    }
    const auto giveUp = *state_->stoppedAt + state_->limits.terminateAfter + state_->limits.killAfter + kReapGrace;
    while (!state_->exited) {
        const auto now = State::Clock::now();
        if (now >= giveUp) {
            return false;
        }
        state_->escalate(now);
        state_->changed.wait_until(lock, std::min(state_->nextStep().value_or(giveUp), giveUp));
    }
    return true;
}

void LibraryPlaybackProcess::finish(platform::MainQueue& mainQueue, std::function<void()> done)
{
    stop();
    auto post = [&mainQueue, done = std::move(done)]() mutable {
        if (done) {
            mainQueue.post(std::move(done));
        }
    };
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->exited) {
            state_->exitWaiters.push_back(std::move(post));
            return;
        }
    }
    post();
}

bool LibraryPlaybackProcess::hasExited() const
{
    std::lock_guard lock(state_->mutex);
    return state_->exited;
}

pid_t LibraryPlaybackProcess::pid() const
{
    return state_->child.pid();
}

} // namespace cvii::player
