// The dashboard's tray control: the capture drive's state pushed into the page, the tray operated through the
// Traykey tool, and new discs paused or re-armed with the "PAUSED" flag in the engine's runtime folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "main/shell/CollaboratorHost.h"
#include "main/shell/OpticalTrayProbe.h"
#include "platform/core/Clock.h"
#include "platform/core/Lifetime.h"
#include "platform/core/MainQueue.h"
#include "platform/core/Task.h"
#include "platform/core/WorkerPool.h"

namespace cvii::shell {

// The limits of one Traykey run. The tool bounds its own waits (at most about 37 seconds); these catch one that
// does not: after `timeLimit` its process group gets SIGTERM, after `killGrace` more SIGKILL.
struct TrayToolLimits {
    std::chrono::milliseconds timeLimit{60'000};
    std::chrono::milliseconds killGrace{5'000};
    std::size_t errorBytes = 65'536; // the most standard error kept; more and the message is the generic one
};

// Runs the tray tool at `traykey` with "--quiet" and, with a direction, "--open" (true) or "--close" (false), and
// waits for it. Standard output is discarded; standard error is drained while it runs. Answers the message to
// show, or nothing: a start failure gives its description; a non-zero exit its standard error (line end
// included) when that is non-empty, valid UTF-8 and within the limit, else "The tray could not be operated.";
// a run past the time limit "The tray could not be operated."; exit status 0 nothing. The wait ends when the tool
// ends, whatever a child it left behind still holds. Any thread; blocks.
std::optional<std::string> runTrayTool(
    const std::filesystem::path& traykey, std::optional<bool> open, const TrayToolLimits& limits = {});

// Main thread only. Owns the tray probe and the drive observer; the host must outlive it.
class TrayControl {
public:
    // What the tray control needs from the application.
    class Host : public CollaboratorHost {
    public:
        // The engine's runtime folder: "config.json", "engine-state.json", "PAUSED" and the "DriveCensus" tool.
        virtual std::filesystem::path runtimeFolder() const = 0;
        // The Traykey tool: the application bundle's Contents/Resources/Traykey.
        virtual std::filesystem::path traykeyPath() const = 0;
        virtual platform::MainQueue& mainQueue() = 0;
        // Runs the inventory tool and the tray tool. A tray run can take a minute, so the pool needs a second
        // thread for the inventory to go on meanwhile.
        virtual platform::WorkerPool& workers() = 0;
        virtual platform::Clock& clock() = 0;
        // Runs `script` in the dashboard web view without waiting for its result.
        virtual void evaluateDashboardScript(const std::string& script) = 0;
        // Whether the engine's configuration still asks for setup, and the page that guides through it.
        virtual bool needsSetup() = 0;
        virtual void setupGuide() = 0;
        // The application's failure alert on the main window.
        virtual void alert(std::string_view text) = 0;
        // One status poll now.
        virtual void poll() = 0;
        // Calls `readable` on the main thread whenever `descriptor` is readable, until the answer is called;
        // an empty answer when descriptors cannot be watched (the observer then stays idle).
        virtual std::function<void()> watchReadable(int descriptor, std::function<void()> readable) = 0;
    };

    explicit TrayControl(Host& host, TrayToolLimits limits = {});
    TrayControl(const TrayControl&) = delete;
    TrayControl& operator=(const TrayControl&) = delete;
    ~TrayControl();

    // The state sent to the page: the configured selection handed to the probe, which delivers readings to
    // renderTray. Called by every status poll, the "trayStatus" message, drive changes and tray operations.
    void publishTray();
    // Runs "window.updateTrayControl?.(" + {"busy","connected","open","paused"} + ")" in the dashboard.
    void renderTray(const OpticalTrayReading& reading);
    // Toggles, opens (true) or closes (false) the tray through Traykey in the background; one run at a time, a
    // request while one runs is dropped. The two checks before it (setup, engine version) alert and stop.
    void toggleTray();
    void operateTray(std::optional<bool> open);
    // Removes "PAUSED" when it exists, else creates it empty; then polls. The same two checks first.
    void togglePause();
    // Starts watching drive changes, each of which publishes the tray state. Errors: the monitor's.
    Status createOpticalTrayObserver();

    // Made on first use by publishTray: its helper is the runtime folder's "DriveCensus".
    const std::shared_ptr<OpticalTrayProbe>& trayProbe();
    const std::shared_ptr<OpticalTrayObserver>& opticalTrayObserver() const { return observer_; }
    bool trayBusy() const { return trayBusy_; }

private:
    // The engine's version check of both commands: "version" of "engine-state.json" is the string "2".
    bool engineIsVersionTwo() const;
    bool pauseFlagExists() const;

    Host& host_;
    const TrayToolLimits limits_;
    std::shared_ptr<OpticalTrayProbe> probe_;
    std::shared_ptr<OpticalTrayObserver> observer_;
    std::function<void()> stopWatching_;
    bool trayBusy_ = false;
    // Last, so that it is the first to go: replies see the control as gone while its fields are destroyed.
    platform::LifetimeToken lifetime_;
};

} // namespace cvii::shell
