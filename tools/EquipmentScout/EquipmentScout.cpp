#include "tools/EquipmentScout/EquipmentScout.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Files.h"
#include "common/Json.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "common/ScriptingRuntime.h"
#include "platform/system/SystemPrograms.h"

namespace cvii::equipment_scout {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScriptName = "playback_discovery.py";
constexpr std::string_view kRuntimeName = kScriptingRuntimeFile;
constexpr std::string_view kUnavailable = "CVII equipment discovery unavailable\n";
constexpr std::size_t kMaxReportBytes = 65536;
// The engine writes this small file; a larger one (or a FIFO planted there) is not a runtime description.
constexpr std::size_t kMaxRuntimeBytes = 1024 * 1024;
// How long the child has to end after the tool, asked to stop, asked it to terminate; then it is killed.
constexpr std::chrono::milliseconds kChildGrace{1000};

std::string fallbackReport()
{
    const Json report = {
        {"equipment", Json::array()},
        {"media_server_count", 0},
        {"warnings", {"Equipment discovery did not complete. Check local-network access and try again."}},
        {"message", "No equipment was added."},
        {"settings_changed", false},
        {"devices_controlled", false},
    };
    return writeJson(report).value();
}

// SIGTERM and SIGINT, blocked for the life of this object and read through a descriptor instead, so that a
// request to stop reaches the tool's own wait rather than ending the process on the spot. The old signal mask is
// put back at the end.
class TerminationSignals {
public:
    TerminationSignals()
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        blocked_ = ::pthread_sigmask(SIG_BLOCK, &set_, &previous_) == 0;
        if (blocked_) {
            fd_.reset(::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
        }
    }
    ~TerminationSignals()
    {
        fd_.reset();
        if (blocked_) {
            ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        }
    }
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Readable when a request has come; -1 when signals could not be redirected (they then act as before).
    int descriptor() const { return fd_.get(); }

    // The signal number of a request that has come and not been taken yet, or 0.
    int take() const
    {
        signalfd_siginfo info{};
        if (fd_.valid() && ::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            return static_cast<int>(info.ssi_signo);
        }
        return 0;
    }

private:
    sigset_t set_{};
    sigset_t previous_{};
    bool blocked_ = false;
    UniqueFd fd_;
};

// Watches the child while the tool waits for it to end. When the time limit is up, the child is asked to terminate
// once; nothing follows that request, and a child that ignores it is waited for as long as it runs. When the tool
// itself is asked to stop (SIGTERM, SIGINT), the child is asked to terminate and, after a short grace, killed, so
// that the tool can clean up and end.
class ChildWatch {
public:
    ChildWatch(const ChildProcess& child, std::chrono::milliseconds limit, const TerminationSignals& signals)
        : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , thread_([this, &child, limit, &signals] { watch(child, limit, signals); })
    {
    }
    ~ChildWatch() { cancel(); }
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    // Ends the watch once the child has ended.
    void cancel()
    {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            static_cast<void>(::write(wake_.get(), &one, sizeof one));
            thread_.join();
        }
    }

    // The stop request the tool received while the child ran, or 0.
    int stopSignal() const { return stopSignal_.load(); }

private:
    void watch(const ChildProcess& child, std::chrono::milliseconds limit, const TerminationSignals& signals)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + limit;
        bool asked = false;
        std::optional<Clock::time_point> killAt;
        while (true) {
            const std::optional<Clock::time_point> next = killAt ? killAt
                : asked                                          ? std::nullopt
                                                                 : std::optional(deadline);
            int timeout = -1;
            if (next) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
                timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60000));
            }
            std::array<pollfd, 2> watched = {{{wake_.get(), POLLIN, 0}, {signals.descriptor(), POLLIN, 0}}};
            const nfds_t count = signals.descriptor() >= 0 && !killAt ? 2 : 1;
            const int ready = ::poll(watched.data(), count, timeout);
            if (ready < 0 && errno != EINTR) {
                return;
            }
            if ((watched[0].revents & POLLIN) != 0) {
                return;
            }
            if (count == 2 && (watched[1].revents & POLLIN) != 0) {
                if (const int signal = signals.take(); signal != 0) {
                    stopSignal_.store(signal);
                    // The child may have ended and been reaped meanwhile; the signal then fails harmlessly.
                    (void)child.sendSignal(SIGTERM);
                    killAt = Clock::now() + kChildGrace;
                }
                continue;
            }
            if (killAt && Clock::now() >= *killAt) {
                (void)child.sendSignal(SIGKILL);
                killAt.reset();
                asked = true; // nothing is left to time
                continue;
            }
            if (!asked && !killAt && Clock::now() >= deadline) {
                (void)child.sendSignal(SIGTERM);
                asked = true;
            }
        }
    }

    UniqueFd wake_;
    std::atomic<int> stopSignal_{0};
    std::thread thread_;
};

// Reads the report back through the descriptor the child wrote it with: at most kMaxReportBytes, else nothing.
std::optional<std::string> readReport(int fd)
{
    struct stat info{};
    if (::fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(kMaxReportBytes)) {
        return std::nullopt;
    }
    std::string report;
    char buffer[16384];
    off_t offset = 0;
    while (report.size() <= kMaxReportBytes) {
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        report.append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
    if (report.size() > kMaxReportBytes) {
        return std::nullopt;
    }
    return report;
}

} // namespace

fs::path companionFolder(const fs::path& executable)
{
    fs::path macOS = executable.parent_path();
    const fs::path contents = macOS.parent_path();
    const fs::path bundle = contents.parent_path();
    if (macOS.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app") {
        return bundle.parent_path();
    }
    return macOS;
}

namespace {

ToolOutcome unavailable()
{
    return ToolOutcome{static_cast<int>(ExitStatus::Unavailable), "", std::string(kUnavailable)};
}

ToolOutcome discover(const Options& options)
{
    const fs::path root = companionFolder(options.executable);
    const fs::path script = root / kScriptName;
    const Json config = readJsonObjectFile(root / kRuntimeName, kMaxRuntimeBytes, Links::Follow);
    const std::string python = scriptingInterpreter(config, platform::kPython3Path);

    // From before the report file exists until it is gone again, a request to stop is the tool's to handle.
    const TerminationSignals signals;
    const fs::path outputPath = temporaryFolder() / ("cvii-discovery-" + newUuidText() + ".json");
    // Read and write, so the report is read back from the very file the child wrote.
    UniqueFd output(::open(outputPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!output.valid()) {
        // Nothing of ours is at that path, so nothing is removed.
        return unavailable();
    }

    ProcessSpec spec;
    spec.executable = fs::path(python).is_absolute() ? fs::path(python) : fs::absolute(python);
    spec.programName = python;
    spec.arguments = {script.string(), "--local-scan"};
    spec.input.kind = ProcessInput::Kind::Inherit;
    spec.output = {ProcessOutput::Kind::Descriptor, 0, output.get()};
    spec.error.kind = ProcessOutput::Kind::Null;
    spec.ownProcessGroup = false;

    auto child = ChildProcess::start(spec);
    if (!child) {
        output.reset();
        ::unlink(outputPath.c_str());
        return unavailable();
    }

    std::optional<ProcessOutcome> outcome;
    int stopSignal = 0;
    {
        ChildWatch watch(*child, options.watchdog, signals);
        outcome = child->waitUntil(std::nullopt);
        watch.cancel();
        stopSignal = watch.stopSignal();
    }
    if (stopSignal == 0) {
        stopSignal = signals.take(); // a request that came as the child ended
    }
    if (stopSignal != 0) {
        // Asked to stop: the child has ended, its report goes unread, and the tool ends as the signal would have
        // ended it, with 128 + its number.
        output.reset();
        ::unlink(outputPath.c_str());
        return ToolOutcome{128 + stopSignal, "", ""};
    }

    const std::optional<std::string> report = readReport(output.get());
    output.reset();
    ::unlink(outputPath.c_str());

    const bool completed = outcome.has_value() && outcome->succeeded();
    const bool usable = completed && report.has_value() && parseJsonObject(*report);
    return ToolOutcome{static_cast<int>(ExitStatus::Reported), usable ? *report : fallbackReport(), ""};
}

} // namespace

int run(const Options& options, Streams& streams)
{
    ToolOutcome outcome;
    try {
        outcome = discover(options);
    } catch (...) {
        outcome.status = static_cast<int>(ExitStatus::Unavailable);
    }
    // A report that cannot be written whole reaches the engine as no report: status 1, nothing more to say.
    return printOutcome(outcome, streams, UnwrittenResult{static_cast<int>(ExitStatus::Unavailable), ""});
}

} // namespace cvii::equipment_scout
