#include "main/entry/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace cvii::entry {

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
    // Both ends never block: the handler drops a byte rather than wait, and the watch reads until the pipe is empty.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return posixError(errno, "making the termination signal pipe");
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    if (!gSignalPipe.compare_exchange_strong(expected, writeEnd.get())) {
        return posixError(EBUSY, "another termination signal watch exists");
    }
    std::unique_ptr<TerminationSignalWatch> watch(
        new TerminationSignalWatch(queue, std::move(onSignal), std::move(readEnd), std::move(writeEnd)));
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
    watch->watch_ =
        queue.watchReadable(watch->readEnd_.get(), platform::kCommonModes, [raw = watch.get()] { raw->answer(); });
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
    if (watch_ != 0) {
        queue_.cancelWatch(watch_);
    }
}

void TerminationSignalWatch::answer()
{
    char bytes[64];
    bool signalled = false;
    for (;;) {
        const ssize_t got = ::read(readEnd_.get(), bytes, sizeof bytes);
        if (got > 0) {
            signalled = true;
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        break; // empty (EAGAIN); the write end is ours, so the pipe never reaches its end
    }
    if (signalled) {
        // A copy: the call may destroy this watch, and with it onSignal_.
        const std::function<void()> onSignal = onSignal_;
        onSignal();
    }
}

} // namespace cvii::entry
