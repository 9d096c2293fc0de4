#include "main/TerminationSignals.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace cvii::shell {

namespace {

// The pipe's write end while a watch exists, -1 otherwise. A signal handler can reach nothing else: this is the
// one place the watch has to be global. A lock-free atomic is safe to read in a handler.
std::atomic<int> gSignalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void noteTerminationSignal(int /*signal*/)
{
    const int savedErrno = errno;
    if (const int fd = gSignalPipe.load(); fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a byte that wakes the watch; nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

Result<std::unique_ptr<TerminationSignalWatch>> TerminationSignalWatch::start(
    platform::MainQueue& queue, std::function<void()> onSignal)
{
    int expected = -1;
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return posixError(errno, "making the termination signal pipe");
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    // The handler must never block: a full pipe drops the byte instead.
    if (::fcntl(writeEnd.get(), F_SETFL, O_NONBLOCK) != 0) {
        return posixError(errno, "making the termination signal pipe");
    }
    if (!gSignalPipe.compare_exchange_strong(expected, writeEnd.get())) {
        return posixError(EBUSY, "another termination signal watch exists");
    }
    std::unique_ptr<TerminationSignalWatch> watch(
        new TerminationSignalWatch(queue, std::move(onSignal), std::move(readEnd), std::move(writeEnd)));
    try {
        watch->thread_ = std::thread([raw = watch.get()] { raw->watch(); });
    } catch (const std::system_error& error) {
        return posixError(error.code().value(), "starting the termination signal watch");
    }
    struct sigaction action{};
    action.sa_handler = noteTerminationSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGTERM, &action, &watch->previousTerm_) != 0) {
        return posixError(errno, "installing the termination signal handlers");
    }
    if (::sigaction(SIGINT, &action, &watch->previousInt_) != 0) {
        const int failure = errno;
        ::sigaction(SIGTERM, &watch->previousTerm_, nullptr);
        return posixError(failure, "installing the termination signal handlers");
    }
    watch->handlersInstalled_ = true;
    return watch;
}

TerminationSignalWatch::TerminationSignalWatch(
    platform::MainQueue& queue, std::function<void()> onSignal, UniqueFd readEnd, UniqueFd writeEnd)
    : queue_(queue)
    , onSignal_(std::move(onSignal))
    , readEnd_(std::move(readEnd))
    , writeEnd_(std::move(writeEnd))
{
}

TerminationSignalWatch::~TerminationSignalWatch()
{
    if (handlersInstalled_) {
        ::sigaction(SIGTERM, &previousTerm_, nullptr);
        ::sigaction(SIGINT, &previousInt_, nullptr);
    }
    gSignalPipe.store(-1);
    if (thread_.joinable()) {
        stopping_.store(true);
        const char byte = 0;
        // When the pipe is full the thread has bytes to read and sees the stop after them.
        [[maybe_unused]] const ssize_t written = ::write(writeEnd_.get(), &byte, 1);
        thread_.join();
    }
}

void TerminationSignalWatch::watch()
{
    char bytes[64];
    for (;;) {
        const ssize_t got = ::read(readEnd_.get(), bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || stopping_.load()) {
            return;
        }
        queue_.post([onSignal = onSignal_] { onSignal(); });
    }
}

} // namespace cvii::shell
