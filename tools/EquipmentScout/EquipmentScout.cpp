#include "tools/EquipmentScout/EquipmentScout.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Files.h"
#include "common/Json.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "common/ScriptingRuntime.h"

namespace cvii::equipment_scout {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScriptName = "playback_discovery.py";
constexpr std::string_view kRuntimeName = "scripting-runtime.json";
constexpr std::string_view kUnavailable = "CVII equipment discovery unavailable\n";
constexpr std::size_t kMaxReportBytes = 65536;
// The engine writes this small file; a larger one (or a FIFO planted there) is not a runtime description.
constexpr std::size_t kMaxRuntimeBytes = 1024 * 1024;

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

// Asks the child to terminate once when the time is up, unless it has ended first. Nothing follows the request:
// a child that ignores it is waited for as long as it runs.
class Watchdog {
public:
    Watchdog(const ChildProcess& child, std::chrono::milliseconds limit)
        : thread_([this, &child, limit] { watch(child, limit); })
    {
    }
    ~Watchdog() { cancel(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void cancel()
    {
        {
            const std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    void watch(const ChildProcess& child, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, limit, [this] { return cancelled_; })) {
            // The child may have ended and been reaped meanwhile; the signal then fails harmlessly.
            (void)child.sendSignal(SIGTERM);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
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
    const fs::path macOS = executable.parent_path();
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
    const std::string python = scriptingInterpreter(config);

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
    {
        Watchdog watchdog(*child, options.watchdog);
        outcome = child->waitUntil(std::nullopt);
        watchdog.cancel();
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
