// Opening an installed application as the user would: its executable started with no arguments, on its own, and
// not waited for.
#pragma once

#include <filesystem>

namespace cvii::platform {
class UiJournal;
}

namespace cvii::installer {

// Records the open in `journal` ("workspace-open" with the bundle's file address), then starts the executable of
// `bundle` ("Contents/MacOS/" and Info.plist's CFBundleExecutable, else the bundle's name without ".app") with no
// arguments, this process's environment, its standard streams on the null device and in its own process group,
// and leaves it running. False when it could not be started. Main thread.
bool openApplication(const std::filesystem::path& bundle, platform::UiJournal& journal);

} // namespace cvii::installer
