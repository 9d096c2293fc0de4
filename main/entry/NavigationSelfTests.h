// The interface self-tests "--self-test-help-navigation" and "--self-test-dashboard-navigation": the controller's
// library help routing and its dashboard actions, checked in isolation against fixture pages that are loaded from
// strings on an address that never resolves and whose scripts really run. Nothing is fetched, no engine agent is
// started and no file outside the test home changes.
#pragma once

#include "common/Streams.h"
#include "main/shell/ShellServices.h"

namespace cvii::entry {

// Each writes one line and returns the exit status, 0 or 1. Main thread; they run the kit's main queue while they
// wait.
int runHelpNavigationSelfTest(const shell::ShellServices& services, Streams& streams);
int runDashboardNavigationSelfTest(const shell::ShellServices& services, Streams& streams);

} // namespace cvii::entry
