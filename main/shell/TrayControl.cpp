/*
 * Runs the tray tool and the pause flag for the dashboard, and keeps the page told of the tray's
 * state. Every update takes one path: publishTray() asks the probe for a reading, and renderTray()
 * joins that reading with the busy flag and the pause file and sends the result to the page.
 * Commands first check setup and the selected engine version, and the tool runs on a worker with
 * its reply on the main queue. Callbacks that can arrive late hold a lifetime watch and do nothing
 * once this object is gone.
 */
#include "main/shell/TrayControl.h"

#include <cerrno>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/Files.h"
#include "common/Json.h"
#include "common/Process.h"
#include "common/Utf8.h"
#include "main/shell/RuntimeValues.h"

namespace cvii::shell {

namespace {

constexpr std::string_view kTrayNotOperated = "The tray could not be operated.";
constexpr std::string_view kTraySetup = "Complete setup before using CVII’s tray controls. No capture has started.";
constexpr std::string_view kTrayVersion =
    "Click Use Version II before operating the tray here. The original Corvane remains available.";
constexpr std::string_view kPauseSetup = "Complete setup before arming capture.";
constexpr std::string_view kPauseVersion = "Click Use Version II to select this version first.";

} // namespace

// Blocks until the tool ends or its time limit passes, so it is run on a worker. Nothing returned
// means success; otherwise the text is the message to show. Without a value for open neither
// direction flag is passed.
std::optional<std::string> runTrayTool(
    const std::filesystem::path& traykey, std::optional<bool> open, const TrayToolLimits& limits)
{
    ProcessSpec spec;
    spec.executable = traykey;
    spec.arguments = {"--quiet"};
    if (open) {
        spec.arguments.emplace_back(*open ? "--open" : "--close");
    }
    // Nothing reads the tool's result sentence here; a tool that writes much must not fill a pipe and stall.
    spec.output = {ProcessOutput::Kind::Null, 0, -1};
    // The one byte beyond the limit lets the size test below notice a message that is too long.
    spec.error = {ProcessOutput::Kind::Capture, limits.errorBytes + 1, -1};
    spec.timeLimit = limits.timeLimit;
    spec.killGrace = limits.killGrace;
    auto outcome = runProcess(spec);
    if (!outcome) {
        return outcome.error().message;
    }
    if (outcome->timedOut) {
        return std::string(kTrayNotOperated);
    }
    if (outcome->succeeded()) {
        return std::nullopt;
    }
    const std::string& error = outcome->error;
    // The tool's own words are shown only when they are complete, valid UTF-8 and not empty; a
    // cut-off message is replaced, not shown in part.
    if (error.empty() || outcome->errorTruncated || error.size() > limits.errorBytes || !isValidUtf8(error)) {
        return std::string(kTrayNotOperated);
    }
    return error;
}

TrayControl::TrayControl(Host& host, TrayToolLimits limits)
    : host_(host)
    , limits_(limits)
{
}

TrayControl::~TrayControl()
{
    if (stopWatching_) {
        stopWatching_();
    }
}

const std::shared_ptr<OpticalTrayProbe>& TrayControl::trayProbe()
{
    // The probe is made at first use and then kept, so each refresh goes through the same one.
    if (!probe_) {
        probe_ = OpticalTrayProbe::make(
            host_.runtimeFolder() / "DriveCensus",
            OpticalTrayProbe::defaultRead(),
            OpticalTrayProbe::workOn(host_.workers()),
            OpticalTrayProbe::secondsOf(host_.clock()),
            [this, alive = lifetime_.watch()](const OpticalTrayReading& reading) {
                if (alive) {
                    renderTray(reading);
                }
            },
            host_.mainQueue());
    }
    return probe_;
}

void TrayControl::publishTray()
{
    // The configuration is read again for each publish, so a changed drive selection applies
    // without a restart.
    const Json configuration =
        readJsonObjectFile(host_.runtimeFolder() / "config.json", kMaxEngineFileBytes, Links::Follow);
    trayProbe()->refresh(OpticalTraySelection::from(configuration));
}

void TrayControl::renderTray(const OpticalTrayReading& reading)
{
    Json state = Json::object();
    state["connected"] = reading.connected;
    // An unknown tray position is sent as null, which the page can tell from false for closed.
    state["open"] = reading.open ? Json(*reading.open) : Json(nullptr);
    state["busy"] = trayBusy_;
    state["paused"] = pauseFlagExists();
    const auto text = writeJson(state);
    if (!text) {
        return;
    }
    // The optional call does nothing on a page that has not defined updateTrayControl.
    host_.evaluateDashboardScript("window.updateTrayControl?.(" + *text + ")");
}

void TrayControl::toggleTray()
{
    operateTray(std::nullopt);
}

void TrayControl::operateTray(std::optional<bool> open)
{
    if (host_.needsSetup()) {
        host_.setupGuide();
        host_.alert(kTraySetup);
        return;
    }
    if (!engineIsVersionTwo()) {
        host_.alert(kTrayVersion);
        return;
    }
    if (trayBusy_) {
        return;
    }
    // Set before publishing, so that a reading rendered during the run shows the tray as busy and
    // a second command returns above. The reply clears it before publishing again, or the page
    // would stay busy.
    trayBusy_ = true;
    publishTray();
    platform::postWorkThenReply(
        host_.workers(),
        host_.mainQueue(),
        [traykey = host_.traykeyPath(), open, limits = limits_] { return runTrayTool(traykey, open, limits); },
        [this, alive = lifetime_.watch()](std::optional<std::string> message) {
            if (!alive) {
                return;
            }
            trayBusy_ = false;
            publishTray();
            if (message) {
                host_.alert(*message);
            }
            host_.poll();
        });
}

void TrayControl::togglePause()
{
    if (host_.needsSetup()) {
        host_.setupGuide();
        host_.alert(kPauseSetup);
        return;
    }
    if (!engineIsVersionTwo()) {
        host_.alert(kPauseVersion);
        return;
    }
    // The file's presence alone is the paused state; its content is empty and not read here.
    const std::filesystem::path flag = host_.runtimeFolder() / "PAUSED";
    Status changed;
    if (pauseFlagExists()) {
        if (::unlink(flag.c_str()) != 0) {
            changed = posixError(errno, "cannot remove " + flag.string());
        }
    } else {
        changed = writeFileAtomically(flag, "");
    }
    if (!changed) {
        host_.alert(changed.error().message);
        return;
    }
    host_.poll();
}

Status TrayControl::createOpticalTrayObserver()
{
    auto observer = OpticalTrayObserver::make([this, alive = lifetime_.watch()] {
        if (alive) {
            publishTray();
        }
    });
    if (!observer) {
        return std::move(observer).error();
    }
    // The old watch is stopped only after the new observer was made, so a failure above leaves the
    // existing one working. It must also stop before the assignment, which gives up this object's
    // hold on the observer whose descriptor is watched.
    if (stopWatching_) {
        stopWatching_();
    }
    observer_ = std::move(*observer);
    // The weak pointer keeps the watch from prolonging the observer's life.
    stopWatching_ = host_.watchReadable(observer_->descriptor(), [observer = std::weak_ptr(observer_)] {
        if (const auto alive = observer.lock()) {
            alive->deviceChanged();
        }
    });
    return {};
}

bool TrayControl::engineIsVersionTwo() const
{
    const Json state =
        readJsonObjectFile(host_.runtimeFolder() / "engine-state.json", kMaxEngineFileBytes, Links::Follow);
    // A missing or invalid state file reads as an empty object and so counts as another version.
    return getString(state, "version") == "2";
}

bool TrayControl::pauseFlagExists() const
{
    struct stat entry{};
    const std::filesystem::path flag = host_.runtimeFolder() / "PAUSED";
    // lstat does not follow links, so a dangling link named PAUSED also counts as paused, and
    // unlink in togglePause() removes that link itself. Any lstat failure reads as not paused.
    return ::lstat(flag.c_str(), &entry) == 0;
}

} // namespace cvii::shell
