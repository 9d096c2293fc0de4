// What the shell's controller is made with: the services it works through and the values read at start. One
// struct, so that a new service (the player factory, the camera source, the drive backend) is a new field here
// rather than another constructor argument.
#pragma once

#include "main/shell/RuntimeValues.h"
#include "platform/system/Bundle.h"

namespace cvii::platform {
class Log;
class UiKit;
class WebContext;
class WorkerPool;
} // namespace cvii::platform

namespace cvii::shell {

// The services are borrowed and must outlive every controller made with them.
struct ShellServices {
    platform::UiKit& kit;
    // The web views' shared services: the main queue, the cookie store and the URL session.
    platform::WebContext& webContext;
    // Background jobs of the shell itself, such as the engine agents' launchctl runs.
    platform::WorkerPool& workers;
    platform::Log& log;
    RuntimeValues runtime;
    platform::Bundle bundle;
};

} // namespace cvii::shell
