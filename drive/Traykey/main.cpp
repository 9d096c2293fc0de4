/*
 * Supplies the tool's run with real services: a system clock, the optical drives, a thread sleep,
 * the user agents and the failure alert. They are gathered in one environment and passed with the
 * arguments and streams to `run`, whose answer becomes the exit status.
 */
#include <thread>

#include "common/Paths.h"
#include "common/Streams.h"
#include "drive/Traykey/Traykey.h"
#include "drive/Traykey/TraykeyAlert.h"
#include "platform/core/SystemClock.h"
#include "platform/drive/OpticalDrives.h"
#include "platform/drive/UdisksUnmount.h"
#include "platform/glib/LibraryMessages.h"
#include "platform/system/UserAgents.h"

int main(int argc, char** argv)
{
    auto streams = cvii::toolStreams();
    // The udisks2 unmount goes through GIO: its messages must not reach standard error, which carries the one
    // sentence the application shows.
    cvii::tools::keepLibraryMessagesOffStandardStreams();
    try {
        cvii::platform::SystemClock clock;
        const auto drives = cvii::platform::systemOpticalDrives(cvii::platform::unmountWithUdisks);
        // `clock` and `drives` are declared first, so they outlive the environment that is built
        // from them.
        cvii::traykey::Environment environment{
            .root = cvii::runtimeFolder(cvii::homeFolder()),
            .drives = *drives,
            .clock = clock,
            .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
            .agents = cvii::platform::UserAgents::ofThisBuild(),
            .timings = {},
            .showAlert = cvii::traykey::showFailureAlert,
        };
        return cvii::traykey::run(cvii::argumentsOf(argc, argv), environment, streams);
    } catch (...) {
        // An exception from the setup or from the run itself ends here as an ordinary failure
        // status.
        return static_cast<int>(cvii::traykey::ExitStatus::Failed);
    }
}
