/*
 * Puts an upgrade mode through its stages inside one lease of the resources. A check mode goes
 * straight to the tool. A changing mode passes the preflight, then the closing of running copies,
 * and reaches its own tool run last, so an early error or nonzero status leaves before that run
 * starts.
 */
#include "main/setup/UpgradeDriver.h"

#include <memory>
#include <utility>
#include <vector>

#include "main/setup/RunningCopies.h"

namespace cvii::setup {

namespace fs = std::filesystem;

namespace {

std::vector<std::unique_ptr<RunningAppCopy>> copiesFor(const fs::path& home, TestMode test)
{
    if (test == TestMode::On) {
        return {};
    }
    return runningAppCopies(installedApplicationExecutable(home));
}

} // namespace

std::string_view preflightModeFor(std::string_view mode)
{
    if (mode == "check" || mode == "rollback-check") {
        return {};
    }
    // Every string other than the three named here gets "check", so an unknown mode is still
    // preflighted and never runs directly.
    return mode == "rollback" ? "rollback-check" : "check";
}

UpgradeDriver::UpgradeDriver(
    UpgradeResourceSource resources,
    UpgradeToolSettings tool,
    std::function<platform::MainQueue*()> mainQueue,
    std::chrono::milliseconds closingTimeout)
    : resources_(std::move(resources))
    , tool_(std::move(tool))
    , mainQueue_(std::move(mainQueue))
    , closingTimeout_(closingTimeout)
{
}

Result<int> UpgradeDriver::updateExistingInstallation(const fs::path& home, std::string_view mode, TestMode test)
{
    return withUpgradeResources<int>(
        resources_, [&](const fs::path& resources) { return runGuarded(resources, home, mode, test); });
}

Result<int> UpgradeDriver::runGuarded(
    const fs::path& resources, const fs::path& home, std::string_view mode, TestMode test)
{
    const std::string_view preflight = preflightModeFor(mode);
    if (preflight.empty()) {
        return runUpgradeTool(tool_, resources, home, mode, test, {}, false);
    }

    // Only the process ids outlive this loop. The copies and their pidfds go with it, so the
    // closing below needs handles of its own.
    std::vector<pid_t> closing;
    for (const auto& copy : copiesFor(home, test)) {
        closing.push_back(copy->pid());
    }
    auto checked = runUpgradeTool(tool_, resources, home, preflight, test, closing, false);
    if (!checked || *checked != 0) {
        return checked;
    }

    // Copies may have started or quit while the preflight ran.
    const auto copies = copiesFor(home, test);
    // These pointers borrow from `copies`, which must stay alive until the closing has returned.
    std::vector<UpgradeClosingApplication*> apps;
    for (const auto& copy : copies) {
        apps.push_back(copy.get());
    }
    platform::MainQueue* queue = apps.empty() || !mainQueue_ ? nullptr : mainQueue_();
    if (!closeUpgradeApplications(apps, closingTimeout_, queue)) {
        return kUpgradeCopiesStillRunning;
    }
    // `copies` still holds the entries found before the closing, so copies that have quit since
    // then count here too.
    return runUpgradeTool(tool_, resources, home, mode, test, {}, !copies.empty());
}

} // namespace cvii::setup
