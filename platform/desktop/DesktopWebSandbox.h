// Whether the browser engine's web sandbox can start on this machine. The engine puts each web process into new
// namespaces with bubblewrap; where that is refused (as root without CAP_SYS_ADMIN, or where user namespaces are
// switched off) the engine ends the whole program at its first page load. Asking first lets the program say so
// instead.
#pragma once

#include "common/Result.h"

namespace cvii::platform {

// Ok when the engine's web processes can start: the sandbox starts here (a bubblewrap run with the namespaces a
// web process gets succeeds), or WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set to anything but "0" in this
// process's environment (the engine then starts them without one; tests set it in their own environment only).
// Otherwise Error (domain "DesktopWebSandbox", code 1) whose message says why, bubblewrap's own words included.
// Runs a short child process; main thread, before the first web view is made.
Status desktopWebSandboxCanStart();

} // namespace cvii::platform
