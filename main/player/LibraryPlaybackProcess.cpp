#include "main/player/LibraryPlaybackProcess.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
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
    ChildProcess child;
    LibraryPlaybackStopLimits limits;
    std::function<void()> onExit;
    UniqueFd wake; // an eventfd that becomes readable when stop() runs, so a waiting offer read ends

    std::mutex mutex;
    std::condition_variable changed;
    UniqueFd input; // our end of the process's standard input, open until stop()
    UniqueFd output; // our end of its standard output, until the offer read takes it
    bool stopped = false;
    bool exited = false;
    bool offerTaken = false;
    std::vector<std::function<void()>> exitWaiters;

    explicit State(ChildProcess process)
        : child(std::move(process))
    {
    }
};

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
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        return posixError(errno, "cannot make an event descriptor for the streaming process");
    }
    UniqueFd wakeFd(wake);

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
    state->input = std::move(input->write);
    state->output = std::move(output->read);

    // The one waiter of the child: it reaps it whenever it ends and reports that once.
    std::thread([state] {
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
    }).detach();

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
        state_->input.reset(); // end of file on the process's standard input
        if (state_->exited) {
            return;
        }
    }
    const std::uint64_t one = 1;
    static_cast<void>(::write(state_->wake.get(), &one, sizeof one));

    std::thread([state = state_] {
        const auto hasExited = [&] {
            return state->exited;
        };
        std::unique_lock lock(state->mutex);
        if (state->changed.wait_for(lock, state->limits.terminateAfter, hasExited)) {
            return;
        }
        lock.unlock();
        // The group holds the process and whatever it started; a reaped process's group is never signalled.
        static_cast<void>(state->child.signalGroup(SIGTERM));
        lock.lock();
        if (state->changed.wait_for(lock, state->limits.killAfter, hasExited)) {
            return;
        }
        lock.unlock();
        static_cast<void>(state->child.signalGroup(SIGKILL));
    }).detach();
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
