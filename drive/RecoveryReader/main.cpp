#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "common/Paths.h"
#include "common/Streams.h"
#include "cvii/BuildSettings.h"
#include "drive/RecoveryReader/RecoveryReader.h"
#include "platform/core/SystemClock.h"
#include "platform/drive/OpticalDrives.h"

int main(int argc, char** argv)
{
    // A vanished engine only makes sends fail.
    std::signal(SIGPIPE, SIG_IGN);
    // An ignored SIGCHLD, inherited from whoever started the tool, would have the kernel reap ddrescue and lose its
    // status.
    std::signal(SIGCHLD, SIG_DFL);
    if (argc != 2) {
        return 2;
    }
    // Standard streams the engine left closed get the null device, so that no descriptor this tool opens can land
    // on 0, 1 or 2, where ddrescue's streams go.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) { // NOLINT(cppcoreguidelines-pro-type-vararg)
            if (::open("/dev/null", O_RDWR) != fd) { // NOLINT(cppcoreguidelines-pro-type-vararg,android-cloexec-open)
                return 0;
            }
        }
    }
    try {
        cvii::platform::SystemClock clock;
        const auto drives = cvii::platform::systemOpticalDrives();
        cvii::recovery_reader::Environment environment{
            .runtime = cvii::recovery_reader::recoveryRuntimeFolder(cvii::homeFolder()),
            .drives = *drives,
            .clock = clock,
            .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
            .toolDigest = cvii::build::kDdrescueSha256,
            .timings = {},
        };
        const int status = cvii::recovery_reader::run(cvii::argumentsOf(argc, argv), environment);
        if (status > 128) {
            // Asked to end during a rescue, which has been stopped and reported: the tool now ends by that signal,
            // as it would have without a rescue.
            std::signal(status - 128, SIG_DFL);
            std::raise(status - 128);
        }
        return status;
    } catch (...) {
        return 0;
    }
}
