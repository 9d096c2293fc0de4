// One run of the engine's upgrade tool: its command line, the two lines of its standard error that the
// application reads, and its exit status.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "common/Result.h"
#include "main/setup/UpgradeServices.h"
#include "platform/core/Log.h"

namespace cvii::setup {

// The line the tool reports free and needed space with; relayed when it is at most 80 characters long.
inline constexpr std::string_view kInstallSpacePrefix = "CVII install space: ";
inline constexpr std::size_t kInstallSpaceMaxGraphemes = 80;
// The line the tool names what keeps it busy with; logged when it is at most 160 characters long.
inline constexpr std::string_view kBlockerPrefix = "CVII upgrade blocker: ";
inline constexpr std::size_t kBlockerMaxGraphemes = 160;
// A line of the tool's standard error longer than this many bytes is read through and passed over: it is far
// beyond any line the application looks for, and keeping it would let a runaway tool fill our memory.
inline constexpr std::size_t kToolLineMaxBytes = 64 * 1024;

// The statuses the tool and the driver give meaning to.
inline constexpr int kUpgradeBusy = 22;
inline constexpr int kUpgradeCopiesStillRunning = 23;
inline constexpr int kUpgradeNoSpace = 24;

// What every tool run of one process shares.
struct UpgradeToolSettings {
    std::filesystem::path applicationBundle; // the running application's own bundle ("--app")
    bool reportSpace = false; // the process was started to apply an update or to test an upgrade
    platform::Log& log; // the upgrade log
    std::ostream& relay; // the application's own standard error, for the install-space line
};

// True when the process's arguments hold "--apply-verified-update" or "--self-test-upgrade": the callers that
// read the install-space line.
bool reportsInstallSpace(const std::vector<std::string>& arguments);

// Reads the tool's standard error as it arrives, keeping only what the application looks for: the last
// install-space line of at most 80 characters and the first blocker line of at most 160 (characters are grapheme
// clusters; lines are split at line feeds and decoded as UTF-8 with broken bytes replaced). Everything else is
// dropped as it is read, so a tool that writes without end costs at most one line's worth of memory.
class ToolErrorLines {
public:
    void feed(std::string_view bytes);
    // Takes the text after the last line feed as a last line.
    void finish();

    const std::optional<std::string>& installSpaceLine() const { return installSpace_; }
    const std::optional<std::string>& blockerLine() const { return blocker_; }
    // Bytes of the line being read that are kept (never more than kToolLineMaxBytes).
    std::size_t pendingBytes() const { return pending_.size(); }

private:
    void takeLine();

    std::string pending_;
    bool overlong_ = false;
    std::optional<std::string> installSpace_;
    std::optional<std::string> blocker_;
};

// The tool's arguments after the interpreter's path, in their fixed order.
std::vector<std::string> upgradeToolArguments(
    const UpgradeToolSettings& settings,
    const std::filesystem::path& resources,
    const std::filesystem::path& home,
    std::string_view mode,
    TestMode test,
    const std::vector<pid_t>& closingApps,
    bool waitForAppShutdown);

// Runs "Bootstrap/upgrade_cli.py" of `resources` with the interpreter beside it for `mode` against `home`, and
// waits for it without a time limit. Its standard output goes to the null device; its standard error is read
// to its end (see ToolErrorLines). With settings.reportSpace the install-space line is written, with a line
// feed, to settings.relay. A status other than 0 is logged, and with 22 the blocker line too. Returns the exit
// status; a tool killed by signal N gives 128 + N, never one of the statuses 22, 23 and 24. Errors: the tool
// could not be started (domain "POSIX").
Result<int> runUpgradeTool(
    const UpgradeToolSettings& settings,
    const std::filesystem::path& resources,
    const std::filesystem::path& home,
    std::string_view mode,
    TestMode test,
    const std::vector<pid_t>& closingApps,
    bool waitForAppShutdown);

} // namespace cvii::setup
