// The entry's command-line checks that need no window: the first-launch self-tests, the session cookie test and
// the dependency check. Each writes one line (success on standard output, failure on standard error, both ending
// in a line feed) and returns the exit status, 0 or 1.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/Result.h"
#include "common/Streams.h"
#include "main/setup/UpgradeServices.h"
#include "main/shell/RuntimeValues.h"
#include "platform/system/Bundle.h"

namespace cvii::entry {

// First launch of `bundle` into `home` as the home folder.
int runFirstLaunchSelfTest(
    setup::UpgradeServices& services,
    const platform::Bundle& bundle,
    const std::filesystem::path& home,
    Streams& streams);

// The signed first-launch resources of `bundle`.
int runSignedResourcesSelfTest(setup::UpgradeServices& services, const platform::Bundle& bundle, Streams& streams);

// The local session cookie for a fixed 43-character token: made, session-only, HTTP-only, path "/", domain
// the engine's host.
int runSessionSelfTest(Streams& streams);

// "autorip.py", "library_finish.py", "folder_livery" and "config.json" must exist in the runtime folder, and
// the bundle must hold the resource "Traykey".
int runDependencyCheck(const shell::RuntimeValues& runtime, const platform::Bundle& bundle, Streams& streams);

// The informative text of the alert that ends a start whose first-launch setup failed with `error`.
std::string_view setupFailureText(const Error& error);

} // namespace cvii::entry
