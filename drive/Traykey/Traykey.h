// Traykey: opens, closes or toggles the configured capture drive's tray, then re-arms the capture engine's disc
// detection and, after a close, kickstarts the engine's capture agent.
//
//   Traykey [--open] [--close] [--quiet] [--status] [--icon PATH]
//
// "--open" wins over "--close"; neither toggles. "--status" prints "Tray open" or "Tray closed" and changes
// nothing. "--icon PATH" (the first one decides; as the last word it is ignored) writes the tool's icon as a PNG.
// Exit status 0 on success, 1 on any failure. A tray operation prints its result sentence and a line feed on
// standard output, flushed as soon as the engine's files are written (before the kickstart); a failure prints its description and a line feed on standard error and then, unless "--quiet"
// or "--status" is given, shows it in an alert.
//
// The engine's runtime folder holds "config.json" (read), "watcher.lock" (locked, never created), and the files
// written for the engine: "watcher-state.json", "status.txt", "tray-button-state.json"; "PAUSED" is removed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "common/Result.h"
#include "common/Streams.h"
#include "platform/core/Clock.h"
#include "platform/drive/OpticalDrives.h"
#include "platform/system/UserAgents.h"

namespace cvii::traykey {

enum class ExitStatus : int {
    Done = 0,
    Failed = 1,
};

// The error domain of the tool's own refusals (each a fixed sentence).
inline constexpr std::string_view kTrayErrorDomain = "Traykey";

// The limits of the waits; tests shorten them.
struct Timings {
    std::chrono::milliseconds lockRetry{100}; // between attempts at the control lock
    std::chrono::milliseconds lockLimit{1000}; // since the first attempt
    std::chrono::milliseconds confirmPoll{200}; // between readings of the tray while it moves
    std::chrono::milliseconds confirmLimit{24'000};
    std::chrono::milliseconds kickstartLimit{10'000}; // then SIGTERM to the agents' manager's process group
    std::chrono::milliseconds kickstartGrace{1'000}; // then SIGKILL
};

// What one run uses from the outside world.
struct Environment {
    std::filesystem::path root; // the engine's runtime folder
    platform::OpticalDrives& drives;
    platform::Clock& clock; // wall time for the state file; steady time for the waits
    std::function<void(std::chrono::milliseconds)> sleep;
    platform::UserAgents agents; // the capture agent's manager, which the kickstart runs
    Timings timings;
    // Shows a failure's description to the user in an alert and returns once it is dismissed. Errors: the alert
    // could not be shown (its UI did not start), as the one sentence to print instead.
    std::function<Status(const std::string& description)> showAlert;
};

// The capture drive chosen in the configuration: "drive_product" and "optical_drive_serial", each when a string,
// trimmed of whitespace and newlines; an empty serial is absent. Nothing when both are empty.
struct CaptureDrive {
    std::string product;
    std::optional<std::string> serial;

    friend bool operator==(const CaptureDrive&, const CaptureDrive&) = default;
};
std::optional<CaptureDrive> configuredCaptureDrive(const Json& configuration);

// Whether `drive` is the capture drive: with a serial, the last word of its serial-number string equals it
// exactly; without, its product contains the configured product (case-sensitive).
bool matchesCaptureDrive(const platform::OpticalDrive& drive, const CaptureDrive& selection);

// `time` in the ISO 8601 internet form in UTC, whole seconds: "2026-01-31T18:05:09Z".
std::string internetTime(platform::Clock::WallTime time);

// Runs the tool with `arguments` (without the program name). Returns the exit status.
int run(const std::vector<std::string>& arguments, Environment& environment, Streams& streams);

} // namespace cvii::traykey
