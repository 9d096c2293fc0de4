// RecoveryReader: gives the capture engine the capture drive's disc at the device level, over one connection to
// the engine's socket in the runtime folder's "recovery-access" folder.
//
//   RecoveryReader SOCKET-PATH
//
// Any other number of arguments: exit status 2, nothing touched. Otherwise the tool checks the socket path,
// connects, checks that the engine runs as the same user, receives one request (a JSON object of at most 8,191
// bytes), selects the capture drive (the one drive holding a disc whose serial-number string ends in the word
// "optical_drive_serial" of the engine's "config.json", compared as stored) and serves the request, then exits 0:
//   - "read-range", "read-window", "map-stream": stream range operations (RangeProbe.h);
//   - "rescue" when the raw device opens: a ddrescue run (RescueRunner.h);
//   - anything else: the raw-access reply {"schema":1,"device":PATH,"errno":N,"read_only":true} (no line feed),
//     with the device's descriptor, opened read-only, as SCM_RIGHTS data when it opened.
// Socket and request problems end the run without a word. Linux has no raw character node for a disc: the raw and
// the block path are both the drive's /dev/srN (in a seam build, the drive world's "dev" folder), which must be a
// block device (else ENODEV).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/JsonFwd.h"
#include "drive/RecoveryReader/RangeProbe.h"
#include "drive/RecoveryReader/RescueRunner.h"
#include "platform/core/Clock.h"
#include "platform/drive/OpticalDrives.h"

namespace cvii::recovery_reader {

// The tool's runtime folder: "Library/Application Support/Corvane II/Runtime" in `home` when that exists, else
// "Documents/Inkstead/Corvane II/Runtime" in `home`, whether or not that exists.
std::filesystem::path recoveryRuntimeFolder(const std::filesystem::path& home);

// The capture drive's whole-disk name: exactly one name of the device listing that is "sr" and digits, leads to a
// drive holding a disc, and whose drive's last serial word equals the configuration's non-empty
// "optical_drive_serial" exactly; nullopt otherwise.
std::optional<std::string> selectDrive(platform::OpticalDrives& drives, const Json& configuration);

struct Environment {
    std::filesystem::path runtime;
    platform::OpticalDrives& drives;
    const platform::Clock& clock;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::string toolDigest; // the ddrescue program's expected SHA-256
    RescueTimings timings;
    PieceReader read = readPiece;
};

// Serves the one request the engine's socket at `socketPath` brings. Answers the number of the signal that asked
// the tool to end during a rescue (runRescue), 0 when none did.
int serveRequest(const std::filesystem::path& socketPath, Environment& environment);

// The whole run with `arguments` (without the program name); answers the exit status: 128 + N when signal N asked
// the tool to end during a rescue (ddrescue stopped and the finished reply sent first), for main to end by N.
int run(const std::vector<std::string>& arguments, Environment& environment);

} // namespace cvii::recovery_reader
