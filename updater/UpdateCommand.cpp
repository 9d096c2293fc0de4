#include "updater/UpdateCommand.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "common/Process.h"
#include "common/UniqueFd.h"
#include "common/Utf8.h"
#include "updater/UpdateError.h"

namespace cvii::updater {

namespace {

using Clock = std::chrono::steady_clock;

// How long the runner waits, after the child's end, for whatever it started to finish writing.
constexpr auto kOutputEndWait = std::chrono::seconds(5);
// How long a child asked to terminate (and then killed) is given each time.
constexpr auto kEndingGrace = std::chrono::seconds(5);

// The read end of the one pipe that both of the child's streams go into: keeps the first kUpdateCommandMaxOutput
// bytes, reads and drops the rest, and hands each complete kept line to the callback.
class OutputReader {
public:
    OutputReader(UniqueFd readEnd, const std::function<void(const std::string&)>& onLine)
        : readEnd_(std::move(readEnd))
        , onLine_(onLine)
    {
    }

    int descriptor() const { return readEnd_.get(); }
    bool ended() const { return !readEnd_.valid(); }
    const std::string& text() const { return kept_; }

    // Reads what the pipe holds now (it is non-blocking). At the end of the stream (every writer has closed it) or
    // on an error other than "nothing there now", the read end is closed.
    void readAvailable()
    {
        std::array<char, 4096> buffer{};
        for (int pass = 0; pass < 16 && readEnd_.valid(); ++pass) {
            const ssize_t got = ::read(readEnd_.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (got <= 0) {
                readEnd_.reset();
                return;
            }
            const std::size_t room = kUpdateCommandMaxOutput - kept_.size();
            kept_.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
            deliverLines();
        }
    }

private:
    void deliverLines()
    {
        if (!onLine_) {
            return;
        }
        for (std::size_t end = kept_.find('\n', lineStart_); end != std::string::npos;
             end = kept_.find('\n', lineStart_)) {
            onLine_(replacingInvalidUTF8(std::string_view(kept_).substr(lineStart_, end - lineStart_)));
            lineStart_ = end + 1;
        }
    }

    UniqueFd readEnd_;
    const std::function<void(const std::string&)>& onLine_;
    std::string kept_;
    std::size_t lineStart_ = 0;
};

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

Clock::time_point deadlineAfter(std::chrono::milliseconds wait)
{
    const auto now = Clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    return wait >= room ? Clock::time_point::max() : now + std::max(wait, std::chrono::milliseconds::zero());
}

// Reads the output while waiting for the child to end, until `deadline`. Answers the child's outcome once it has
// ended (reaped), nothing when the deadline came first. With `killGroupAtEnd`, whatever is left of the child's
// process group is killed before the child is reaped (while its pid still names the group).
std::optional<ProcessOutcome> waitForChild(
    ChildProcess& child, OutputReader& reader, Clock::time_point deadline, bool killGroupAtEnd)
{
    while (true) {
        std::array<pollfd, 2> fds{
            pollfd{child.exitDescriptor(), POLLIN, 0},
            pollfd{reader.ended() ? -1 : reader.descriptor(), POLLIN, 0},
        };
        const bool gone = child.exitDescriptor() < 0; // found gone at start: one look reaps it
        const int ready = gone ? 1 : ::poll(fds.data(), fds.size(), millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR && errno != EAGAIN) {
            return std::nullopt; // cannot poll: treated as the deadline
        }
        if (fds[1].revents != 0) {
            reader.readAvailable();
        }
        if (gone || fds[0].revents != 0) {
            if (killGroupAtEnd) {
                (void)child.signalGroup(SIGKILL);
            }
            if (auto outcome = child.waitUntil(Clock::now())) {
                return outcome;
            }
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
    }
}

// After the child's end: reads until every writer (a grandchild, say) has closed the pipe, or `deadline`.
void readToEnd(OutputReader& reader, Clock::time_point deadline)
{
    while (!reader.ended()) {
        pollfd fd{reader.descriptor(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
        if (fd.revents != 0) {
            reader.readAvailable();
        }
        if (Clock::now() >= deadline) {
            return;
        }
    }
}

// The time limit ran out: the child's group is asked to terminate (a stopped child is woken so that it can), then
// killed after the grace period; each step waits at most the grace period for the child's end.
void endChild(ChildProcess& child, OutputReader& reader)
{
    (void)child.signalGroup(SIGTERM);
    (void)child.sendSignal(SIGTERM);
    (void)child.signalGroup(SIGCONT);
    if (waitForChild(child, reader, deadlineAfter(kEndingGrace), true)) {
        return;
    }
    (void)child.signalGroup(SIGKILL);
    (void)child.sendSignal(SIGKILL);
    (void)waitForChild(child, reader, deadlineAfter(kEndingGrace), true);
}

} // namespace

std::string replacingInvalidUTF8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto scalar = utf8ScalarAt(bytes.substr(at));
        if (!scalar) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(bytes.substr(at, scalar->length));
            at += scalar->length;
        }
    }
    return out;
}

Result<UpdateCommandResult> updateCommand(
    const std::filesystem::path& executable,
    const std::vector<std::string>& arguments,
    std::chrono::milliseconds timeout,
    const std::function<void(const std::string&)>& onLine)
{
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return posixError(errno, "cannot make the output pipe for " + executable.string());
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    // Only our end is non-blocking: the child's writes wait for room as usual.
    if (::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) { // NOLINT(cppcoreguidelines-pro-type-vararg)
        return posixError(errno, "cannot make the output pipe for " + executable.string());
    }
    ProcessSpec spec;
    spec.executable = executable;
    spec.arguments = arguments;
    spec.input.kind = ProcessInput::Kind::Inherit;
    spec.output.kind = ProcessOutput::Kind::Descriptor;
    spec.output.descriptor = writeEnd.get();
    spec.error.kind = ProcessOutput::Kind::MergeWithOutput;
    const auto deadline = deadlineAfter(timeout);
    Result<ChildProcess> child = ChildProcess::start(spec);
    if (!child) {
        return std::move(child).error();
    }
    // From here on only the child and what it starts hold the write end: the stream ends when they all have gone.
    writeEnd.reset();
    OutputReader reader(std::move(readEnd), onLine);
    const std::optional<ProcessOutcome> ended = waitForChild(*child, reader, deadline, false);
    if (!ended) {
        endChild(*child, reader);
        return updateFailure(kUpdateTookTooLong);
    }
    readToEnd(reader, deadlineAfter(kOutputEndWait));
    return UpdateCommandResult{ended->status(), replacingInvalidUTF8(reader.text())};
}

} // namespace cvii::updater
