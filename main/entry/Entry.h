// The entry of CorvaneII: decides from the command line alone which of its modes runs (an upgrade self-test, an
// upgrade phase, a built-in self-test, the dependency check or the windowed application), guarding on the way
// against an interrupted upgrade and completing first-launch setup.
#pragma once

#include <string>
#include <vector>

#include "main/entry/EntryEnvironment.h"

namespace cvii::entry {

// Runs the application for `arguments` (the executable path first) and returns the process's exit status. In
// order, each step running only when no earlier one ended the start:
//  1. makes the upgrade log and keeps the arguments (StartValues);
//  2. the upgrade self-tests; 3. the upgrade phases;
//  4. unless an argument begins with "--self-test": a knock at a running copy, which ends the start with 0 when
//     one answers; then the interrupted-upgrade guard;
//  5. "--self-test-bootstrap-initialize" followed by a home folder; 6. "--self-test-bootstrap";
//  7. unless an argument begins with "--self-test", first-launch setup (its failure ends the start with an alert);
//  8. reads the runtime values;
//  9. the interface self-tests "--self-test-help-navigation", "--self-test-dashboard-navigation",
//     "--self-test-menu", "--self-test-session", the first present one;
// 10. without the exact "--self-test", the windowed application; 11. with it, the dependency check.
// Main thread only.
int runEntry(const std::vector<std::string>& arguments, EntryEnvironment& environment);

} // namespace cvii::entry
