// One upgrade mode carried out for the installation in a home folder: the check modes alone, the changing modes
// behind their preflight and the closing of the installed application's running copies.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/Result.h"
#include "main/setup/UpgradeResources.h"
#include "main/setup/UpgradeServices.h"
#include "main/setup/UpgradeToolRun.h"
#include "platform/core/MainQueue.h"

namespace cvii::setup {

// The preflight mode that guards `mode`: "rollback-check" for "rollback", "check" for "apply" and "recover";
// empty for the check modes, which run alone.
std::string_view preflightModeFor(std::string_view mode);

class UpgradeDriver {
public:
    // `mainQueue` answers the queue (or null) that keeps turning while the driver waits for copies to quit on the
    // main thread; it is asked only when there are copies to wait for.
    UpgradeDriver(
        UpgradeResourceSource resources,
        UpgradeToolSettings tool,
        std::function<platform::MainQueue*()> mainQueue,
        std::chrono::milliseconds closingTimeout = std::chrono::seconds(10));

    // Inside one lease of the resources: a check mode runs the tool once. A changing mode runs its preflight,
    // told of the running copies of the installed application (none in test mode); only when that returns 0
    // are the copies (looked up again) asked to quit; when they have not all quit within the closing time the
    // answer is 23 and the mode does not run; otherwise the mode runs, told to wait for the copies exactly when
    // there were some. Returns the status of the last tool run, or 23. Errors: the resources' or the tool's
    // start error.
    Result<int> updateExistingInstallation(const std::filesystem::path& home, std::string_view mode, TestMode test);

private:
    Result<int> runGuarded(
        const std::filesystem::path& resources,
        const std::filesystem::path& home,
        std::string_view mode,
        TestMode test);

    UpgradeResourceSource resources_;
    UpgradeToolSettings tool_;
    std::function<platform::MainQueue*()> mainQueue_;
    std::chrono::milliseconds closingTimeout_;
};

} // namespace cvii::setup
