// The menu bar check "--self-test-menu": the Quit item of the application menu, and the standard shortcuts and
// command routes of the other menus, as the controller builds them.
#pragma once

#include "common/Streams.h"
#include "main/shell/ShellServices.h"

namespace cvii::platform {
class Application;
} // namespace cvii::platform

namespace cvii::entry {

// Makes a controller with `services` (not launched), builds its menu bar into the kit's application and checks it
// (checkMenuBar). Writes one line and returns the exit status, 0 or 1. Main thread.
int runMenuSelfTest(const shell::ShellServices& services, Streams& streams);

// Checks the main menu installed in `application` as it is now. Success: "Native Quit menu has the full app name
// and directly targets the application." on standard output, 0. Failure: "The Quit menu must target the
// application directly." when the application menu's first item with the key "q" is missing, is not titled "Quit
// Corvane II", or does not send "terminate:" to the application object itself; otherwise "Native menus must
// preserve standard shortcuts and route each command to its intended screen." when a route or shortcut is
// wrong; both on standard error, 1. Every line ends with a line feed. Main thread.
int checkMenuBar(const platform::Application& application, Streams& streams);

} // namespace cvii::entry
