// The capture drive's tray as the dashboard shows it: which drive the engine's configuration selects, the
// inventory tool's run, the reading picked from its output, the probe that keeps the newest reading, and the
// observer of drive changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Json.h"
#include "common/Result.h"
#include "platform/core/Clock.h"
#include "platform/core/MainQueue.h"
#include "platform/core/Task.h"
#include "platform/core/WorkerPool.h"
#include "platform/drive/DriveMonitor.h"

namespace cvii::shell {

// The drive chosen in "config.json": "drive_product" and "optical_drive_serial", each when a string, trimmed of
// whitespace and newlines at both ends.
struct OpticalTraySelection {
    std::string product;
    std::string serial;

    // Nothing when both are empty.
    static std::optional<OpticalTraySelection> from(const Json& configuration);

    friend bool operator==(const OpticalTraySelection&, const OpticalTraySelection&) = default;
};

// What the page shows: whether the drive is connected and, when known, whether its tray is open.
struct OpticalTrayReading {
    bool connected = false;
    std::optional<bool> open;

    // Not connected, position unknown.
    static constexpr OpticalTrayReading unavailable() { return {false, std::nullopt}; }
    // Connected, position unknown.
    static constexpr OpticalTrayReading checking() { return {true, std::nullopt}; }

    friend bool operator==(const OpticalTrayReading&, const OpticalTrayReading&) = default;
};

// The most inventory output that is read; more makes the run give nothing.
inline constexpr std::size_t kMaxInventoryBytes = 65'536;
// The most rows an inventory may hold.
inline constexpr std::size_t kMaxInventoryRows = 64;

// Picks the selected drive's row from the inventory tool's output. Unavailable for no bytes, more than
// kMaxInventoryBytes, invalid JSON, anything but an array of at most kMaxInventoryRows objects, and for no or
// several matching rows. A row matches a selection with a serial when its "serial" is exactly that serial;
// otherwise when its "product" contains the selection's product ignoring case (ICU case folding; the Turkic
// dotted and dotless i fold apart where the user's locale is Turkish or Azerbaijani). The one matching row is
// connected, with the position of its "tray_open" when that is a Boolean (a number is not), else checking.
OpticalTrayReading selectedOpticalTray(
    const std::optional<std::string>& inventory, const OpticalTraySelection& selection);

// Runs the inventory tool at `helper` (absolute, a regular file, not a symbolic link) with no arguments, its
// standard input and error on the null device, and gives back its standard output when it exits with status 0
// having written at most kMaxInventoryBytes. After `timeout` (more than 0, at most 5 seconds) its process group
// gets SIGTERM, one second later SIGKILL, and the run gives nothing. The output is what the tool wrote until it
// ended: a child it left behind holding the pipe keeps nothing waiting. Any thread; blocks.
std::optional<std::string> freshOpticalTrayInventory(
    const std::filesystem::path& helper, std::chrono::duration<double> timeout = std::chrono::seconds(3));

// Samples the selected drive's tray by running the inventory tool elsewhere, at most one run at a time and at most
// one start every half second, and delivers a reading at once on every refresh and again when a run finishes. A
// sample is fresh for 5 seconds; a run for a selection that has changed meanwhile is never delivered. Main thread
// only; made shared (make()), so that a run in flight can tell whether the probe still exists.
class OpticalTrayProbe : public std::enable_shared_from_this<OpticalTrayProbe> {
    struct Passkey {};

public:
    using Read = std::function<std::optional<std::string>(const std::filesystem::path&)>;
    using Work = std::function<void(platform::Task)>;
    using Seconds = std::function<double()>;
    using Deliver = std::function<void(const OpticalTrayReading&)>;

    // `read` runs on whatever `work` runs its job on; the job's result comes back through `mainQueue`.
    static std::shared_ptr<OpticalTrayProbe> make(
        std::filesystem::path helper,
        Read read,
        Work work,
        Seconds clock,
        Deliver deliver,
        platform::MainQueue& mainQueue);
    OpticalTrayProbe(
        Passkey,
        std::filesystem::path helper,
        Read read,
        Work work,
        Seconds clock,
        Deliver deliver,
        platform::MainQueue& mainQueue);

    // The defaults: freshOpticalTrayInventory with its 3-second limit; a job on `workers`; seconds of `clock`'s
    // monotonic time.
    static Read defaultRead();
    static Work workOn(platform::WorkerPool& workers);
    static Seconds secondsOf(const platform::Clock& clock);

    void refresh(const std::optional<OpticalTraySelection>& selection);

    const std::filesystem::path& helper() const { return helper_; }
    const std::optional<OpticalTraySelection>& selection() const { return selection_; }
    std::uint64_t generation() const { return generation_; }
    bool running() const { return running_; }
    double lastStarted() const { return lastStarted_; }
    const std::optional<OpticalTrayReading>& sample() const { return sample_; }
    double sampledAt() const { return sampledAt_; }

private:
    void finish(std::uint64_t generation, const OpticalTrayReading& reading);

    const std::filesystem::path helper_;
    const Read read_;
    const Work work_;
    const Seconds clock_;
    const Deliver deliver_;
    platform::MainQueue& mainQueue_;
    std::optional<OpticalTraySelection> selection_;
    std::uint64_t generation_ = 0;
    bool running_ = false;
    double lastStarted_ = -std::numeric_limits<double>::infinity();
    std::optional<OpticalTrayReading> sample_;
    double sampledAt_ = -std::numeric_limits<double>::infinity();
};

// Drive notifications for the tray control: a descriptor for the main run loop to watch and, when it is readable,
// deviceChanged(), which takes what arrived and calls `changed` when it concerned a drive. Main thread only.
class OpticalTrayObserver {
public:
    // Errors: those of platform::DriveMonitor::open().
    static Result<std::shared_ptr<OpticalTrayObserver>> make(std::function<void()> changed);

    OpticalTrayObserver(platform::DriveMonitor monitor, std::function<void()> changed);

    int descriptor() const { return monitor_.descriptor(); }
    void deviceChanged();

private:
    platform::DriveMonitor monitor_;
    std::function<void()> changed_;
};

} // namespace cvii::shell
