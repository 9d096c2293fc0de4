/*
 * Runs the upgrade tool as a child process and picks two kinds of line out of its standard error.
 * The child writes into a pipe, the reading loop feeds each chunk to ToolErrorLines, and the lines
 * kept there are relayed or logged once the exit status is known. Reading comes before waiting,
 * and the parent's write end must be closed before reading.
 */
#include "main/setup/UpgradeToolRun.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ostream>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "common/Process.h"
#include "common/UniqueFd.h"
#include "main/setup/GraphemeText.h"
#include "main/setup/UpgradeResources.h"

namespace cvii::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTool = "Bootstrap/upgrade_cli.py";
constexpr std::size_t kReadChunk = 64 * 1024;

// The decoded line when it begins with `prefix` and holds at most `limit` characters.
std::optional<std::string> matchingLine(std::string_view raw, std::string_view prefix, std::size_t limit)
{
    // The prefix is compared on the raw bytes, so lines of no interest are dropped without being
    // decoded or measured.
    if (!raw.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string line = decodeUtf8Replacing(raw);
    // The limit covers the whole line with its prefix: the install-space prefix takes 20 of the 80
    // characters, which leaves 60 for the text.
    if (!hasAtMostGraphemes(line, limit)) {
        return std::nullopt;
    }
    return line;
}

// Reads `fd` to its end into `lines`. A read error other than an interruption ends the reading as an end would.
void drainInto(int fd, ToolErrorLines& lines)
{
    std::array<char, kReadChunk> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        // A signal that arrives before any data is no end of input, so the read is tried again.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
    lines.finish();
}

} // namespace

bool reportsInstallSpace(const std::vector<std::string>& arguments)
{
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument == "--apply-verified-update" || argument == "--self-test-upgrade";
    });
}

void ToolErrorLines::feed(std::string_view bytes)
{
    // A chunk may hold part of a line or several lines. With "CVII upgr" and then "ade blocker:
    // x\nab", the first call only stores its text, while the second completes and takes the line
    // and leaves "ab" pending.
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, end);
        if (!overlong_) {
            // Exactly 65,536 bytes are still kept; one more discards the line. The flag then holds
            // until the next line feed, so the tail of a long line is never taken for a line of
            // its own.
            if (pending_.size() + part.size() > kToolLineMaxBytes) {
                overlong_ = true;
                pending_.clear();
                pending_.shrink_to_fit();
            } else {
                pending_.append(part);
            }
        }
        if (end == std::string_view::npos) {
            return;
        }
        takeLine();
        bytes.remove_prefix(end + 1);
    }
}

void ToolErrorLines::finish()
{
    takeLine();
}

void ToolErrorLines::takeLine()
{
    if (!overlong_ && !pending_.empty()) {
        // An install-space line over its limit gives no value, so an earlier accepted one stays.
        if (auto line = matchingLine(pending_, kInstallSpacePrefix, kInstallSpaceMaxGraphemes)) {
            installSpace_ = std::move(line); // the last one counts
        } else if (!blocker_) {
            // A blocker line over its limit leaves this empty, and a later, shorter one can still
            // be taken.
            blocker_ = matchingLine(pending_, kBlockerPrefix, kBlockerMaxGraphemes); // the first one counts
        }
    }
    pending_.clear();
    overlong_ = false;
}

std::vector<std::string> upgradeToolArguments(
    const UpgradeToolSettings& settings,
    const fs::path& resources,
    const fs::path& home,
    std::string_view mode,
    TestMode test,
    const std::vector<pid_t>& closingApps,
    bool waitForAppShutdown)
{
    // These are interpreter options and must come before the script path: -E ignores the PYTHON*
    // environment variables, -s leaves out the user's site-packages, and -B writes no bytecode
    // files, which matters as the resources may be the bundle's own folder.
    std::vector<std::string> arguments = {
        "-E",
        "-s",
        "-B",
        (resources / kTool).string(),
        "--home",
        home.string(),
        "--resources",
        resources.string(),
        "--app",
        settings.applicationBundle.string(),
        "--architecture",
        "x86_64",
        "--mode",
        std::string(mode),
    };
    if (test == TestMode::On) {
        arguments.emplace_back("--test");
    }
    if (settings.reportSpace) {
        arguments.emplace_back("--report-space");
    }
    // The option is repeated for each process: ids 41 and 57 give "--closing-app-pid 41
    // --closing-app-pid 57".
    for (const pid_t pid : closingApps) {
        arguments.emplace_back("--closing-app-pid");
        arguments.push_back(std::to_string(pid));
    }
    if (waitForAppShutdown) {
        arguments.emplace_back("--wait-for-app-shutdown");
    }
    return arguments;
}

Result<int> runUpgradeTool(
    const UpgradeToolSettings& settings,
    const fs::path& resources,
    const fs::path& home,
    std::string_view mode,
    TestMode test,
    const std::vector<pid_t>& closingApps,
    bool waitForAppShutdown)
{
    std::array<int, 2> ends{};
    // Close-on-exec keeps the pipe ends out of other programs this process starts. A stray copy of
    // the write end would hold off the end of input.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return posixError(errno, "pipe2");
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    ProcessSpec spec;
    spec.executable = resources / kEngineInterpreter;
    spec.arguments = upgradeToolArguments(settings, resources, home, mode, test, closingApps, waitForAppShutdown);
    spec.input.kind = ProcessInput::Kind::Inherit;
    spec.output.kind = ProcessOutput::Kind::Null;
    spec.error.kind = ProcessOutput::Kind::Descriptor;
    spec.error.descriptor = writeEnd.get();
    // In our own group the tool would be a background job reading a terminal it shares with us.
    spec.ownProcessGroup = false;
    auto child = ChildProcess::start(spec);
    if (!child) {
        return std::move(child).error();
    }
    writeEnd.reset(); // the tool holds the only write end now: its end of writing is our end of reading

    ToolErrorLines lines;
    // Draining has to precede the wait: a tool that filled the pipe would block in its write and
    // never exit.
    drainInto(readEnd.get(), lines);
    const std::optional<ProcessOutcome> outcome = child->waitUntil(std::nullopt);
    // Without an outcome the run counts as failed, with status 1.
    const int status = outcome ? outcome->status() : 1;

    // This does not depend on the status, so the line is relayed after a failed run too.
    if (settings.reportSpace && lines.installSpaceLine()) {
        settings.relay << *lines.installSpaceLine() << '\n' << std::flush;
    }
    if (status != 0) {
        settings.log.error("Update phase " + std::string(mode) + " ended with status " + std::to_string(status) + ".");
    }
    if (status == kUpgradeBusy && lines.blockerLine()) {
        settings.log.error(*lines.blockerLine());
    }
    return status;
}

} // namespace cvii::setup
