// The small modal windows that long setup and upgrade work runs behind: a spinner, a heading and a line of text,
// no close button and no buttons; they go when the work ends.
#pragma once

#include <functional>
#include <string_view>

#include "common/Result.h"
#include "main/setup/UpgradeServices.h"
#include "platform/core/WorkerPool.h"
#include "platform/ui/UiKit.h"

namespace cvii::setup {

inline constexpr std::string_view kUpgradeWindowTitle = "Updating Corvane II";
inline constexpr std::string_view kUpgradeWindowHeading = "Updating Corvane II…";
inline constexpr std::string_view kUpgradeWindowText =
    "Your settings and saved connections are kept. Media files stay in place, and capture stays paused.";
inline constexpr std::string_view kSetupWindowTitle = "Setting up Corvane II";
inline constexpr std::string_view kSetupWindowHeading = "Preparing Corvane II for this Mac…";
inline constexpr std::string_view kSetupWindowText =
    "This only happens on first launch. Your library files stay untouched.";

// Identifiers of the window's views, for a drawing backend and for checks.
inline constexpr std::string_view kProgressHeadingId = "progress-heading";
inline constexpr std::string_view kProgressTextId = "progress-text";
inline constexpr std::string_view kProgressSpinnerId = "progress-spinner";

// Main thread. Makes the application regular and dark, shows the upgrade window (520 × 165 points) centred and
// in front, and runs `work` on `workers` while the window runs modally; its outcome comes back through the main
// queue, which ends the modal run, and the window is ordered out. Returns the work's status, 1 when it failed.
// The work must not touch the window. A new window is built for every call.
int showUpgradeProgress(platform::UiKit& kit, platform::WorkerPool& workers, const UpgradeWork& work);

// The same for first-launch setup, in the setup window (480 × 160 points). Returns the work's outcome once the
// window is gone; when the application terminates first, the error "CVII.Setup" kSetupEndedWithApplication at once
// (the work goes on on its worker, and is not waited for here).
Status showSetupProgress(platform::UiKit& kit, platform::WorkerPool& workers, const std::function<Status()>& work);

} // namespace cvii::setup
