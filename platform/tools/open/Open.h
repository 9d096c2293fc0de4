// open -n BUNDLE: starts the bundle's executable as a new, detached instance and exits at once.
//
// The executable is BUNDLE/Contents/MacOS/<name>, <name> being Info.plist's CFBundleExecutable or else the bundle's
// name without ".app". It is started in a new session (setsid) by a grandchild of this program, so it is nobody's
// child that anyone waits for: this program waits only for the short-lived middle process. The new instance gets
// the bundle's executable as its only argument, standard streams on /dev/null, and this program's environment.
// Exit status 0 once the instance has been started (exec succeeded); 1 with one line on standard error when the
// bundle or its executable is unusable or the start fails.
#pragma once

#include <string>
#include <vector>

#include "common/Streams.h"

namespace cvii::launcher {

// Runs the launcher with `arguments` (without the program name) and prints its outcome; returns the exit status.
int run(const std::vector<std::string>& arguments, Streams& streams);

} // namespace cvii::launcher
